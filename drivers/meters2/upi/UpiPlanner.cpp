/*
 * Handles the UPI tag's copying and its CSV and XML forms, tracks what each request block carries,
 * and packs value tags into blocks. Each planner filters the tags it is given and groups them:
 * current values by meter, counters by command, tariff and period index over runs of channels. It
 * sizes each block to fit the concentrator's reply length, adds the tags, and only then calls
 * Start on every block. Start gives each tag its DataIndex, the tag's slot in the block's reply,
 * and gives the block the smallest periods of its tags. So every tag must be added before Start
 * runs.
 */
#include "drivers/meters2/upi/UpiPlanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "drivers/meters2/upi/UpiUspd.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"

namespace zorvu {

namespace {

// CSV text goes through a Value conversion to boolean, so the accepted spellings are whatever that
// conversion accepts.
bool CsvBoolText(const std::string& AValue) { return VarAsType(Value(AValue), varBoolean).AsBoolean(); }
long long CsvInt(const std::string& AValue) { return Value(AValue).AsInt64(); }

// Keeps only the four command numbers listed here; any other number loaded from settings becomes
// upi::fnSinceReset, so a stored tag always ends up with one of these five commands.
uint16_t KnownCommand(long long ACommand) {
  return ACommand == 64 || ACommand == 66 || ACommand == 128 || ACommand == 133 ? static_cast<uint16_t>(ACommand)
                                                                                : uint16_t{upi::fnSinceReset};
}

}  // namespace

// ---------------------------------------------------------------- tag

TUPITag::TUPITag() {
  SetvType(varSingle);
  SetAccessType(atRead);
}

// The tag's name comes from the channel name with every '.' replaced by '_'. The kind of value
// follows the channel's CurrentValues flag: true gives vtCurrent, false gives vtCounter.
void TUPITag::BindParam(const TUpiChannel& AChannel) {
  std::string name = AChannel.Name();
  std::replace(name.begin(), name.end(), '.', '_');
  SetName(name);
  ParamIndex = AChannel.ParamIndex;
  ChannelNumber = AChannel.Number;
  DeviceNumber = AChannel.DeviceNumber;
  Command = AChannel.Command;
  Tariff = AChannel.Tariff;
  VauleType = AChannel.CurrentValues ? vtCurrent : vtCounter;
}

// Access is forced back to read after the base copy. If the source is not a TUPITag, only the base
// fields are copied and the UPI numbers keep their current values.
void TUPITag::Assign(const TTag& ASource) {
  TSimpleTag::Assign(ASource);
  SetAccessType(atRead);
  const auto* source = dynamic_cast<const TUPITag*>(&ASource);
  if (!source) return;
  DeviceNumber = source->DeviceNumber;
  ChannelNumber = source->ChannelNumber;
  ParamIndex = source->ParamIndex;
  Command = source->Command;
  VauleType = source->VauleType;
  Tariff = source->Tariff;
}

std::unique_ptr<TTag> TUPITag::CloneSelf() const {
  auto tag = std::make_unique<TUPITag>();
  tag->Assign(*this);
  return tag;
}

// The field order matches GetTagsCSVHeader: name, group, desc, period, rperiod, updchanges,
// channum, devnum, tarrif, index, cmd. An empty group is written as an empty string.
std::string TUPITag::MakeCSVTagFields() const {
  return MakeString(Name()) + ";" + MakeString(Group() ? Group()->FullName() : std::string()) + ";" +
         MakeString(Description()) + ";" + MakeString(GetPeriod(0)) + ";" + MakeString(GetPeriod(1)) + ";" +
         MakeString(UpdateWithoutChanges()) + ";" + MakeString(ChannelNumber) + ";" + MakeString(DeviceNumber) + ";" +
         MakeString(Tariff) + ";" + MakeString(ParamIndex) + ";" + MakeString(Command);
}

bool TUPITag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  // Read-only whatever the file says.
  if (AName == "access") return false;
  // The base class gets the first chance at each field. Only the names it leaves unhandled reach
  // the UPI fields below, and an unknown name returns false.
  if (TSimpleTag::ApplyCSVField(AName, AValue, AGroups)) return true;
  if (AName == "period") SetPeriod(0, static_cast<uint32_t>(CsvInt(AValue)));
  else if (AName == "rperiod") SetPeriod(1, static_cast<uint32_t>(CsvInt(AValue)));
  else if (AName == "updchanges") SetUpdateWithoutChanges(CsvBoolText(AValue));
  else if (AName == "channum") ChannelNumber = static_cast<uint16_t>(CsvInt(AValue));
  else if (AName == "devnum") DeviceNumber = static_cast<uint16_t>(CsvInt(AValue));
  else if (AName == "tarrif") Tariff = static_cast<uint8_t>(CsvInt(AValue));
  else if (AName == "index") ParamIndex = static_cast<int>(CsvInt(AValue));
  else if (AName == "cmd") Command = static_cast<uint16_t>(CsvInt(AValue));
  else return false;
  return true;
}

