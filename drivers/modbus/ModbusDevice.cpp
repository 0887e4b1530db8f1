/*
 * Runs one Modbus device: it loads and saves settings, plans read blocks from its tags, frames
 * each request as RTU or TCP, decodes replies into a register image, updates tags from that image,
 * and turns queued writes into temporary write blocks plus optional re-read blocks. PrepareBlocks
 * copies tags and blocks into plain records, calls PlanModbusReadBlocks, and rebuilds FReadBlocks
 * in the plan's order; it runs after loading, adding a tag, a CSV import and at start.
 * FModbusSpace is the shared image: DecodeAnswer writes it, and UpdateTagsFromSpace, BlockFailed
 * and the enable and link handlers read or mark it. FMTPCId keeps the last TCP transaction id per
 * channel, set on send and checked against each reply.
 */
#include "drivers/modbus/ModbusDevice.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "drivers/FixedTagsDevice.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTagCopy.h"
#include "model/DeviceRequestLock.h"

namespace zorvu {

namespace {

// Yields null for a block of another type, so callers test the result before using Modbus members.
TModbusBlock* AsModbus(TBlock* ABlock) { return dynamic_cast<TModbusBlock*>(ABlock); }



// An attribute as a number within [lo, hi], the default when missing; anything else
// refuses the device (the error names the element, the attribute and the value).
uint32_t ReadBounded(const pugi::xml_node& ANode, const char* AName, uint32_t ADefault, uint32_t ALo, uint32_t AHi) {
  return static_cast<uint32_t>(GetXmlIntAttribute(ANode, AName, ADefault, ALo, AHi));
}

// A read block is polled with its function: any other function would write.
[[noreturn]] void ThrowBadBlockCmd(const std::string& ACmd) {
  // EConvertError derives from std::exception, so LoadSettings and ImportBlock catch it and refuse
  // only the one block.
  throw EConvertError(fmt::format("Недопустимая функция блока опроса: {}, допустимы 1, 2, 3, 4", ACmd));
}

// Shared by the XML loader and the CSV import so both report a refused block in the same words.
std::string BlockRefusedText(const std::string& AName, const std::string& AError) {
  return fmt::format("Не удалось добавить блок опроса \"{}\", ошибка: {}", AName, AError);
}

// A missing attribute yields the default; a present one is parsed by pugixml with the same default
// as its fallback.
bool ReadBool(const pugi::xml_node& ANode, const char* AName, bool ADefault) {
  pugi::xml_attribute attr = ANode.attribute(AName);
  return attr ? attr.as_bool(ADefault) : ADefault;
}

}  // namespace

// The image exists from construction, so the members that use FModbusSpace find it before
// InitDefaults or InitPollState.
TModbusDevice::TModbusDevice() : FModbusSpace(std::make_unique<TModbusSpace>()) {}

TModbusDevice::~TModbusDevice() {
  // A task still in the pool refers to our task objects.
  if (TModbusTasksPool* pool = ModbusTasksPool()) {
    // Only tasks that are TModbusTask were given to the pool by HandTask, so only those are
    // removed.
    for (TChannelTask* task : {FTask.get(), FCheckTask.get()})
      if (auto* modbus = dynamic_cast<TModbusTask*>(task)) pool->RemoveTask(modbus);
  }
}

// ---------------------------------------------------------------- creation

void TModbusDevice::InitDefaults() {
  // Passed to both tasks as their receive size in InitPollState.
  FMaxReceiveSize = 512;
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH | ADD_EMPTY_GROUP;
  FDeviceType = dtModbus;
  FAllTagsBad = true;
  FDefPeriod[0] = FDefPeriod[1] = 1000;
  FDefTryCount = 3;
  FDefTryDelay = 10000;
  FDefEnableOPC = false;
  FDefEnable = true;
  FID = 1;
  FRTUOverIP[0] = FRTUOverIP[1] = false;
  FUse05Cmd = FUse06Cmd = true;
  FMaxRegsCount = MODBUS_MAX_READ_REGS;
  FMaxCoilsCount = MODBUS_MAX_READ_BITS;
  FRegsBreak = 1;
  FBitsBreak = 1;
  FHexAddress = false;
  FIgnoreModbusTCPLength = false;
  // A fresh image, dropping any values and qualities of an earlier configuration.
  FModbusSpace = std::make_unique<TModbusSpace>();
}

TDevice::TSystemTagSet TModbusDevice::SystemTagSet() const {
  // The ID is a byte tag, and block tags follow the rules that ProcessBlocksTags applies.
  return {.IDType = varByte, .IDAnnounced = true, .BlockTags = true,
          .BlockRules = {.ApplyResPeriod = true, .FireEveryPass = false}};
}

void TModbusDevice::CreateBlockTags(TBlock* ABlock, TGroup* AGroup) {
  TImportCSVDevice::CreateBlockTags(ABlock, AGroup);
  // BlockTagValue finds this tag by this exact name, so the two strings must stay equal.
  CreateSystemTag("Modbus Error", "Код ошибки по Modbus", varByte, Value(uint8_t{0}), atFull, AGroup,
                  FBlocksTags.get());
}

std::unique_ptr<TTag> TModbusDevice::CreateTag() { return std::make_unique<TModbusRegister>(); }

void TModbusDevice::AddTag(std::unique_ptr<TTag> ATag) {
  TImportCSVDevice::AddTag(std::move(ATag));
  // Replans at once so the new tag joins a block or gets one of its own.
  PrepareBlocks();
}

std::unique_ptr<TDevice> TModbusDevice::CloneSelf() const {
  auto device = MakeDevice<TModbusDevice>();
  device->Assign(*this);
  return device;
}

// Copies the Modbus settings, the non-temporary read blocks and the tags; a source of another
// device type gets only the base copy.
void TModbusDevice::Assign(const TDevice& ASource) {
  TImportCSVDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TModbusDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FRTUOverIP[0] = source->FRTUOverIP[0];
  FRTUOverIP[1] = source->FRTUOverIP[1];
  FUse05Cmd = source->FUse05Cmd;
  FUse06Cmd = source->FUse06Cmd;
  FMaxRegsCount = source->FMaxRegsCount;
  FMaxCoilsCount = source->FMaxCoilsCount;
  FDefPeriod[0] = source->FDefPeriod[0];
  FDefPeriod[1] = source->FDefPeriod[1];
  FDefTryCount = source->FDefTryCount;
  FDefTryDelay = source->FDefTryDelay;
  FDefEnableOPC = source->FDefEnableOPC;
  FDefEnable = source->FDefEnable;
  FRegsBreak = source->FRegsBreak;
  FBitsBreak = source->FBitsBreak;
  FHexAddress = source->FHexAddress;
  FIgnoreModbusTCPLength = source->FIgnoreModbusTCPLength;
  FReadBlocks->Clear();
  for (int i = 0; i < source->FReadBlocks->Count(); ++i) {
    TBlock* block = source->FReadBlocks->GetItem(i);
    // Temporary blocks are re-read and write requests of the source's own exchanges, not
    // configuration.
    if (block->Temporary()) continue;
    auto copy = std::make_unique<TModbusBlock>();
    copy->Assign(*block);
    FReadBlocks->Add(std::move(copy));
  }
  // Groups come before the tags so that the copied tags can be put into the matching groups.
  CreateBlocksGroups();
  FTags->Clear();
  // Hidden groups are the owner's own and made again by it.
  CopyTagsByGroup(*this, *source, true, [this](const TTag& ATag, TGroup* AGroup) { InsertCopy(ATag, AGroup); });
}

void TModbusDevice::InsertCopy(const TTag& ASource, TGroup* AGroup) {
  // CreateTag makes a TModbusRegister, so the copy keeps the Modbus fields that Assign sets.
  std::unique_ptr<TTag> copy = CreateTag();
  copy->Assign(ASource);
  copy->SetGroup(AGroup);
  InsertTag(std::move(copy));
}

// ---------------------------------------------------------------- settings

void TModbusDevice::SetBlockDefaultSettings(TBlock& ABlock) const {
  // Applied to blocks the read plan adds and to blocks read from CSV before their own columns.
  ABlock.SetPeriod(0, FDefPeriod[0]);
  ABlock.SetPeriod(1, FDefPeriod[1]);
  ABlock.SetTryCount(FDefTryCount);
  ABlock.SetTryDelay(FDefTryDelay);
  ABlock.SetEnableOPC(FDefEnableOPC);
  // Both the configured and the current enable state come from one device default.
  ABlock.SetEnableConfig(FDefEnable);
  ABlock.SetEnable(FDefEnable);
}

// Called for each block loaded from XML, so the defaults end as the last loaded block's settings:
// with blocks A then B, B's periods and tries win.
void TModbusDevice::SetDeviceDefaultSettingsFromBlock(const TBlock& ABlock) {
  FDefPeriod[0] = ABlock.GetPeriod(0);
  FDefPeriod[1] = ABlock.GetPeriod(1);
  FDefTryCount = ABlock.TryCount();
  FDefTryDelay = ABlock.TryDelay();
  FDefEnableOPC = ABlock.EnableOPC();
  FDefEnable = ABlock.EnableConfig();
}

void TModbusDevice::SaveSettings(INode& ANode) const {
  TImportCSVDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendBool("rtuoverip", FRTUOverIP[0]);
  ANode.AppendBool("rrtuoverip", FRTUOverIP[1]);
  ANode.AppendBool("use05cmd", FUse05Cmd);
  ANode.AppendBool("use06cmd", FUse06Cmd);
  ANode.AppendNumber("maxregs", Value(FMaxRegsCount));
  ANode.AppendNumber("maxbits", Value(FMaxCoilsCount));
  ANode.AppendNumber("regsbreak", Value(FRegsBreak));
  ANode.AppendNumber("bitsbreak", Value(FBitsBreak));
  ANode.AppendBool("hexaddr", FHexAddress);
  ANode.AppendBool("ignmodlen", FIgnoreModbusTCPLength);
  // Temporary blocks are skipped, as in Assign, since they exist only for exchanges in flight.
  if (INodePtr blocks = ANode.AppendArray("blocks")) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (block->Temporary()) continue;
      if (INodePtr node = blocks->AppendNode("block")) block->SaveSettings(*node);
    }
  }
  if (INodePtr tags = ANode.AppendArray("tags")) {
    for (int i = 0; i < FTags->Count(); ++i) {
      TTag* tag = FTags->GetItem(i);
      // Tags without a group or in a hidden group are not written; hidden groups are made again by
      // their owner.
      if (!tag->Group() || !tag->Group()->Visible()) continue;
      if (INodePtr node = tags->AppendNode("tag")) tag->SaveSettings(*node);
    }
  }
}

