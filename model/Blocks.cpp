/*
 * Implements the poll block's settings, schedule state and write payload, and the list that holds
 * blocks. Every setter that moves when a block is due calls ScheduleChanged, which bumps the
 * counter shared with the watching list. Every list edit bumps that same counter through Changed,
 * so a reader that compares the counter can tell when due times must be worked out again. Settings
 * come from XML (LoadSettings), CSV rows (ApplyCSVField) or another block (Assign), and Start then
 * resets the runtime state from them. A list either owns its blocks or is only a view over another
 * list's blocks.
 */
#include "model/Blocks.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "foundation/AuxilClasses.h"
#include "foundation/Clock.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/Value.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {

// A block built in code keeps a try delay of 0; one loaded without "trydelay" gets this.
constexpr uint32_t kLoadedTryDelay = 10;  // a block read from the configuration

// A period, try count or delay of a CSV row, in the range the loader reads it; the text names the column.
uint32_t CsvUInt(const std::string& AColumn, const std::string& AValue) {
  // "5000" passes; "-1" fails the range and "abc" fails the parse, and both raise with the column
  // named.
  int64_t v = 0;
  if (!TryStrToInt64(AValue, v) || !BLOCK_STORED_RANGE.Contains(v))
    throw EConvertError(fmt::format("Недопустимое значение \"{}\" в столбце \"{}\", допустимо от {} до {}", AValue,
                                    AColumn, BLOCK_STORED_RANGE.Min, BLOCK_STORED_RANGE.Max));
  return static_cast<uint32_t>(v);
}

bool CsvBool(const std::string& AValue) { return VarAsType(Value(AValue), varBoolean).AsBoolean(); }


}  // namespace

TBlock::TBlock() : FTags(std::make_unique<TTagsList>(false)) {}

TBlock::~TBlock() = default;

void TBlock::Assign(const TBlock& ASource) {
  FName = ASource.FName;
  // Read through the virtual GetPeriod, so a derived source's own periods are copied, not only its
  // stored fields.
  FPeriod = {ASource.GetPeriod(0), ASource.GetPeriod(1)};
  FEnableConfig = ASource.FEnableConfig;
  FTryCount = ASource.FTryCount;
  FTryDelay = ASource.FTryDelay;
  FEnableOPC = ASource.FEnableOPC;
  ScheduleChanged();
}

uint32_t TBlock::GetPeriod(int AIndex) const { return AIndex >= 0 && AIndex <= 1 ? FPeriod[AIndex] : 0; }

void TBlock::SetPeriod(int AIndex, uint32_t AValue) {
  // The counter is bumped even when the index is out of range and nothing changed.
  if (AIndex >= 0 && AIndex <= 1) FPeriod[AIndex] = AValue;
  ScheduleChanged();
}

void TBlock::Start() {
  // A last poll time of 0 makes the due time the period itself, already past for any later tick,
  // so the block is due at once.
  FLastPollTime = 0;
  FFail = false;
  FQuality = QualityUncertain;
  FTryCounter = 0;
  // Taken from the configured switch, so an enable changed at runtime in an earlier run does not
  // carry over.
  SetEnable(FEnableConfig);
  CheckPollOnce();
  ScheduleChanged();
}

void TBlock::CheckPollOnce() {
  FPolledOnce = false;
  FPollOnce = false;
  ScheduleChanged();
  // A block with no tags is never poll-once; with tags it is poll-once only when every tag is.
  if (FTags->Count() == 0) return;
  for (int i = 0; i < FTags->Count(); ++i)
    if (!FTags->GetItem(i)->PollOnce()) return;
  FPollOnce = true;
}

void TBlock::AddTag(TTag* ATag) { FTags->Add(ATag); }

void TBlock::EnableImmediateRun() {
  SetEnable(true);
  FPolledOnce = false;
  FLastPollTime = 0;
  FFail = false;
  ScheduleChanged();
}

int64_t TBlock::GetExecuteTime(int AIndex) const {
  // Not due when the index is bad, the block is disabled, or it has already been polled once.
  if (AIndex < 0 || AIndex > 1 || !GetEnable() || FPolledOnce) return BLOCK_NEVER_DUE;
  // Last poll at 10000 with a period of 1000 is due at 11000; after a failure with a try delay of
  // 10 it is due at 10010.
  return FLastPollTime + (FFail ? FTryDelay : GetPeriod(AIndex));
}

void TBlock::SetFailedState(uint16_t AQuality) {
  FQuality = AQuality;
  // The retry delay is measured from the failure, and the try counter starts over.
  FLastPollTime = TickNow();
  FPolledOnce = false;
  FFail = true;
  FTryCounter = 0;
  ScheduleChanged();
}

void TBlock::SetNullToAllTags() {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetValue(Value::Null());
}

void TBlock::SetWriteBuff(const uint8_t* AData, uint32_t ASize) {
  // Set 8 bytes, then 4: the buffer stays 8 long and the size becomes 4; growing discards the old
  // bytes.
  if (ASize > FWriteBuff.size()) FWriteBuff.assign(ASize, 0);
  if (ASize > 0 && AData) std::memcpy(FWriteBuff.data(), AData, ASize);
  FWriteBuffSize = ASize;
}

void TBlock::GetWriteBuff(uint8_t* ADest, uint32_t ASize) const {
  // Never more than the payload holds, whatever the caller asks for.
  uint32_t size = ASize < FWriteBuffSize ? ASize : FWriteBuffSize;
  if (size > 0 && ADest) std::memcpy(ADest, FWriteBuff.data(), size);
}

