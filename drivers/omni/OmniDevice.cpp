// TOmniDevice and TOmniTag.
#include "drivers/omni/OmniDevice.h"

#include <algorithm>

#include "drivers/modbus/Modbus.h"
#include "drivers/omni/OmniPlan.h"
#include "drivers/common/SettingsWithout.h"
#include "model/DeviceFactory.h"

namespace zorvu {

// ---------------------------------------------------------------- tag

std::unique_ptr<TTag> TOmniTag::CloneSelf() const {
  auto tag = std::make_unique<TOmniTag>();
  tag->Assign(*this);
  return tag;
}

// Example: a row at point 4005 ends up as varOleStr with 4 registers whatever its type and size
// columns say. Points outside the listed ranges keep the imported values.
void TOmniTag::ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues,
                              const TGroupList* AGroups) {
  TEnronTag::ProcessCSVData(AFields, AValues, AGroups);
  // The point decides: the columns are applied before the address is known.
  SetvType(OmniImportType(Addr(), GetvType()));
  SetRegsCount(OmniImportRegsCount(Addr(), GetRegsCount()));
}

// ---------------------------------------------------------------- device

TOmniDevice::TOmniDevice() = default;
TOmniDevice::~TOmniDevice() = default;

void TOmniDevice::InitDefaults() {
  TEnronDevice::InitDefaults();
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FDeviceType = dtOmni;
  CreateSpaces();
}

// One register space per OMNI_SPACES entry, each built from that entry's first point, point count,
// point size and offset.
void TOmniDevice::CreateSpaces() {
  for (const TOmniSpaceRec& space : OMNI_SPACES)
    AddRegisterSpace(space.First, space.Points, space.PointSize, space.Offset);
}

std::unique_ptr<TDevice> TOmniDevice::CloneSelf() const {
  auto device = MakeDevice<TOmniDevice>();
  device->Assign(*this);
  return device;
}

std::string TOmniDevice::GetTagsCSVHeader() const {
  return "name;type;group;desc;access;pollonce;addr;baddr;size;period;rperiod";
}

// Only Modbus-register tags are touched. Points 1000 to 3000 become coils, and every other point
// holding registers.
void TOmniDevice::FinishImport() {
  TEnronDevice::FinishImport();
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i))) tag->SetSpaceType(OmniImportSpace(tag->Addr()));
}

// The wrapper lets the base write everything except the "blocks" node.
void TOmniDevice::SaveSettings(INode& ANode) const {
  TSettingsWithout node(ANode, "blocks");
  TEnronDevice::SaveSettings(node);
}

// The tags and records vectors are filled in step, so a planned block's tag index picks its tag
// from tags.
void TOmniDevice::BuildBlocks() {
  FReadBlocks->Clear();
  std::vector<TModbusRegister*> tags;
  std::vector<TOmniReadTag> records;
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
    if (!tag) continue;
    // Each tag's data format is set here from its type and the Modicon setting, so formats follow
    // any type change made since import.
    tag->SetDataFormat(OmniTagFormat(tag->GetvType(), Modicon()));
    TOmniReadTag record;
    record.Addr = tag->Addr();
    record.RegsCount = tag->GetRegsCount();
    // Tags in any space other than holding registers are read as coils.
    record.Holding = tag->SpaceType() == msRHR;
    record.WriteOnly = tag->OnlyForWrite();
    record.Period[0] = tag->GetPeriod(0);
    record.Period[1] = tag->GetPeriod(1);
    tags.push_back(tag);
    records.push_back(record);
  }
  for (const TOmniReadBlock& planned : PlanOmniReadBlocks(records, Modicon())) {
    auto block = std::make_unique<TEnronBlock>();
    block->SetCmd(planned.Cmd);
    // The range is inclusive: start 201 with count 10 ends at 210.
    block->Range().SetRaw(planned.Start, static_cast<uint16_t>(planned.Start + planned.Count - 1), planned.Count);
    block->SetPointSize(planned.PointSize);
    block->SetPeriod(0, planned.Period[0]);
    block->SetPeriod(1, planned.Period[1]);
    block->SetWriteable(false);
    for (int index : planned.Tags) block->AddTag(tags[static_cast<size_t>(index)]);
    FReadBlocks->Add(std::move(block));
  }
}