// The order matters: groups before tags so tags find their groups, blocks and tags before
// PrepareBlocks, and the block groups last so they reflect the planned blocks.
void TModbusDevice::LoadSettings(const pugi::xml_node& ANode) {
  TImportCSVDevice::LoadSettings(ANode);
  if (pugi::xml_node groups = ANode.child("groups")) FGroups->LoadSettings(groups, false);
  // Out-of-range IDs refuse the device through ReadBounded, so the byte cast gets a value within
  // MODBUS_ID_RANGE.
  FID = static_cast<uint8_t>(ReadBounded(ANode, "id", 1, MODBUS_ID_RANGE.Min, MODBUS_ID_RANGE.Max));
  FRTUOverIP[0] = ReadBool(ANode, "rtuoverip", false);
  FRTUOverIP[1] = ReadBool(ANode, "rrtuoverip", false);
  FUse05Cmd = ReadBool(ANode, "use05cmd", true);
  FUse06Cmd = ReadBool(ANode, "use06cmd", true);
  FMaxRegsCount = static_cast<uint16_t>(
      ReadBounded(ANode, "maxregs", 125, MODBUS_REGS_COUNT_RANGE.Min, MODBUS_REGS_COUNT_RANGE.Max));
  FMaxCoilsCount = static_cast<uint16_t>(
      ReadBounded(ANode, "maxbits", 2000, MODBUS_BITS_COUNT_RANGE.Min, MODBUS_BITS_COUNT_RANGE.Max));
  // A missing break attribute reads as 125 and 2000 here, while InitDefaults starts both at 1.
  FRegsBreak = static_cast<uint16_t>(ReadBounded(ANode, "regsbreak", 125, 0, 0xFFFF));
  FBitsBreak = static_cast<uint16_t>(ReadBounded(ANode, "bitsbreak", 2000, 0, 0xFFFF));
  FHexAddress = ReadBool(ANode, "hexaddr", false);
  FIgnoreModbusTCPLength = ReadBool(ANode, "ignmodlen", false);
  FReadBlocks->Clear();
  // Each element is loaded alone; a failing block is reported and skipped and the rest still load.
  for (pugi::xml_node element : ANode.child("blocks").children()) {
    auto block = std::make_unique<TModbusBlock>();
    // A block that cannot be what the file says is refused alone, as the CSV import does.
    try {
      block->LoadSettings(element);
      // LoadSettings stores the function as it stands, so only this check keeps write functions
      // out of the read blocks.
      if (!IsReadCmd(block->Cmd())) ThrowBadBlockCmd(std::to_string(block->Cmd()));
    } catch (const std::exception& e) {
      MessageString(BlockRefusedText(element.attribute("name").as_string(), e.what()));
      continue;
    }
    // Only accepted blocks update the device defaults.
    SetDeviceDefaultSettingsFromBlock(*block);
    FReadBlocks->Add(std::move(block));
  }
  FTags->Clear();
  LoadTagsIntoGroups(ANode.child("tags"));

  PrepareBlocks();
  CreateBlocksGroups();
}

