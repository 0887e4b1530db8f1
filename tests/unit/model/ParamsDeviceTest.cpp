// The parameter device base: the catalogue, binding tags to parameters at start, block
// periods and the write path, with a small catalogue of two read blocks and one write block.
#include <gtest/gtest.h>

#include <limits>

#include "model/ConfigTree.h"
#include "model/ParamsDevice.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Both periods of a block that no tag uses hold this value after Start: the largest uint32_t.
constexpr uint32_t NeverDue = std::numeric_limits<uint32_t>::max();

// Catalogue: Phase.Current and Phase.Voltage read by block 0 (Current written by the write
// block), Total read by block 1, Serial (read-only) read by block 0. A reply is good unless
// empty; every tag of the block gets its first byte.
class TParamsTestDevice : public TParamsDevice {
 public:
  std::string GetDeviceTypeString() const override { return "paramstest"; }
  bool CheckTestAnswer(int) override { return false; }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TParamsTestDevice>();
    device->Assign(*this);
    return device;
  }
  void InitDefaults() override {
    TParamsDevice::InitDefaults();
    FDeviceType = dtGran101;
  }
  // Replaces the base catalogue with two read blocks and one writeable write block. Serial is
  // added under the spelling "PHASE" with both flags true, and the tests show that it binds
  // read-only and with PollOnce set.
  void CreateParams() override {
    TParamsDevice::CreateParams();
    FReadBlocks->Clear();
    FWriteBlocks->Clear();
    auto* phase = NewBlock(*FReadBlocks);
    auto* total = NewBlock(*FReadBlocks);
    auto* write = NewBlock(*FWriteBlocks);
    write->SetWriteable(true);
    TParam* current = AddParam(std::make_unique<TParam>("Current", "Phase", "Ток", varSingle, 0, false, false));
    current->SetReadBlock(phase);
    current->SetWriteBlock(write);
    AddParam(std::make_unique<TParam>("Voltage", "Phase", "Напряжение", varSingle, 1, false, false))
        ->SetReadBlock(phase);
    AddParam(std::make_unique<TParam>("Total", "", "Итог", varDouble, 2, false, false))->SetReadBlock(total);
    AddParam(std::make_unique<TParam>("Serial", "PHASE", "Номер", varLongWord, 3, true, true))
        ->SetReadBlock(phase);
  }
  Value GetIDTagValue() const override { return Value(uint8_t{1}); }
  // Each request is a single byte, 0x01 for a read and 0x02 for a write, queued on the block's
  // channel.
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) override {
    const uint8_t frame = 0x01;
    SendBuffer(ATask, ABlock, 1, AChannelIndex, &frame);
  }
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override {
    const uint8_t frame = 0x02;
    SendBuffer(ATask, ABlock, 1, AChannelIndex, &frame);
  }
  // An empty reply returns quality 24 and leaves the tags untouched; any other reply gives every
  // tag in the block its first byte as a double and returns quality 192.
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override {
    if (AAnswer.empty()) return 24;
    for (int i = 0; i < ABlock->Tags().Count(); ++i) ABlock->Tags().GetItem(i)->SetValue(Value(double(AAnswer[0])));
    return 192;
  }

  // Adds a tag bound to the named parameter, creating group G first when the device has none. For
  // a name the catalogue lacks, the tag keeps only the internal name and stays unbound at Start.
  // The current tag count is appended to the name, so the first tag bound to Serial becomes
  // "Serial0"; period 1 is twice period 0.
  TParamTag* Bind(const std::string& AParam, uint32_t APeriod = 1000) {
    if (FGroups->Count() == 0) {
      auto group = CreateGroup(nullptr);
      group->SetName("G");
      FGroups->Add(std::move(group));
    }
    auto tag = std::make_unique<TParamTag>();
    // The true argument lets a new tag take the parameter's name; the rebinding test passes false
    // and keeps the tag's own name.
    if (TParam* param = FindParam(AParam))
      tag->BindParam(*param, true);
    else
      tag->SetInternalName(AParam);
    tag->SetName(tag->Name() + std::to_string(FTags->Count()));
    tag->SetPeriod(0, APeriod);
    tag->SetPeriod(1, APeriod * 2);
    tag->SetGroup(FGroups->GetItem(0));
    TParamTag* raw = tag.get();
    AddTag(std::move(tag));
    return raw;
  }

 private:
  static TParamBlock* NewBlock(TBlocksList& AList) {
    auto block = std::make_unique<TParamBlock>();
    TParamBlock* raw = block.get();
    AList.Add(std::move(block));
    return raw;
  }
};

class ParamsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is manual, so it does not move on its own during these tests.
    Clock = InstallManualClock(100000);
    // The configuration and the device share the one fake channel at index 0.
    Config.Channels = {&Main};
    Device = MakeDevice<TParamsTestDevice>();
    Device->SetChannel(0, &Main);
  }
  TBlock* Read(int AIndex) { return Device->Blocks().GetItem(AIndex); }
  TBlock* Write() { return Device->WriteBlocks().GetItem(0); }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::shared_ptr<TManualClock> Clock;
  TFakeChannel Main{"main"};
  TFakeConfiguration Config;
  std::unique_ptr<TParamsTestDevice> Device;
};

TEST_F(ParamsDeviceTest, CatalogueNamesGroupsAndLookups) {
  ASSERT_EQ(Device->Params().size(), 4u);
  EXPECT_EQ(Device->FindParam("Phase.Current")->FullName(), "Phase.Current");
  EXPECT_EQ(Device->FindParam("Total")->FullName(), "Total");
  // Lookup uses the exact full name, so a change of case finds nothing.
  EXPECT_EQ(Device->FindParam("phase.current"), nullptr);  // exact keys
  EXPECT_EQ(Device->GetParam(2)->Name(), "Total");
  // Indexes outside 0 to 3 give nullptr.
  EXPECT_EQ(Device->GetParam(4), nullptr);
  EXPECT_EQ(Device->GetParam(-1), nullptr);
  // "Phase" and "PHASE" are one catalogue group, but a list is taken by the exact name.
  EXPECT_EQ(Device->ParamsGroups(), (std::vector<std::string>{"Phase", ""}));
  auto phase = Device->GetParamsList("Phase");
  ASSERT_EQ(phase.size(), 2u);
  EXPECT_EQ(phase[0].first, "Current");
  EXPECT_EQ(phase[1].second, Device->FindParam("Phase.Voltage"));
  EXPECT_TRUE(Device->GetParamsList("phase").empty());
  // Only Serial was added under the spelling "PHASE", so that list has one entry.
  EXPECT_EQ(Device->GetParamsList("PHASE").size(), 1u);
  // A second parameter with an existing full name is refused with an exception.
  EXPECT_THROW(Device->AddParam(std::make_unique<TParam>("Current", "Phase", "", varSingle, 9, false, false)),
               std::exception);
}

TEST_F(ParamsDeviceTest, BindingTakesNameTypeAndAccessFromTheParameter) {
  // Bound under "PHASE", the internal name keeps that spelling; name, type, description and
  // read-only access all come from the parameter, with the tag index 0 added to the name.
  TParamTag* tag = Device->Bind("PHASE.Serial");
  EXPECT_EQ(tag->InternalName(), "PHASE.Serial");
  EXPECT_EQ(tag->Name(), "Serial0");
  EXPECT_EQ(tag->Description(), "Номер");
  EXPECT_EQ(tag->GetvType(), varLongWord);
  EXPECT_EQ(tag->AccessType(), atRead);
  EXPECT_TRUE(tag->PollOnce());
  EXPECT_EQ(tag->Param(), nullptr);  // resolved at start
  // Rebinding an existing tag keeps its own name.
  tag->BindParam(*Device->FindParam("Phase.Current"), false);
  EXPECT_EQ(tag->Name(), "Serial0");
  // Access and type follow the new parameter even though the name stays.
  EXPECT_EQ(tag->AccessType(), atFull);
  EXPECT_EQ(tag->GetvType(), varSingle);
}