void TUPITag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  // The XML attribute names ("chnum", "pindex", "valtype") differ from the CSV names ("channum",
  // "index"), so both sets must be kept in step with LoadSettings and ApplyCSVField.
  ANode.AppendNumber("chnum", Value(ChannelNumber));
  ANode.AppendNumber("devnum", Value(DeviceNumber));
  ANode.AppendNumber("pindex", Value(static_cast<int32_t>(ParamIndex)));
  ANode.AppendNumber("valtype", Value(static_cast<uint8_t>(VauleType)));
  ANode.AppendNumber("tariff", Value(Tariff));
  ANode.AppendNumber("cmd", Value(Command));
}

void TUPITag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  SetAccessType(atRead);
  // Missing attributes give channel 1, device 1, period index 0 and tariff 0. A "valtype" other
  // than 1 reads as a current value.
  ChannelNumber = GetXmlAttribute<uint16_t>(ANode, "chnum", 1);
  DeviceNumber = GetXmlAttribute<uint16_t>(ANode, "devnum", 1);
  ParamIndex = GetXmlAttribute<int32_t>(ANode, "pindex", 0);
  Command = KnownCommand(GetXmlAttribute<long long>(ANode, "cmd", upi::fnSinceReset));
  VauleType = GetXmlAttribute<uint8_t>(ANode, "valtype", 0) == 1 ? vtCounter : vtCurrent;
  Tariff = GetXmlAttribute<uint8_t>(ANode, "tariff", 0);
}

// ---------------------------------------------------------------- blocks

upi::TBytes TUPIBlock::MakeRequest(uint8_t AAddress, bool ARepeat) {
  return upi::MakeRequest(AAddress, FFunc, FillData(), FControlCode, ARepeat);
}

upi::TResponse TUPIBlock::CheckPacket(const upi::TBytes& AReply, uint8_t AAddress) {
  upi::TResponse response = upi::CheckPacket(AReply, AAddress, FFunc, FControlCode);
  // A missing or short reply leaves the block's quality to the failure handling.
  if (AReply.size() >= upi::MinReplyLength) SetQuality(response.Quality);
  // A reply marked NoRetry moves the try counter straight to TryCount().
  if (response.NoRetry) SetTryCounter(TryCount());
  return response;
}

// Period 0 and period 1 are each the smallest of the tags' values for that period. With no tags,
// both stay at the uint32 maximum.
void TReadDataBlock::Start() {
  TUPIBlock::Start();
  for (int channel = 0; channel < 2; ++channel) {
    uint32_t period = std::numeric_limits<uint32_t>::max();
    for (int i = 0; i < Tags().Count(); ++i) period = std::min(period, Tags().GetItem(i)->GetPeriod(channel));
    SetPeriod(channel, period);
  }
}