// ---------------------------------------------------------------- read planning

TModbusRegister* TModbusDevice::FindTagByAddress(uint16_t AAddr, int ASpace) const {
  // Returns the first tag in list order whose span covers the address; write-only tags and other
  // spaces never match.
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
    if (!tag || tag->SpaceType() != ASpace || tag->OnlyForWrite()) continue;
    // Worked in 32 bits so a span at the top does not wrap: Addr 65535 with 2 registers ends at
    // 65536, not 0. A tag at 100 with 2 registers covers 100 and 101.
    const uint32_t last = uint32_t(tag->Addr()) + uint32_t(std::max(tag->GetRegsCount(), 1)) - 1;
    if (tag->Addr() <= AAddr && AAddr <= last) return tag;
  }
  return nullptr;
}

// Rebuilds the read blocks from the planner's result; the planner's tag and block indices refer to
// the vectors built here.
void TModbusDevice::PrepareBlocks() {
  std::vector<TModbusRegister*> tags;
  std::vector<TModbusPlanTag> planTags;
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(FTags->GetItem(i));
    if (!tag) continue;
    // tags and planTags stay parallel, so an index in the plan finds its TModbusRegister in tags.
    tags.push_back(tag);
    planTags.push_back(ModbusPlanTagOf(*tag));
    planTags.back().LeftOut = LeavesOutOfPlan(*tag);
  }
  // The blocks that own a block-tag group before planning: the groups are made again only
  // when this set changes, since the block tags are already in the global tag list.
  auto groupedBlocks = [this] {
    std::vector<std::pair<const TBlock*, std::string>> grouped;
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      const TBlock* block = FReadBlocks->GetItem(i);
      if (block->EnableOPC()) grouped.emplace_back(block, block->Name());
    }
    return grouped;
  };
  // Compared after rebuilding to decide whether the block groups must be made again.
  const auto groupedBefore = groupedBlocks();
  std::vector<TModbusPlanBlock> planBlocks;
  std::vector<TBlock*> old;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    old.push_back(block);
    TModbusPlanBlock pb;
    // Origin is the block's position before planning, used below to reclaim the same object.
    pb.Origin = i;
    if (TModbusBlock* mb = AsModbus(block)) {
      pb.Range = mb->Range();
      pb.Fixed = mb->Fixed();
      pb.EnableDublicate = mb->EnableDublicate();
    } else {
      // A block that is not a Modbus block is marked fixed so the planner does not trim it.
      pb.Fixed = true;
    }
    pb.Temporary = block->Temporary();
    planBlocks.push_back(pb);
  }
  TModbusReadLimits limits;
  limits.MaxRegsCount = FMaxRegsCount;
  limits.MaxCoilsCount = FMaxCoilsCount;
  limits.RegsBreak = FRegsBreak;
  limits.BitsBreak = FBitsBreak;
  // The planner gets its own copy of the blocks and returns the whole new list.
  const TModbusReadPlan plan = PlanModbusReadBlocks(planTags, planBlocks, limits);
  // Oversize tags are reported only while Start runs; replans at other times stay silent.
  if (FStarting)
    for (int index : plan.TooLarge)
      MessageString(fmt::format(
          "Тег \"{}\" исключен из опроса, размер данных тега превышает максимальный размер Modbus блока",
          tags[static_cast<size_t>(index)]->FullName()));

  // Rebuild the list in the plan's order; blocks the plan dropped are freed.
  std::vector<bool> kept(old.size(), false);
  // Every block is taken out of the list, emptying it; objects not moved back by the end are
  // destroyed when owned goes out of scope.
  std::vector<std::unique_ptr<TBlock>> owned;
  for (TBlock* block : old) owned.emplace_back(FReadBlocks->Extract(block));
  for (const TModbusPlanBlock& pb : plan.Blocks) {
    std::unique_ptr<TBlock> block;
    // Only the first plan entry for an origin reclaims the object; an origin out of range or
    // already taken gets a new block.
    if (pb.Origin >= 0 && static_cast<size_t>(pb.Origin) < owned.size() && owned[static_cast<size_t>(pb.Origin)]) {
      kept[static_cast<size_t>(pb.Origin)] = true;
      block = std::move(owned[static_cast<size_t>(pb.Origin)]);
      // A temporary block goes back unchanged: its range and tags belong to the write it serves.
      if (pb.Temporary) {
        FReadBlocks->Add(std::move(block));
        continue;
      }
    } else {
      // Added blocks take the device defaults and are marked not writeable.
      auto made = std::make_unique<TModbusBlock>();
      SetBlockDefaultSettings(*made);
      made->SetWriteable(false);
      block = std::move(made);
    }
    if (TModbusBlock* mb = AsModbus(block.get())) {
      // The plan's range and tags replace the block's own, including for kept blocks whose range
      // was trimmed.
      mb->Range() = pb.Range;
      mb->Tags().Clear();
      for (int index : pb.Tags) mb->AddTag(tags[static_cast<size_t>(index)]);
    }
    FReadBlocks->Add(std::move(block));
  }
  // A temporary block the plan did not return stays (its exchange may be in flight).
  for (size_t i = 0; i < owned.size(); ++i)
    if (owned[i] && owned[i]->Temporary()) FReadBlocks->Add(std::move(owned[i]));
  // The test block pointer is cleared if planning freed its block, leaving no dangling pointer.
  if (FCheckBlock && FReadBlocks->IndexOf(FCheckBlock) < 0) FCheckBlock = nullptr;
  // Comparing pointer and name pairs, a rename or a change in which blocks have EnableOPC both
  // rebuild the groups.
  if (FBlocksGroup && groupedBlocks() != groupedBefore) {
    CreateBlocksGroups();
    RenameBlockTags(*this);
  }
}