// The write queue is drained fully. Tags that are not Modbus registers fail at once with E_FAIL.
void TOmniDevice::PrepareWriteBlocks() {
  std::vector<TModbusRegister*> tags;
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Remove(tag);
    if (auto* reg = dynamic_cast<TModbusRegister*>(tag))
      tags.push_back(reg);
    else
      SetWriteResult(tag, E_FAIL);
  }
  if (tags.empty()) return;

  // build(true) makes the write blocks; build(false) makes read-back blocks for the same tags and
  // skips write-only ones.
  auto build = [&](bool AWriting) {
    std::vector<TOmniWriteTag> registers, coils;
    for (size_t i = 0; i < tags.size(); ++i) {
      const TModbusRegister& tag = *tags[i];
      if (!AWriting && tag.OnlyForWrite()) continue;
      TOmniWriteTag record;
      // Tag is the index into tags, which plan results use to point back at their tag.
      record.Tag = static_cast<int>(i);
      record.Point = tag.Point();
      record.WritePoint = tag.WriteAddr();
      record.WriteBit = tag.WriteBitAddr();
      record.ReadPoint = tag.Addr();
      // Coil and discrete-input tags both go to the coil list.
      record.Coil = tag.SpaceType() == msRC || tag.SpaceType() == msRDI;
      if (AWriting) record.WriteValue = tag.GetWriteValue();
      (record.Coil ? coils : registers).push_back(std::move(record));
    }
    // Writes sort by write point and read-backs by read point; stable sorting keeps the queue
    // order for equal points.
    auto byPoint = [AWriting](const TOmniWriteTag& a, const TOmniWriteTag& b) {
      return AWriting ? a.WritePoint < b.WritePoint : a.ReadPoint < b.ReadPoint;
    };
    std::stable_sort(registers.begin(), registers.end(), byPoint);
    std::stable_sort(coils.begin(), coils.end(), byPoint);
    if (registers.empty() && coils.empty()) return;
    auto scratch = AcquireModbusScratchSpace();
    const TOmniWritePlan plan = PlanOmniWriteBlocks(registers, coils, AWriting, Space(), scratch.Space());
    // An encoding failure fails only its tag and reports the message; the other tags are still
    // planned.
    for (const auto& [index, text] : plan.Failed) {
      SetWriteResult(tags[static_cast<size_t>(index)], E_FAIL);
      MessageString(text);
    }
    for (const auto* list : {&plan.RegisterBlocks, &plan.CoilBlocks}) {
      for (const TOmniWriteBlock& planned : *list) {
        auto block = std::make_unique<TEnronBlock>();
        block->SetTemporary(true);
        block->SetWriteable(AWriting);
        block->SetTryCount(TryCount());
        block->SetTryDelay(TryDelay());
        block->SetCmd(planned.Cmd);
        block->Range().SetRaw(planned.Start, static_cast<uint16_t>(planned.Start + planned.Count - 1), planned.Count);
        block->SetPointSize(planned.PointSize);
        for (int index : planned.Tags) block->AddTag(tags[static_cast<size_t>(index)]);
        if (AWriting) {
          block->SetWriteBuff(planned.WriteBuff.data(), static_cast<uint32_t>(planned.WriteBuff.size()));
          FWriteBlocks->Add(std::move(block));
        } else {
          // Read-back blocks are marked for immediate run so the written values are read back
          // straight away.
          block->EnableImmediateRun();
          FReadBlocks->Add(std::move(block));
        }
      }
    }
  };
  build(true);
  if (FPollAfterWrite) build(false);
}

// Returns nullptr when there is no second channel. The second-channel period is raised to at least
// the reserve channel's time-out, and each call replaces the previous probe block.
TBlock* TOmniDevice::GetTestBlock() {
  IDeviceChannel* reserve = GetChannel(1);
  if (!reserve) return nullptr;
  FSecondChannelPeriod = std::max(FSecondChannelPeriod, reserve->Timeout());
  FTestBlock = std::make_unique<TEnronBlock>();
  FTestBlock->SetCmd(MB_READ_HOLDING_REGISTERS);
  FTestBlock->Range().SetRaw(OMNI_PROBE_POINT, OMNI_PROBE_POINT, 1);
  FTestBlock->SetPointSize(1);
  FTestBlock->SetTryCount(TryCount());
  FTestBlock->SetTryDelay(TryDelay());
  return FTestBlock.get();
}

void TOmniDevice::Stop() {
  TEnronDevice::Stop();
  // The probe block is freed only after the base has stopped.
  FTestBlock.reset();
}

// Example: a one-point holding read at 201 gives true; one at 202 gives false, because
// OmniPacketPoint maps 202 to 201.
bool TOmniDevice::TakesLongerReply(const TModbusBlock& ABlock) const {
  return !Modicon() && !ABlock.Writeable() && ABlock.Cmd() == MB_READ_HOLDING_REGISTERS && ABlock.Count() == 1 &&
         OmniPacketPoint(ABlock.StartReg()) == ABlock.StartReg();
}

}  // namespace zorvu