void TCurrentValuesBlock::AddTag(TTag* ATag) {
  TReadDataBlock::AddTag(ATag);
  const unsigned n = static_cast<TUPITag*>(ATag)->ChannelNumber;
  // Parameters outside 1..64 add no bit, so they are never requested. A parameter already in the
  // mask is not counted again, so several tags can share one value slot.
  if (n == 0 || n > 64) return;
  const uint64_t bit = uint64_t{1} << (n - 1);
  if (FBitMask & bit) return;
  FBitMask |= bit;
  ++FParamsCount;
}

void TCurrentValuesBlock::Start() {
  TReadDataBlock::Start();
  for (int i = 0; i < Tags().Count(); ++i) {
    auto* tag = static_cast<TUPITag*>(Tags().GetItem(i));
    const unsigned n = tag->ChannelNumber;
    // DataIndex is the number of mask bits below the tag's own bit, which is the tag's position
    // among the requested values. Example: with parameters 2, 5 and 9 set, a tag on parameter 9
    // sees bits 1 and 4 below it and gets DataIndex 2.
    const uint64_t below = n >= 1 && n <= 64 ? FBitMask & ((uint64_t{1} << (n - 1)) - 1) : 0;
    tag->DataIndex = std::popcount(below);
  }
}

// Until Start recomputes them from the tags, both periods are the unsigned maximum.
TCounterFromStartValuesBlock::TCounterFromStartValuesBlock(uint16_t AFunction, uint16_t AChan, uint8_t ATariff)
    : TReadDataBlock(AFunction), FChan(AChan), FTariff(ATariff) {
  SetPeriod(0, std::numeric_limits<uint32_t>::max());
  SetPeriod(1, std::numeric_limits<uint32_t>::max());
}

void TCounterFromStartValuesBlock::AddTag(TTag* ATag) {
  TReadDataBlock::AddTag(ATag);
  // The block covers channels FChan through FChan + ChanCount - 1, so any gap between tag channels
  // is still requested. Example: FChan 3 with tags on channels 3 and 6 gives ChanCount 4.
  const auto span = static_cast<uint16_t>(static_cast<TUPITag*>(ATag)->ChannelNumber - FChan + 1);
  FChanCount = std::max(FChanCount, span);
}

void TCounterFromStartValuesBlock::Start() {
  TReadDataBlock::Start();
  for (int i = 0; i < Tags().Count(); ++i) {
    auto* tag = static_cast<TUPITag*>(Tags().GetItem(i));
    // The slot is the tag's distance from the block's first channel. The planner sorts the tags,
    // so no tag's channel is below FChan.
    tag->DataIndex = static_cast<uint16_t>(tag->ChannelNumber - FChan);
  }
}

// ---------------------------------------------------------------- planning

TUpiPlan PlanCurrentValues(const std::vector<TUPITag*>& ATags, uint16_t AReplyLength) {
  TUpiPlan plan;
  std::vector<TUPITag*> tags;
  for (TUPITag* tag : ATags) {
    if (tag->VauleType != TUPITag::vtCurrent) continue;
    // Only parameters 1..64 fit the 64-bit mask; tags outside that range are logged and skipped.
    if (tag->ChannelNumber == 0 || tag->ChannelNumber > 64) {
      plan.Log.push_back(fmt::format("Тег \"{}\": номер параметра {} вне диапазона 1..64, тег не опрашивается",
                                     tag->Name(), tag->ChannelNumber));
      continue;
    }
    tags.push_back(tag);
  }
  if (tags.empty()) return plan;
  // The check for a reply length under 20 must stand beside max == 0. Below 16 the uint16
  // subtraction wraps around: for example 10 - 16 becomes 65530, and 65530 / 4 gives a huge max. A
  // length of 56 gives (56 - 16) / 4 = 10 parameters per block.
  const auto max = static_cast<uint16_t>(static_cast<uint16_t>(AReplyLength - 16) / 4);
  if (AReplyLength < 20 || max == 0) {
    plan.Log.push_back(fmt::format("Длина ответа УСПД {} байт не вмещает ни одного значения, блоки не созданы",
                                   AReplyLength));
    return plan;
  }
  // Meter numbers in the order of their first tag.
  std::vector<uint16_t> devices;
  for (TUPITag* tag : tags)
    if (std::find(devices.begin(), devices.end(), tag->DeviceNumber) == devices.end())
      devices.push_back(tag->DeviceNumber);
  // Each meter gets its own run of blocks. A block is closed once it holds max distinct
  // parameters, and the moved-from pointer is then null, so the next tag opens a new block.
  for (uint16_t device : devices) {
    std::unique_ptr<TCurrentValuesBlock> open;
    for (TUPITag* tag : tags) {
      if (tag->DeviceNumber != device) continue;
      if (!open) open = std::make_unique<TCurrentValuesBlock>(device);
      open->AddTag(tag);
      if (open->ParamsCount() >= max) plan.Blocks.push_back(std::move(open));
    }
    if (open) plan.Blocks.push_back(std::move(open));
  }
  for (auto& block : plan.Blocks) block->Start();
  return plan;
}