void TModbusDevice::RemoveUnfixedBlocks() {
  // Walks backwards so deleting index i does not shift blocks still to be visited; non-Modbus and
  // temporary blocks stay.
  for (int i = FReadBlocks->Count() - 1; i >= 0; --i) {
    TModbusBlock* block = AsModbus(FReadBlocks->GetItem(i));
    if (block && !block->Fixed() && !block->Temporary()) FReadBlocks->Delete(i);
  }
}

// Returns the index in FTags, or -1; the group is matched by pointer, so a null group finds only
// tags with no group.
int TModbusDevice::FindTagByName(const std::string& AName, const TGroup* AGroup) const {
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (tag->Group() == AGroup && tag->Name() == AName) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- lifecycle

void TModbusDevice::Start(bool AManual) {
  // FStarting lets PrepareBlocks report oversize tags; it is reset on both the normal and the
  // exception path, then the exception is rethrown.
  FStarting = true;
  try {
    PrepareBlocks();
    TImportCSVDevice::Start(AManual);
  } catch (...) {
    FStarting = false;
    throw;
  }
  FStarting = false;
}

// Each poll start gets new tasks, an image with no values or qualities, and writes from the first
// block.
void TModbusDevice::InitPollState() {
  TImportCSVDevice::InitPollState();
  FTask = std::make_unique<TModbusTask>();
  FTask->SetMaxRecSize(FMaxReceiveSize);
  FCheckTask = std::make_unique<TModbusTask>();
  FCheckTask->SetMaxRecSize(FMaxReceiveSize);
  FModbusSpace->Clear();
  FWriteIndex = 0;
}

// ---------------------------------------------------------------- framing

uint8_t TModbusDevice::UnitId() const {
  // The ID tag, when present, overrides FID with its low byte: a value of 300 gives unit 44.
  return FIDTag ? static_cast<uint8_t>(FIDTag->GetValue().AsInt64() & 0xFF) : FID;
}

// A serial channel always uses RTU framing; otherwise the per-channel RTU-over-IP flag decides.
bool TModbusDevice::IsRTUFraming(int AIndex) const {
  IDeviceChannel* channel = GetChannel(AIndex);
  if (channel && channel->SerialPortSettings()) return true;
  return FRTUOverIP[Idx(AIndex)];
}

uint16_t TModbusDevice::NewTransactionId(int AIndex) {
  // Stored per channel so DecodeAnswer and CheckTestAnswer compare the reply with the id of the
  // last request on that channel.
  FMTPCId[Idx(AIndex)] = NextModbusTransactionId();
  return FMTPCId[Idx(AIndex)];
}

// The pool is used only when the channel, a Modbus task and the pool all exist; any other case
// queues on the channel.
void TModbusDevice::HandTask(TChannelTask* ATask, int AChannelIndex) {
  IDeviceChannel* channel = GetChannel(AChannelIndex);
  auto* task = dynamic_cast<TModbusTask*>(ATask);
  TModbusTasksPool* pool = ModbusTasksPool();
  if (channel && task && pool) {
    pool->AddTask(task, channel);
    return;
  }
  // No pool running (a device driven on its own): the channel takes the task itself.
  QueueTask(ATask, AChannelIndex);
}

// Frames the PDU for the channel, then arms and hands the task; TCP requests take a new
// transaction id each time.
void TModbusDevice::SendPdu(TChannelTask* ATask, TBlock* ABlock, bool AWriteable, const std::vector<uint8_t>& APdu,
                            int AChannelIndex) {
  auto* task = dynamic_cast<TModbusTask*>(ATask);
  std::vector<uint8_t> frame;
  if (IsRTUFraming(AChannelIndex)) {
    frame = ModbusRtuFrame(APdu);
    if (task) task->SetTCP(false);
  } else {
    const uint16_t id = NewTransactionId(AChannelIndex);
    frame = ModbusTcpFrame(id, APdu);
    if (task) {
      task->SetTCP(true);
      task->SetTCPID(id);
    }
  }
  // The task must be armed with frame and block before HandTask gives it to the pool or channel.
  ArmTask(ATask, frame.data(), frame.size(), ABlock, AWriteable, AChannelIndex);
  HandTask(ATask, AChannelIndex);
}

// Sends a read request for the block's function, start and count; the trailing flag is not used.
void TModbusDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  TModbusBlock* block = AsModbus(ABlock);
  if (!block || !ATask) return;
  block->SetFail(false);
  SendPdu(ATask, block, false, BuildModbusPdu(UnitId(), block->Cmd(), block->StartReg(), block->Count()), AChannelIndex);
}

void TModbusDevice::SendWriteBlock() {
  if (FWriteBlocks->IsEmpty()) return;
  while (FWriteIndex < FWriteBlocks->Count() && !FWriteBlocks->GetItem(FWriteIndex)->GetEnable()) ++FWriteIndex;
  if (FWriteIndex >= FWriteBlocks->Count()) {
    FWriteIndex = 0;
    return;
  }
  TModbusBlock* block = AsModbus(FWriteBlocks->GetItem(FWriteIndex));
  if (!block) return;
  IncCounter(FSentTag);
  std::vector<uint8_t> pdu;
  try {
    // The write buffer goes into the PDU after the start and count.
    pdu = BuildModbusPdu(UnitId(), block->Cmd(), block->StartReg(), block->Count(), block->GetWriteBuffPointer(),
                         block->GetWriteBuffSize());
  } catch (const std::exception& e) {
    // A block that cannot be put on the wire fails its tags instead of stopping the device.
    MessageString(e.what());
    // The block's tags get E_FAIL and the block leaves the write list, so later calls do not try
    // it again.
    SetBlockWriteResult(block, E_FAIL);
    FWriteBlocks->Remove(block);
    return;
  }
  block->SetFail(false);
  SendPdu(FTask.get(), block, true, pdu, FCurrChannel);
}

