#pragma once
// A concrete Enron device for tests: the spaces of the examples and the blocks the test lists.
#include <memory>
#include <string>
#include <vector>

#include "drivers/enron/EnronDevice.h"

namespace zorvu::testkit {

struct TBlockSpec {
  uint8_t Cmd;
  uint16_t Start;
  uint16_t Count;
};

// Spaces of the examples: 1001.. (2000 points of 1 register at image 1001), 5001.. (1000
// points of 2 registers at image 8001), 6001.. (100 points of 4 registers at 10001). The
// blocks are the ones the test lists, each with the tags whose points it covers.
class TEnronTestDevice : public TEnronDevice {
 public:
  void InitDefaults() override {
    TEnronDevice::InitDefaults();
    AddRegisterSpace(1001, 2000, 1, 1001);
    AddRegisterSpace(5001, 1000, 2, 8001);
    AddRegisterSpace(6001, 100, 4, 10001);
  }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TEnronTestDevice>();
    device->Assign(*this);
    return device;
  }
  void BuildBlocks() override {
    FReadBlocks->Clear();
    for (const TBlockSpec& spec : Specs) {
      auto block = std::make_unique<TEnronBlock>();
      block->SetCmd(spec.Cmd);
      block->Range().SetRaw(spec.Start, static_cast<uint16_t>(spec.Start + spec.Count - 1), spec.Count);
      block->SetPointSize(GetPointSize(spec.Start));
      block->SetPeriod(0, Period);
      block->SetPeriod(1, Period);
      for (int i = 0; i < FTags->Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
        if (tag->Addr() >= spec.Start && tag->Addr() < spec.Start + spec.Count) block->AddTag(tag);
      }
      FReadBlocks->Add(std::move(block));
    }
  }
  TEnronTag* NewTag(uint16_t APoint, uint16_t AType, TModbusSpaceType ASpace = msRHR) {
    if (FGroups->Count() == 0) {
      auto group = CreateGroup(nullptr);
      group->SetName("G");
      FGroups->Add(std::move(group));
    }
    auto tag = std::make_unique<TEnronTag>();
    tag->SetName("P" + std::to_string(APoint));
    tag->SetvType(AType);
    tag->SetSpaceType(ASpace);
    tag->SetAddr(APoint);
    tag->SetGroup(FGroups->GetItem(0));
    TEnronTag* raw = tag.get();
    AddTag(std::move(tag));
    return raw;
  }
  std::vector<TBlockSpec> Specs;
  uint32_t Period = 1000;
};

}  // namespace zorvu::testkit