TUpiPlan PlanCounters(const std::vector<TUPITag*>& ATags, uint16_t AReplyLength, bool ASinceReset) {
  TUpiPlan plan;
  std::vector<TUPITag*> tags;
  for (TUPITag* tag : ATags)
    if (tag->VauleType == TUPITag::vtCounter && (tag->Command == upi::fnSinceReset) == ASinceReset)
      tags.push_back(tag);
  // A stable sort by channel keeps the list order among equal channels. It also makes each new
  // block start at the lowest channel not yet placed.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const TUPITag* a, const TUPITag* b) { return a->ChannelNumber < b->ChannelNumber; });
  if (tags.empty()) return plan;
  const uint16_t data = static_cast<uint16_t>(AReplyLength - 16);
  // Each channel takes 10 bytes of data for the since-reset command and 4 for the others. Example:
  // a length of 56 leaves 40 bytes, which is 4 since-reset channels or 10 other channels per
  // block.
  const auto fit = static_cast<uint16_t>(data / (ASinceReset ? 10 : 4));
  if (AReplyLength < 20 || fit == 0) {
    plan.Log.push_back(fmt::format("Длина ответа УСПД {} байт не вмещает ни одного значения, блоки не созданы",
                                   AReplyLength));
    return plan;
  }
  for (TUPITag* tag : tags) {
    TCounterFromStartValuesBlock* target = nullptr;
    for (auto& block : plan.Blocks) {
      auto* b = static_cast<TCounterFromStartValuesBlock*>(block.get());
      // A tag joins a block only with the same command and tariff, and for non-since-reset
      // commands the same period index. Those blocks are all TCounterValuesBlock, so the cast
      // holds.
      const bool sameGroup = b->Func() == tag->Command && b->Tariff() == tag->Tariff &&
                             (ASinceReset || static_cast<TCounterValuesBlock*>(b)->DataIndex() ==
                                                 static_cast<uint16_t>(tag->ParamIndex));
      // The offset is unsigned, so a channel below the block's start would wrap to a large value
      // and fail the check. Example with fit 4: channels 1, 2 and 5 give one block at channel 1
      // holding 1 and 2; channel 5 has offset 4 and opens a new block.
      const auto offset = static_cast<uint16_t>(tag->ChannelNumber - b->Chan());
      if (sameGroup && offset < fit) {
        target = b;
        break;
      }
    }
    if (!target) {
      std::unique_ptr<TCounterFromStartValuesBlock> block;
      if (ASinceReset)
        block = std::make_unique<TCounterFromStartValuesBlock>(tag->Command, tag->ChannelNumber, tag->Tariff);
      else
        block = std::make_unique<TCounterValuesBlock>(tag->Command, tag->ChannelNumber,
                                                      static_cast<uint16_t>(tag->ParamIndex), tag->Tariff);
      target = block.get();
      plan.Blocks.push_back(std::move(block));
    }
    target->AddTag(tag);
  }
  for (auto& block : plan.Blocks) block->Start();
  return plan;
}

}  // namespace zorvu