// Null only until a payload has first grown the buffer.
const uint8_t* TBlock::GetWriteBuffPointer() const { return FWriteBuff.empty() ? nullptr : FWriteBuff.data(); }

void TBlock::SaveSettings(INode& ANode) const {
  ANode.AppendString("name", FName);
  ANode.AppendNumber("period", Value(GetPeriod(0)));
  ANode.AppendNumber("rperiod", Value(GetPeriod(1)));
  ANode.AppendNumber("enable", Value(FEnableConfig));
  ANode.AppendNumber("trycount", Value(FTryCount));
  ANode.AppendNumber("trydelay", Value(FTryDelay));
  ANode.AppendBool("enableopc", FEnableOPC);
}

void TBlock::LoadSettings(const pugi::xml_node& ANode) {
  FName = GetXmlAttribute(ANode, "name", "");
  FPeriod[0] = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "period", 1000, BLOCK_STORED_RANGE));
  FPeriod[1] = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "rperiod", 1000, BLOCK_STORED_RANGE));
  FEnableConfig = GetXmlAttribute<bool>(ANode, "enable", true);
  FTryCount = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "trycount", 3, BLOCK_STORED_RANGE));
  FTryDelay = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "trydelay", kLoadedTryDelay, BLOCK_STORED_RANGE));
  FEnableOPC = GetXmlAttribute<bool>(ANode, "enableopc", false);
  ScheduleChanged();
}

std::string TBlock::MakeCSVExportString() const {
  // Columns in the order of BLOCKS_CSV_HEADER.
  return MakeString(FName) + ";" + MakeString(GetPeriod(0)) + ";" + MakeString(GetPeriod(1)) + ";" +
         MakeString(FEnableConfig) + ";" + MakeString(FTryCount) + ";" + MakeString(FTryDelay) + ";" +
         MakeString(FEnableOPC);
}

void TBlock::ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues) {
  for (size_t i = 0; i < AFields.size(); ++i) {
    // Values past the field list are ignored; the result of ApplyCSVField is dropped, so unknown
    // columns are skipped.
    if (i >= AValues.size()) ListIndexError(static_cast<int>(i));
    ApplyCSVField(AFields[i], AValues[i]);
  }
}

bool TBlock::ApplyCSVField(const std::string& AName, const std::string& AValue) {
  if (AName == "name")
    FName = AValue;
  else if (AName == "period")
    FPeriod[0] = CsvUInt(AName, AValue);
  else if (AName == "rperiod")
    FPeriod[1] = CsvUInt(AName, AValue);
  else if (AName == "enable")
    FEnableConfig = CsvBool(AValue);
  else if (AName == "trycount")
    FTryCount = CsvUInt(AName, AValue);
  else if (AName == "trydelay")
    FTryDelay = CsvUInt(AName, AValue);
  else if (AName == "enableopc")
    FEnableOPC = CsvBool(AValue);
  else
    return false;
  // Bumped only when a known column was applied.
  ScheduleChanged();
  return true;
}

TBlocksList::TBlocksList(bool AOwnObjects) : FBlocks(AOwnObjects) {}

TBlocksList::~TBlocksList() = default;

int TBlocksList::Add(TBlock* ABlock) {
  // With "Блок №1" and "Блок №3" in the list, an unnamed block gets "Блок №2".
  if (ABlock->Name().empty()) {
    for (int number = 1;; ++number) {
      std::string name = BLOCK_NAME_PREFIX + std::to_string(number);
      if (FindBlockByName(name) < 0) {
        ABlock->SetName(name);
        break;
      }
    }
  }
  Changed();
  return FBlocks.Add(ABlock);
}

int TBlocksList::Add(std::unique_ptr<TBlock> ABlock) {
  // Raising before release lets the unique_ptr free the block.
  if (!FBlocks.OwnsObjects()) throw std::logic_error("TBlocksList: a non-owning list cannot take ownership");
  return Add(ABlock.release());
}

void TBlocksList::Insert(int AIndex, TBlock* ABlock) {
  FBlocks.Insert(AIndex, ABlock);
  Changed();
}
void TBlocksList::Delete(int AIndex) {
  FBlocks.Delete(AIndex);
  Changed();
}
void TBlocksList::Remove(TBlock* ABlock) {
  // A block not in the list leaves the counter unbumped.
  if (FBlocks.IndexOf(ABlock) < 0) return;
  FBlocks.Remove(ABlock);
  Changed();
}
TBlock* TBlocksList::Extract(TBlock* ABlock) {
  TBlock* block = FBlocks.Extract(ABlock);
  Changed();
  return block;
}
void TBlocksList::Clear() {
  FBlocks.Clear();
  Changed();
}
int TBlocksList::IndexOf(const TBlock* ABlock) const { return FBlocks.IndexOf(ABlock); }
TBlock* TBlocksList::GetItem(int AIndex) const { return FBlocks.Get(AIndex); }

int TBlocksList::FindBlockByName(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (FBlocks.Get(i)->Name() == AName) return i;
  return -1;
}

void TBlocksList::FillList(const TBlocksList& AOther) {
  // Two owning lists would free the same blocks twice: only a view is filled.
  if (OwnObjects() && AOther.OwnObjects())
    throw std::logic_error("TBlocksList::FillList: both lists own their blocks");
  // A copy, since Add grows the very vector being walked when both are one list.
  const std::vector<TBlock*> blocks = AOther.FBlocks.Items();  // AOther may be this list
  for (TBlock* block : blocks)
    if (!block->Temporary()) Add(block);
}

}  // namespace zorvu