TEST_F(ParamsDeviceTest, StartPutsTagsIntoTheirBlocksWithTheShortestPeriod) {
  // Two tags share one parameter, with periods 5000 and 2000; the third names a parameter the
  // catalogue lacks.
  TParamTag* slow = Device->Bind("Phase.Current", 5000);
  TParamTag* fast = Device->Bind("Phase.Current", 2000);
  TParamTag* orphan = Device->Bind("Phase.Frequency", 100);
  Device->Start(false);
  EXPECT_EQ(slow->Param(), Device->FindParam("Phase.Current"));
  EXPECT_EQ(orphan->Param(), nullptr);
  TBlock* phase = Read(0);
  ASSERT_EQ(phase->Tags().Count(), 2);
  EXPECT_EQ(phase->Tags().GetItem(0), slow);
  EXPECT_EQ(phase->Tags().GetItem(1), fast);
  // The block takes its periods from the fast tag: 2000, and 4000 for period 1, twice the period
  // passed to Bind.
  EXPECT_EQ(phase->GetPeriod(0), 2000u);
  EXPECT_EQ(phase->GetPeriod(1), 4000u);
  EXPECT_TRUE(phase->GetEnable());
  // No tag uses Total: its block is never due and stays disabled.
  EXPECT_EQ(Read(1)->GetPeriod(0), NeverDue);
  EXPECT_EQ(Read(1)->GetPeriod(1), NeverDue);
  EXPECT_FALSE(Read(1)->GetEnable());
  // Both Current tags also join the write block, which stays disabled until a write is queued.
  EXPECT_EQ(Write()->Tags().Count(), 2);
  EXPECT_FALSE(Write()->GetEnable());
  // The orphan lands in no read block.
  for (int i = 0; i < Device->Blocks().Count(); ++i) {
    TTagsList& tags = Device->Blocks().GetItem(i)->Tags();
    for (int k = 0; k < tags.Count(); ++k) EXPECT_NE(tags.GetItem(k), orphan);
  }
}

// A write of a tag with a write block is sent and answered; a tag of a read-only parameter
// or without parameter is dropped (E_FAIL to the client), the read-only one without a log.
TEST_F(ParamsDeviceTest, WritesGoThroughTheParameterWriteBlockOrAreDropped) {
  TParamTag* current = Device->Bind("Phase.Current");
  TParamTag* serial = Device->Bind("PHASE.Serial");
  TParamTag* orphan = Device->Bind("Nothing");
  Device->Start(false);
  // Three writes: Current has a write block, Serial is read-only, and the orphan has no parameter.
  auto task = Device->CreateWriteTask();
  task->AddTag(current, 0);
  task->AddTag(serial, 1);
  task->AddTag(orphan, 2);
  Device->AddWriteTask(task);
  Device->ProcessQueue();
  // Processing the queue enables the write block and sends exactly one request through the
  // channel.
  EXPECT_TRUE(Write()->GetEnable());
  ASSERT_EQ(Main.WriteQueue().Count(), 1);
  Main.Serve({0x01});
  // One reply byte is served; at most three further passes of the queue let the device finish the
  // task.
  for (int i = 0; i < 3 && !task->Ready(); ++i) Device->ProcessQueue();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, E_FAIL);
  EXPECT_EQ(task->GetWriteTask(2).Error, E_FAIL);
  // The write block is disabled again once the task is answered.
  EXPECT_FALSE(Write()->GetEnable());
  // Dropping the two writes logged nothing about a missing parameter; that message appears only
  // when GetTagWriteBlock is asked below.
  EXPECT_EQ(Log.Count("не задан параметр"), 0);
  // Asked for the write block of a tag without parameter, the device says so.
  EXPECT_EQ(Device->GetTagWriteBlock(orphan), nullptr);
  EXPECT_EQ(Log.Count("Для тега \"" + orphan->FullName() + "\" не задан параметр"), 1);
}

TEST_F(ParamsDeviceTest, InternalNameIsStoredAndCopiedNotTheResolvedParameter) {
  TParamTag* tag = Device->Bind("Total");
  Device->Start(false);
  ASSERT_NE(tag->Param(), nullptr);
  // The clone carries the internal name but not the parameter resolved at Start.
  auto clone = tag->CloneSelf();
  auto* copy = dynamic_cast<TParamTag*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->InternalName(), "Total");
  EXPECT_EQ(copy->Param(), nullptr);

  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("tag");
  // SaveSettings writes the internal name as the "intname" attribute.
  tag->SaveSettings(*node);
  pugi::xml_node element = std::static_pointer_cast<TXmlConfigNode>(node)->Node();
  EXPECT_STREQ(element.attribute("intname").as_string(), "Total");
  TParamTag loaded;
  // LoadSettings clears a parameter set beforehand and keeps only the name.
  loaded.SetParam(Device->FindParam("Total"));
  loaded.LoadSettings(element);
  EXPECT_EQ(loaded.InternalName(), "Total");
  EXPECT_EQ(loaded.Param(), nullptr);

  TParamTag empty;
  INodePtr bare = config.GetRoot()->AppendNode("tag");
  empty.SaveSettings(*bare);
  // A tag without an internal name writes no "intname" attribute at all.
  EXPECT_FALSE(std::static_pointer_cast<TXmlConfigNode>(bare)->Node().attribute("intname"));
}

}  // namespace
}  // namespace zorvu