// ---------------------------------------------------------------- replies

void TModbusDevice::CountBadPacket(const std::string& AText) {
  // Every bad packet is counted, but a message is logged only for non-empty text.
  IncCounter(FBadTag);
  if (!AText.empty()) MessageString(AText);
}

// Works in three stages: unwrap the frame (RTU or TCP with transaction id), check the PDU against
// unit, function and count, then store the data in the image.
TAnswerResult TModbusDevice::DecodeAnswer(TBlock* AAnyBlock, const std::vector<uint8_t>& reply) {
  TModbusBlock* ABlock = AsModbus(AAnyBlock);
  if (!ABlock) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  const TModbusUnwrapped unwrapped =
      IsRTUFraming(FCurrChannel)
          ? UnwrapModbusRtuReply(reply.data(), reply.size())
          : UnwrapModbusTcpReply(reply.data(), reply.size(), FMTPCId[Idx(FCurrChannel)], FIgnoreModbusTCPLength);
  if (unwrapped.Error != TModbusReplyError::None) {
    // The error code is cleared for framing faults, so the block's Modbus Error tag shows only
    // exception codes from the slave.
    ABlock->SetModbusError(0);
    CountBadPacket(ModbusReplyErrorText(unwrapped.Error));
    // A transaction id mismatch is classed as a foreign reply; any other framing fault as a bad
    // check.
    return TAnswerResult::Failed(unwrapped.Error == TModbusReplyError::TransactionId ? TAnswerKind::ForeignAddress
                                                                                    : TAnswerKind::BadCheck,
                                 QualityCommFailure);
  }
  const TModbusReplyCheck check =
      CheckModbusReplyPdu(unwrapped.Pdu, unwrapped.Length, UnitId(), ABlock->Cmd(), ABlock->Count());
  switch (check.Error) {
    case TModbusReplyError::None: break;
    case TModbusReplyError::Exception:
      // The slave refused the request: trying again cannot help.
      ABlock->SetTryCounter(ABlock->TryCount());
      ABlock->SetModbusError(check.ExceptionCode);
      CountBadPacket(fmt::format("Устройство ответило кодом ошибки \"{}\"", ModbusExceptionText(check.ExceptionCode)));
      return TAnswerResult::Failed(TAnswerKind::Exception,
                                   ModbusReplyErrorQuality(check.Error, check.ExceptionCode), check.ExceptionCode);
    default:
      ABlock->SetModbusError(0);
      CountBadPacket(ModbusReplyErrorText(check.Error));
      return TAnswerResult::Failed(
          check.Error == TModbusReplyError::WrongUnit ? TAnswerKind::ForeignAddress : TAnswerKind::WrongReply,
          ModbusReplyErrorQuality(check.Error, 0));
  }

  const uint8_t cmd = ABlock->Cmd();
  const int space = ModbusSpaceOfCmd(cmd);
  // A read reply is copied into the image at the block's range and space, marked good, and stamps
  // the poll time.
  if (IsReadCmd(cmd)) {
    FModbusSpace->BuffToSpace(ABlock->StartReg(), ABlock->Count(), check.Data, space);
    FModbusSpace->QualityToSpace(ABlock->StartReg(), ABlock->Count(), QualityGood, space);
    ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  } else if (cmd == MB_WRITE_SINGLE_COIL || cmd == MB_WRITE_MULTIPLE_COILS || cmd == MB_WRITE_SINGLE_REGISTER ||
             cmd == MB_WRITE_MULTIPLE_REGISTERS) {
    TTag* first = ABlock->Tags().IsEmpty() ? nullptr : ABlock->Tags().GetItem(0);
    // The write buffer is copied into the image when no re-read follows, or when the block's first
    // tag is write-only and so cannot be read back.
    if (!FPollAfterWrite || (first && first->OnlyForWrite())) {
      // What was written is what the slave now holds: nothing to read back.
      const bool bits = space == msRC;
      // Bits need Count / 8 + 1 bytes (Count 10 gives 2) and registers 2 x Count (Count 3 gives
      // 6).
      const uint32_t need = bits ? ABlock->Count() / 8u + 1u : 2u * ABlock->Count();
      // Coils need only (Count + 7) / 8 bytes of buffer: Count 8 gives 1 while need is 2, so the
      // zero-filled vector pads the rest.
      if (ABlock->GetWriteBuffSize() >= (bits ? (ABlock->Count() + 7u) / 8u : need)) {
        std::vector<uint8_t> data(need, 0);
        ABlock->GetWriteBuff(data.data(), std::min<uint32_t>(need, ABlock->GetWriteBuffSize()));
        FModbusSpace->BuffToSpace(ABlock->StartReg(), ABlock->Count(), data.data(), space);
        FModbusSpace->QualityToSpace(ABlock->StartReg(), ABlock->Count(), QualityGood, space);
      }
    }
  } else {
    ABlock->SetModbusError(0);
    // A function that is neither read nor write cannot be a reply to this block.
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  }
  return TAnswerResult::Good();
}

// Completes a good exchange: clears the error and retries, counts it, updates tags only if the
// block is still enabled, then either finishes a temporary block or moves polling to the next
// block.
void TModbusDevice::AnswerAccepted(TBlock* AAnyBlock) {
  TModbusBlock* ABlock = AsModbus(AAnyBlock);
  ABlock->SetModbusError(0);
  ABlock->SetTryCounter(0);
  IncCounter(FGoodTag);
  if (ABlock->GetEnable()) {
    ABlock->SetQuality(QualityGood);
    UpdateTagsFromSpace(ABlock);
  }
  if (ABlock->Temporary()) {
    FinishTemporary(ABlock, true);
  } else {
    ABlock->SetFail(false);
    ABlock->SetPolledOnce(ABlock->PollOnce());
    SetChannelConnected(FCurrChannel, true);
    // The next poll takes the following read block.
    ++FBlockIndex;
  }
}

// ---------------------------------------------------------------- failures

void TModbusDevice::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  // A block disabled meanwhile has no exchange left to finish.
  if (ABlock && ABlock->GetEnable()) TImportCSVDevice::FailExchange(ABlock, AQuality);
}

