// TTelevacDevice, TCC10Device and TMX4ADevice: tables, requests, answers and decoding.
#include "drivers/equipment/televac/TelevacDevice.h"

#include <fmt/format.h>

#include "drivers/equipment/televac/TelevacCodec.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

constexpr const char* kGroup = "Состояние";

// One row per parameter; rows sharing a mode are answered by one request and so share one block,
// and Offset picks the flag character only for modes 5 and 7.
constexpr TTelevacRow kCC10Rows[] = {
    {"Давление", '1', 0, 5, "Давление"},
    {"Ошибка", '2', 0, 11, "Ошибка измерения"},
    {"SP1", '5', 0, 11, "Состояние SP1"},
    {"SP2", '5', 1, 11, "Состояние SP2"},
    {"SP3", '5', 2, 11, "Состояние SP3"},
    {"ВысНапр", '5', 3, 11, "Состояние высокого напряжения"},
    {"Программирование", '6', 0, 11, "Режим программирования"},
    {"Erro", '7', 0, 11, "Ошибка Erro"},
    {"AdEr", '7', 1, 11, "Ошибка AdEr"},
    {"CALE", '7', 2, 11, "Ошибка CALE"},
    {"EE_Erro", '7', 3, 11, "Ошибка EE_Erro"},
    {"Модель", '8', 0, 8, "Модель прибора"},
    {"Версия", '9', 0, 8, "Версия ПО"},
};

// Modes 1, 8 and 9 only, so this model gets three blocks.
constexpr TTelevacRow kMX4ARows[] = {
    {"Давление", '1', 0, 5, "Давление"},
    {"Модель", '8', 0, 8, "Модель прибора"},
    {"Версия", '9', 0, 8, "Версия ПО"},
};

// Every tag of the block gets the same value, for modes whose answer carries one value for the
// whole block.
void SetBlockValue(TBlock* ABlock, const Value& AValue) {
  for (int i = 0; i < ABlock->Tags().Count(); ++i) ABlock->Tags().GetItem(i)->SetValue(AValue);
}

}  // namespace

// An empty description falls back to the parameter's name.
TTelevacParam::TTelevacParam(const TTelevacRow& ARow)
    : TParam(ARow.Name, kGroup, *ARow.Description ? ARow.Description : ARow.Name, ARow.Type, 0, true, false),
      FMode(ARow.Mode),
      FOffset(ARow.Offset) {}

std::unique_ptr<TTag> TTelevacTag::CloneSelf() const {
  auto tag = std::make_unique<TTelevacTag>();
  tag->Assign(*this);
  return tag;
}

// ---------------------------------------------------------------- settings

void TTelevacDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  // A silent block fails alone; the gauge's other blocks keep their turn.
  FAllBloksCommFail = true;
  // Gauge address 1 until settings or the ID tag say otherwise.
  FID = 1;
}

void TTelevacDevice::CreateParams() {
  TParamsDevice::CreateParams();
  // Blocks are rebuilt from the row table each time, so both lists are cleared before any
  // parameter is attached.
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  for (const TTelevacRow& row : Rows()) {
    TParam* param = AddParam(std::make_unique<TTelevacParam>(row));
    TTelevacBlock* block = nullptr;
    // Linear search for a block already made for this mode: the CC-10 table's 13 rows yield 7
    // blocks, for modes 1, 2, 5, 6, 7, 8 and 9.
    for (int i = 0; i < FReadBlocks->Count() && !block; ++i) {
      auto* known = static_cast<TTelevacBlock*>(FReadBlocks->GetItem(i));
      if (known->Mode == row.Mode) block = known;
    }
    if (!block) {
      auto made = std::make_unique<TTelevacBlock>();
      made->Mode = row.Mode;
      // The block is named after its mode character, for example "Режим 5".
      made->SetName(std::string("Режим ") + static_cast<char>(row.Mode));
      block = made.get();
      FReadBlocks->Add(std::move(made));
    }
    param->SetReadBlock(block);
  }
}

Value TTelevacDevice::GetIDTagValue() const {
  // A non-null, non-empty ID tag value wins over the stored FID.
  if (FIDTag) {
    const Value id = FIDTag->GetValue();
    if (!id.IsNull() && !id.IsEmpty()) return id;
  }
  return Value(FID);
}

uint8_t TTelevacDevice::Address() const {
  try {
    // An ID value that cannot be read as an integer falls back to FID; the integer is cut to its
    // low byte.
    return static_cast<uint8_t>(GetIDTagValue().AsInt64());
  } catch (const std::exception&) {
    return FID;
  }
}

void TTelevacDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  // Only FID is added here, and only when the source is a Televac device.
  if (const auto* source = dynamic_cast<const TTelevacDevice*>(&ASource)) FID = source->FID;
}

void TTelevacDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // The id attribute is read with 1 as its default and 0..255 as its bounds.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
}

void TTelevacDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(static_cast<int32_t>(FID)));
}

// ---------------------------------------------------------------- exchange

void TTelevacDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TTelevacBlock*>(ABlock);
  // Blocks of other types send nothing; the address is looked up on each send, so a changed ID tag
  // takes effect with the next request.
  if (!block) return;
  const std::vector<uint8_t> request = televac::MakeRequest(GetStartByte(), Address(), block->Mode);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(request.size()), AChannelIndex, request.data());
}

uint16_t TTelevacDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  // An empty reply fails as communication before any framing is tried.
  if (AAnswer.empty()) return QualityCommFailure;
  const televac::TChecked checked = televac::CheckAnswer(AAnswer, GetStartByte(), Address());
  // Framing failures go to the message log with the quality CheckAnswer chose: comm failure, or
  // device failure for another address.
  if (checked.Quality != QualityGood) {
    MessageString(checked.Error);
    return checked.Quality;
  }
  // Byte 2 tells data ('S') from error ('N'), whose code is in byte 6; any other value marks the
  // block out of service.
  switch (checked.Answer[2]) {
    case 'N': ErrorString(televac::ErrorAnswerText(checked.Answer[6])); return QualityDeviceFailure;
    case 'S':
      try {
        return DecodeDataAnswer(ABlock, checked.Answer);
      } catch (const std::exception&) {
        SetBlockValue(ABlock, Value::Null());
        return QualityGood;
      }
    default: return QualityOutOfService;
  }
}

uint16_t TTelevacDevice::DecodeDataAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  const auto* block = dynamic_cast<TTelevacBlock*>(ABlock);
  // A block that is not a Televac block falls to the default branch as mode 0.
  switch (block ? block->Mode : 0) {
    case '1': SetBlockValue(ABlock, Value(televac::DecodePressure(AAnswer))); return QualityGood;
    case '2':
    // Modes 2 and 6 carry a single flag in byte 6.
    case '6': SetBlockValue(ABlock, Value(AAnswer[6] == '1')); return QualityGood;
    case '5':
    case '7':
      // Each tag reads the flag at its own parameter's offset, so the SP3 row (offset 2) reads
      // byte 5; a tag with no Televac parameter gets null.
      for (int i = 0; i < ABlock->Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TParamTag*>(ABlock->Tags().GetItem(i));
        const auto* param = tag ? dynamic_cast<const TTelevacParam*>(tag->Param()) : nullptr;
        const std::optional<bool> flag = param ? televac::DecodeFlag(AAnswer, param->Offset()) : std::nullopt;
        ABlock->Tags().GetItem(i)->SetValue(flag ? Value(*flag) : Value::Null());
      }
      return QualityGood;
    case '8':
    case '9': SetBlockValue(ABlock, Value(televac::DecodeText(AAnswer))); return QualityGood;
    // An unknown mode leaves the tags null and marks the block out of service.
    default: SetBlockValue(ABlock, Value::Null()); return QualityOutOfService;
  }
}

TBlock* TTelevacDevice::GetTestBlock() {
  // No test block without a channel at index 1; otherwise the first enabled read block is used.
  if (!GetChannel(1)) return nullptr;
  for (int i = 0; i < FReadBlocks->Count(); ++i)
    if (FReadBlocks->GetItem(i)->GetEnable()) return FReadBlocks->GetItem(i);
  return nullptr;
}

bool TTelevacDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  // The test answer passes on framing and address alone; its data and error flag are not examined.
  return televac::CheckAnswer(FCheckTask->GetRecBuff(), GetStartByte(), Address()).Quality == QualityGood;
}

// ---------------------------------------------------------------- models

void TCC10Device::InitDefaults() {
  TTelevacDevice::InitDefaults();
  FDeviceType = dtCC10;
}

std::unique_ptr<TDevice> TCC10Device::CloneSelf() const {
  auto device = MakeDevice<TCC10Device>();
  device->Assign(*this);
  return device;
}

// The full thirteen-row table.
std::span<const TTelevacRow> TCC10Device::Rows() const { return kCC10Rows; }
uint8_t TCC10Device::GetStartByte() const { return televac::kStartCC10; }

void TMX4ADevice::InitDefaults() {
  TTelevacDevice::InitDefaults();
  FDeviceType = dtMX4A;
}

std::unique_ptr<TDevice> TMX4ADevice::CloneSelf() const {
  auto device = MakeDevice<TMX4ADevice>();
  device->Assign(*this);
  return device;
}

std::span<const TTelevacRow> TMX4ADevice::Rows() const { return kMX4ARows; }
// MX4A answers start with 0x2A, the '*' character.
uint8_t TMX4ADevice::GetStartByte() const { return televac::kStartMX4A; }

}  // namespace zorvu