// A normal block fails through SetBlockFail; a temporary write fails its tags and leaves the write
// list; a temporary re-read leaves the read list.
void TModbusDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  const bool commFailure = IsCommFailure(AQuality);
  TModbusBlock* block = AsModbus(ABlock);
  if (!ABlock->Temporary()) {
    // With FAllTagsBad off, a communication failure is passed on with a null block instead of this
    // block.
    if (commFailure && !FAllTagsBad)
      SetBlockFail(nullptr, AQuality);
    else
      SetBlockFail(ABlock, AQuality);
  } else if (ABlock->Writeable()) {
    SetBlockWriteResult(ABlock, E_FAIL);
    TTag* first = ABlock->Tags().IsEmpty() ? nullptr : ABlock->Tags().GetItem(0);
    // Write-only tags have no re-read to show the failure, so the quality is written to the image
    // and the tags take it from there.
    if (block && first && first->OnlyForWrite()) {
      ABlock->SetQuality(AQuality);
      FModbusSpace->QualityToSpace(block->StartReg(), block->Count(), AQuality, ModbusSpaceOfCmd(block->Cmd()));
      UpdateTagsFromSpace(ABlock);
    }
    FWriteBlocks->Remove(ABlock);
  } else {
    FReadBlocks->Remove(ABlock);
  }
}

// The base handles the block first; only read blocks mark their range in the image, and a null
// block stops after the base call.
void TModbusDevice::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  TImportCSVDevice::SetBlockFail(ABlock, AQuality);
  TModbusBlock* block = AsModbus(ABlock);
  if (!block) return;
  if (IsReadCmd(block->Cmd()))
    FModbusSpace->QualityToSpace(block->StartReg(), block->Count(), AQuality, ModbusSpaceOfCmd(block->Cmd()));
  UpdateTagsFromSpace(block);
}

// ---------------------------------------------------------------- tags from the image

void TModbusDevice::UpdateTagsFromSpace(TBlock* ABlock) {
  // A null block updates every tag of the device instead of one block's tags.
  TTagsList& list = ABlock ? ABlock->Tags() : *FTags;
  for (int i = 0; i < list.Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(list.GetItem(i));
    if (!tag) continue;
    try {
      const TModbusPoint point = tag->Point();
      tag->SetValue(ReadModbusPoint(*FModbusSpace, point));
      tag->SetQuality(ModbusPointQuality(*FModbusSpace, point));
    } catch (const std::exception& e) {
      tag->SetLogString("Ошибка в устройстве \"" + FullName() + "\", Тег - \"" + tag->Name() + "\":" + e.what());
      tag->SetQuality(QualityUncertain);
    }
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
  const bool connected = CheckBlocksConnection(ABlock);
  // On a lost link every polled-once block is marked failed and its tags updated; PolledOnce is
  // cleared before the recursive call, so the inner pass skips it.
  if (!connected) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (!block->PolledOnce()) continue;
      block->SetQuality(QualityCommFailure);
      block->SetLastPollTime(0);
      block->SetPolledOnce(false);
      UpdateTagsFromSpace(block);
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(connected));
}

// Decides whether the slave counts as connected from block qualities; with no read blocks the
// given block's quality or the FAllTagsBad setting decides.
bool TModbusDevice::CheckBlocksConnection(TBlock* ABlock) const {
  // Answering: good, or bad for a reason other than a lost link.
  auto answering = [](uint16_t q) { return IsGoodQuality(q) || (IsBadQuality(q) && !IsLinkLost(q)); };
  if (FReadBlocks->IsEmpty()) {
    if (ABlock && answering(ABlock->Quality())) return true;
    return !FAllTagsBad;
  }
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    // Blocks whose PolledOnce flag is set take no part in the decision.
    if (block->PolledOnce()) continue;
    const uint16_t q = block->Quality();
    // With FAllTagsBad one answering block means connected; without it one lost link means not
    // connected.
    if (FAllTagsBad) {
      if (answering(q)) return true;
    } else if (IsLinkLost(q)) {
      return false;
    }
  }
  return !FAllTagsBad;
}

// ---------------------------------------------------------------- the other channel

TBlock* TModbusDevice::GetTestBlock() {
  if (!GetChannel(1)) return nullptr;
  TBlock* best = nullptr;
  uint32_t bestMeasure = 0;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TModbusBlock* block = AsModbus(FReadBlocks->GetItem(i));
    if (!block || block->Temporary() || !IsReadCmd(block->Cmd())) continue;
    const uint32_t measure = block->Cmd() <= 2 ? block->Count() / 8u : block->Count() / 2u;
    if (!best || measure < bestMeasure) {
      best = block;
      bestMeasure = measure;
    }
    // The second channel period only grows here: it becomes the largest second period of the
    // candidate blocks.
    FSecondChannelPeriod = std::max(FSecondChannelPeriod, block->GetPeriod(1));
  }
  // A chosen block also raises the period to at least channel 1's timeout.
  if (best) FSecondChannelPeriod = std::max(FSecondChannelPeriod, GetChannel(1)->Timeout());
  return best;
}

bool TModbusDevice::CheckTestAnswer(int AIndex) {
  TModbusBlock* block = AsModbus(FCheckBlock);
  if (!block || !FCheckTask) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  // Checked with that channel's framing and last transaction id and the test block's function.
  return CheckModbusTestAnswer(reply.data(), reply.size(), IsRTUFraming(AIndex), FMTPCId[Idx(AIndex)],
                               FIgnoreModbusTCPLength, UnitId(), block->Cmd());
}

// ---------------------------------------------------------------- connection, enable, writes

void TModbusDevice::MarkLinkLost(uint16_t AQuality) {
  // Marks the whole image, resets the read blocks and updates all tags, so every value shows the
  // given quality.
  FModbusSpace->SetQualityForAll(AQuality);
  ResetReadBlocks(AQuality, false);
  UpdateTagsFromSpace(nullptr);
}

void TModbusDevice::ProcessEnableTag() {
  TImportCSVDevice::ProcessEnableTag();
  // Nothing more is done while the enable tag reads true.
  if (TagBool(FEnableTag)) return;
  // A disabled device shows everything uncertain, drops both channel links and discards temporary
  // blocks and pending writes.
  ResetReadBlocks(QualityUncertain, false);
  FModbusSpace->SetQualityForAll(QualityUncertain);
  UpdateTagsFromSpace(nullptr);
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
  RemoveTemporaryBlocks();
  CancelWriteTasks();
}

void TModbusDevice::AddWriteTag(TTag* ATag) {
  // A write is queued only with an open channel and, when read blocks exist, a connected tag that
  // reads true; otherwise the tag is not queued.
  if (IsChannelOpen() && !(FConnectedTag && !TagBool(FConnectedTag) && !FReadBlocks->IsEmpty()))
    TImportCSVDevice::AddWriteTag(ATag);
}

void TModbusDevice::RefuseWrite(TTag* ATag, const std::string& AText) {
  // The tag gets E_FAIL; text is logged only when given.
  SetWriteResult(ATag, E_FAIL);
  if (!AText.empty()) MessageString(AText);
}

void TModbusDevice::ProcessWriteTasks() {
  TImportCSVDevice::ProcessWriteTasks();
  if (FWriteTags->IsEmpty()) return;
  // A device that has read blocks but no link takes no writes: they would only time out.
  if (!IsChannelOpen() || (FConnectedTag && !TagBool(FConnectedTag) && !FReadBlocks->IsEmpty())) {
    for (int i = 0; i < FWriteTags->Count(); ++i) RefuseWrite(FWriteTags->GetItem(i), "");
    FWriteTags->Clear();
    return;
  }
  PrepareWriteBlocks();
}

// Drains the write queue, refuses what cannot be written, then builds write blocks and, with
// FPollAfterWrite, re-read blocks from the remaining tags.
void TModbusDevice::PrepareWriteBlocks() {
  std::vector<TModbusRegister*> tags;
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Remove(tag);
    auto* reg = dynamic_cast<TModbusRegister*>(tag);
    if (!reg) {
      RefuseWrite(tag, "");
      continue;
    }
    // Inputs cannot be written: sent as a coil or holding register at the same address
    // they would change another point of the slave.
    if (reg->SpaceType() == msRDI || reg->SpaceType() == msRIR) {
      RefuseWrite(reg, fmt::format("Запись в тег \"{}\" невозможна, тег входа доступен только для чтения",
                                   reg->FullName()));
      continue;
    }
    // Only holding registers are checked against FMaxRegsCount here: a 130-register tag with a
    // limit of 125 is refused.
    if (reg->SpaceType() == msRHR && reg->GetRegsCount() > FMaxRegsCount) {
      RefuseWrite(reg, fmt::format("Запись в тег \"{}\" невозможна, размер данных тега больше чем максимально "
                                   "допустимый размер Modbus пакета",
                                   reg->FullName()));
      continue;
    }
    tags.push_back(reg);
  }
  if (tags.empty()) return;

  TModbusWriteLimits limits;
  limits.MaxRegsCount = FMaxRegsCount;
  limits.MaxCoilsCount = FMaxCoilsCount;
  limits.Use05Cmd = FUse05Cmd;
  limits.Use06Cmd = FUse06Cmd;

  auto build = [&](bool AWriting) {
    std::vector<TModbusWriteTag> regs, bits;
    for (size_t i = 0; i < tags.size(); ++i) {
      // Write-only tags are never re-read, so they join only the write pass.
      if (!AWriting && tags[i]->OnlyForWrite()) continue;
      // The record's index is the tag's position in tags, which the plan's Failed and block Tags
      // refer back to.
      TModbusWriteTag record = ModbusWriteTagOf(*tags[i], static_cast<int>(i), AWriting);
      (IsBitSpace(tags[i]->SpaceType()) ? bits : regs).push_back(std::move(record));
    }
    auto byAddr = [](const TModbusWriteTag& a, const TModbusWriteTag& b) { return a.Point.Addr < b.Point.Addr; };
    // Stable sorting keeps tags with equal addresses in their queue order; the planner needs each
    // list sorted by address.
    std::stable_sort(regs.begin(), regs.end(), byAddr);
    std::stable_sort(bits.begin(), bits.end(), byAddr);
    if (regs.empty() && bits.empty()) return;
    // A scratch image per pass, since the planner encodes values into it and needs it cleared at
    // the start.
    auto scratch = AcquireModbusScratchSpace();
    const TModbusWritePlan plan = PlanModbusWriteBlocks(regs, bits, AWriting, limits, *FModbusSpace, scratch.Space());
    // Tags whose value could not be encoded are refused with the conversion error's text.
    for (const auto& [index, text] : plan.Failed) RefuseWrite(tags[static_cast<size_t>(index)], text);
    for (const auto* list : {&plan.RegisterBlocks, &plan.BitBlocks}) {
      for (const TModbusWriteBlock& wb : *list) {
        auto block = std::make_unique<TModbusBlock>();
        block->SetTemporary(true);
        block->SetWriteable(AWriting);
        block->SetTryCount(FDefTryCount);
        block->SetCmd(wb.Cmd);
        // SetRaw is needed because the range setters change nothing for functions other than 1 to
        // 4, as the write functions 5, 6, 15 and 16 are.
        block->Range().SetRaw(wb.StartReg, static_cast<uint16_t>(wb.StartReg + wb.Count - 1), wb.Count);
        if (AWriting) block->SetWriteBuff(wb.WriteBuff.data(), static_cast<uint32_t>(wb.WriteBuff.size()));
        for (int index : wb.Tags) block->AddTag(tags[static_cast<size_t>(index)]);
        if (AWriting) {
          FWriteBlocks->Add(std::move(block));
        } else {
          // A re-read block is put on the read list to run at once instead of waiting for a
          // period.
          block->EnableImmediateRun();
          FReadBlocks->Add(std::move(block));
        }
      }
    }
  };
  // The write pass is built first; the re-read pass only when FPollAfterWrite is set.
  build(true);
  if (FPollAfterWrite) build(false);
}

// ---------------------------------------------------------------- block tags

void TModbusDevice::ProcessBlocksTags() { ProcessBlockTagsPass(SystemTagSet().BlockRules); }

bool TModbusDevice::BlockTagValue(TTag* ATag, TBlock* ABlock) {
  // Returns false for other tags so the caller's own handling applies to them.
  if (ATag->Name() != "Modbus Error") return false;
  const TModbusBlock* mb = AsModbus(ABlock);
  // A block of another type shows error code 0.
  ATag->SetValue(Value(uint8_t(mb ? mb->ModbusError() : 0)));
  return true;
}

// A read block turned off while connected shows its range as not polled at once.
void TModbusDevice::BlockDisabled(TBlock* ABlock) {
  TModbusBlock* mb = AsModbus(ABlock);
  // Nothing happens unless the connected tag reads true and the block is a Modbus read block.
  if (!TagBool(FConnectedTag) || !mb || !IsReadCmd(mb->Cmd())) return;
  ABlock->SetQuality(QualityUncertain);
  ABlock->SetLastPollTime(0);
  FModbusSpace->QualityToSpace(mb->StartReg(), mb->Count(), QualityUncertain, ModbusSpaceOfCmd(mb->Cmd()));
  UpdateTagsFromSpace(ABlock);
}

// ---------------------------------------------------------------- CSV

std::string TModbusDevice::GetBlocksCSVHeader() const {
  // The Modbus columns startreg, endreg, count, cmd and fixed follow the base block columns.
  return std::string(BLOCKS_CSV_HEADER).append(MODBUS_BLOCKS_CSV_COLUMNS);
}

std::string TModbusDevice::GetTagsCSVHeader() const { return MODBUS_TAGS_CSV_HEADER; }

namespace {

// A number of a CSV row within [0, max]; the text names the column.
uint32_t CsvRowNumber(const std::string& AColumn, const std::string& AText, uint32_t AMax) {
  int64_t value = 0;
  // Parsed as 64 bits, so text such as 70000 with a maximum of 65535 is refused instead of
  // wrapping; negative or non-numeric text fails too.
  if (!TryStrToInt64(AText, value) || value < 0 || value > static_cast<int64_t>(AMax))
    throw EConvertError(
        fmt::format("Недопустимое значение \"{}\" в столбце \"{}\", допустимо от 0 до {}", AText, AColumn, AMax));
  return static_cast<uint32_t>(value);
}

std::string TooManyFieldsText(size_t AFields, size_t AHeader) {
  return fmt::format("В строке {} полей, а в заголовке {} столбцов", AFields, AHeader);
}

}  // namespace

// Reads one CSV block row; any error sets AError, reports the block by name and adds nothing.
void TModbusDevice::ImportBlock(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                                bool& AError) {
  auto block = std::make_unique<TModbusBlock>();
  SetBlockDefaultSettings(*block);
  std::string name;
  // The name is taken before the checks so the refusal message can name the block even when a
  // later column fails.
  for (size_t i = 0; i < AHeader.size() && i < AFields.size(); ++i)
    if (AHeader[i] == "name") name = AFields[i];
  try {
    // A row with more fields than the header columns is refused whole.
    if (AFields.size() > AHeader.size()) throw EConvertError(TooManyFieldsText(AFields.size(), AHeader.size()));
    uint32_t start = 0, end = 0, count = 0;
    bool hasCmd = false;
    for (size_t i = 0; i < AHeader.size() && i < AFields.size(); ++i) {
      const std::string& column = AHeader[i];
      const std::string& value = AFields[i];
      if (column == "startreg") {
        start = CsvRowNumber(column, value, 0xFFFF);
      } else if (column == "endreg") {
        end = CsvRowNumber(column, value, 0xFFFF);
      } else if (column == "count") {
        count = CsvRowNumber(column, value, 0xFFFF);
      } else if (column == "cmd") {
        // A read block is polled with its function: any other function would write.
        const uint32_t cmd = CsvRowNumber(column, value, 0xFF);
        if (!IsReadCmd(static_cast<uint8_t>(cmd))) ThrowBadBlockCmd(value);
        block->SetCmd(static_cast<uint8_t>(cmd));
        hasCmd = true;
      } else {
        // Other columns go to the block's own CSV handler; its result is not checked here.
        block->ApplyCSVField(column, value);
      }
    }
    // Without a cmd column the range keeps its defaults (start 0, count 1, function 3).
    if (hasCmd) {
      // Applied in this order, and each setter keeps EndReg = StartReg + Count - 1, so count wins:
      // start 100, end 109, count 20 ends as 100 to 119.
      block->SetStartReg(start);
      block->SetEndReg(end);
      block->SetCount(count);
    }
  } catch (const std::exception& e) {
    AError = true;
    MessageString(BlockRefusedText(name, e.what()));
    return;
  }
  FReadBlocks->Add(std::move(block));
}

void TModbusDevice::FinishImport() {
  // After the base import, blocks are replanned before block tags are processed, so the tags see
  // the final blocks.
  TImportCSVDevice::FinishImport();
  PrepareBlocks();
  ProcessBlocksTags();
}

std::unique_ptr<TTag> TModbusDevice::ImportTag(const std::vector<std::string>& AHeader,
                                               const std::vector<std::string>& AFields, const std::string& ASection,
                                               bool& AError) {
  // Such a row is refused with the first field in the message; that field exists since the row has
  // more fields than the header.
  if (AFields.size() > AHeader.size()) {
    AError = true;
    MessageString(fmt::format("{} \"{}\"", TooManyFieldsText(AFields.size(), AHeader.size()), AFields.front()));
    return nullptr;
  }
  return TImportCSVDevice::ImportTag(AHeader, AFields, ASection, AError);
}

// Accepts a tag only after the base check, a supported Modbus data type and no range error; tags
// of other types pass after the base check.
bool TModbusDevice::CheckImportedTag(TTag* ATag) {
  if (!TImportCSVDevice::CheckImportedTag(ATag)) return false;
  const auto* tag = dynamic_cast<const TModbusRegister*>(ATag);
  if (!tag) return true;
  if (!IsModbusPointType(tag->GetvType())) {
    MessageString(fmt::format("Тип данных {} не поддерживается тегом Modbus \"{}\"", tag->GetvType(), tag->Name()));
    return false;
  }
  // The loader's own rule, at the read and at a split write address.
  if (const std::optional<TModbusRangeError> error = tag->RangeError()) {
    MessageString(fmt::format("Тег \"{}\": {}", tag->Name(), error->Text));
    return false;
  }
  return true;
}

void RegisterModbusDeviceKind() {
  // Makes dtModbus devices through the factory, so each is built by MakeDevice.
  RegisterDeviceKind(dtModbus, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TModbusDevice>(); });
}

}  // namespace zorvu
