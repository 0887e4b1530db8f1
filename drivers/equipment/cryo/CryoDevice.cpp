// TCryoDevice and TCryoPump: the table, requests, decoders and writes.
#include "drivers/equipment/cryo/CryoDevice.h"

#include <fmt/format.h>

#include <stdexcept>

#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

using cryo::TDecoder;

// These group names are shared by the rows. kStatus also names the single status read block.
constexpr const char* kCommon = "Общие параметры";
constexpr const char* kStatus = "Статусы и управление";
constexpr const char* kSetpoints = "Уставки";
// Reported by Decode when a reply of the wrong shape comes from a decoder that has no message of
// its own.
constexpr const char* kBadPacket = "Некорректный пакет c информацией";

// Index is the status-word position for the "]C?" rows and 0 for all others. Type is handed to
// TParam as its type code.
struct TCryoRow {
  const char* Group;
  const char* Name;
  const char* Command;
  uint16_t Type;
  bool ReadOnly;
  int32_t Index;
  TDecoder Decoder;
  const char* Description;
};

// Row order is the order in which parameters and read blocks are created. All "]C?" rows share one
// read block, and each row that is not read-only gets its own write block. WriteText accepts a
// status row only for the indexes 2..5, 20, 21 and 27.
constexpr TCryoRow kRows[] = {
    {kCommon, "Version", "@", 8, true, 0, TDecoder::Version, "Cryopump software version"},
    {kCommon, "T1", "J", 5, true, 0, TDecoder::Temperature, "T1 temperature monitor [K]"},
    {kCommon, "T2", "K", 5, true, 0, TDecoder::Temperature, "T2 temperature monitor [K]"},
    {kCommon, "Press", "L", 5, true, 0, TDecoder::Temperature, "Pressure monitor [mTorr]"},
    {kCommon, "Freq", "MF", 5, true, 0, TDecoder::MotorFrequency, "Cryopump motor frequency [Hz]"},
    {kCommon, "OperHours", "Y?", 19, true, 0, TDecoder::OperatingHours, "Elapsed operating hours [Hr]"},
    {kCommon, "RegCycles", "Z?", 18, true, 0, TDecoder::RegenerationCycles, "Regeneration complete cycles"},
    {kCommon, "ElapsedTimeFull", "a", 18, true, 0, TDecoder::RegenerationCycles,
     "Elapsed time after Full Regeneration [Hr]"},
    {kCommon, "ElapsedTimeFast", "a2", 18, true, 0, TDecoder::RegenerationCycles,
     "Elapsed time after Fast Regeneration [Hr]"},
    {kStatus, "Regeneration", "]C?", 11, true, 0, TDecoder::Status, "Regeneration status"},
    {kStatus, "PressSensor", "]C?", 11, false, 2, TDecoder::Status, "Pressure sensor status"},
    {kStatus, "PurgeValve", "]C?", 11, false, 3, TDecoder::Status, "Purge valve status"},
    {kStatus, "RoughValve", "]C?", 11, false, 4, TDecoder::Status, "Rough valve status"},
    {kStatus, "CryopumpMotor", "]C?", 11, false, 5, TDecoder::Status, "Cryopump motor status"},
    {kStatus, "WarmUpFull", "]C?", 11, true, 1, TDecoder::Status, "Warm up full regeneration state"},
    {kStatus, "ExtendN2Full", "]C?", 11, true, 7, TDecoder::Status, "Extend N2 purge full regeneration state"},
    {kStatus, "WaitRoughValve", "]C?", 11, true, 9, TDecoder::Status, "Wait for Rough valve open"},
    {kStatus, "ROR", "]C?", 11, true, 11, TDecoder::Status, "ROR (Rate of rise)"},
    {kStatus, "CoolDownFull", "]C?", 11, true, 13, TDecoder::Status, "Cool down full regeneration state"},
    {kStatus, "RegComplete", "]C?", 11, true, 15, TDecoder::Status, "Regeneration complete"},
    {kStatus, "RepurgeFull", "]C?", 11, true, 18, TDecoder::Status, "Repurge full regeneration state"},
    {kStatus, "DuringRoughFull", "]C?", 11, true, 19, TDecoder::Status, "During roughing full regeneration state"},
    {kStatus, "RegAborted", "]C?", 11, false, 21, TDecoder::Status, "Regeneration aborted"},
    {kStatus, "WaitReg", "]C?", 11, true, 22, TDecoder::Status, "Wait Regeneration re-start"},
    {kStatus, "DetectPowerFailure", "]C?", 11, true, 23, TDecoder::Status, "Detect Power failure"},
    {kStatus, "RecoverPowerFailure", "]C?", 11, true, 24, TDecoder::Status, "Recover Power failure"},
    {kStatus, "DelayStart", "]C?", 11, true, 25, TDecoder::Status, "Delay Start"},
    {kStatus, "ZeroAdjust", "]C?", 11, true, 26, TDecoder::Status, "Zero adjust of pressure sensor"},
    {kStatus, "RegStartFull", "]C?", 11, false, 27, TDecoder::Status, "Regeneration start full regeneration state"},
    {kStatus, "RegStartFast", "]C?", 11, false, 20, TDecoder::Status, "Regeneration start fast regeneration state"},
    {kStatus, "DuringRoughFast", "]C?", 11, true, 32, TDecoder::Status, "During roughing full regeneration state"},
    {kStatus, "CoolDownFast", "]C?", 11, true, 34, TDecoder::Status, "Cool down fast regeneration state"},
    {kStatus, "RepurgeFast", "]C?", 11, true, 36, TDecoder::Status, "Repurge fast regeneration state"},
    {kStatus, "WarmUpFast", "]C?", 11, true, 43, TDecoder::Status, "Warm up fast regeneration state"},
    {kSetpoints, "T1control", "H?", 19, false, 0, TDecoder::ParamControl, "T1 control temperature, [K]"},
    {kSetpoints, "T2target", "I?", 19, false, 0, TDecoder::ParamControl, "T2 target temperature, [K]"},
    {kSetpoints, "RegRestartDelay", "P0?", 18, false, 0, TDecoder::ParamControl, "Regeneration restart delay time, [min]"},
    {kSetpoints, "ExtPurgeTime", "P1?", 18, false, 0, TDecoder::ParamControl, "Extended purge time, [min]"},
    {kSetpoints, "RepurgeCycles", "P2?", 17, false, 0, TDecoder::ParamControl, "Repurge cycles"},
    {kSetpoints, "RoughBasePress", "P3?", 17, false, 0, TDecoder::ParamControl, "Rough base pressure, [mTorr]"},
    {kSetpoints, "RateRise", "P4?", 17, false, 0, TDecoder::ParamControl, "Rate of rise, [mTorr/min]"},
    {kSetpoints, "PowerRecTemp", "P6?", 17, false, 0, TDecoder::ParamControl, "Power fail recover temp, [K]"},
    {kSetpoints, "RepurgeTime", "PG?", 18, false, 0, TDecoder::ParamControl, "Repurge time, [min]"},
    {kSetpoints, "RegStartDelay", "j?", 18, false, 0, TDecoder::ParamControl, "Regeneration Start Delay time, [min]"},
    {kSetpoints, "LastROR", "n", 17, true, 0, TDecoder::ParamControl, "Read Last ROR Value, [mTorr/min]"},
    {kSetpoints, "RValveInterlock", "PA?", 11, false, 0, TDecoder::InterlockControl, "Rough valve interlock"},
    {kSetpoints, "PowerFailRecAct", "i?", 17, false, 0, TDecoder::InterlockControl, "Power Fail Recovery action"},
};

// Every tag in the block receives the same value.
void SetBlockValue(TBlock& ABlock, const Value& AValue) {
  for (int i = 0; i < ABlock.Tags().Count(); ++i) ABlock.Tags().GetItem(i)->SetValue(AValue);
}

template <class T>
uint16_t Store(TBlock& ABlock, const std::optional<T>& AValue) {
  // For a reply of the wrong shape, the tags are left untouched and DeviceFailure is returned.
  if (!AValue) return QualityDeviceFailure;
  SetBlockValue(ABlock, Value(*AValue));
  return QualityGood;
}

}  // namespace

TCryoParam::TCryoParam(std::string AName, std::string AGroupName, std::string ADescription, std::string ACommand,
                       bool AReadOnly, uint16_t AType, int32_t AIndex)
    : TParam(std::move(AName), std::move(AGroupName), std::move(ADescription), AType, AIndex, AReadOnly, false),
      FCommand(std::move(ACommand)) {}

// The copy takes its settings through Assign.
std::unique_ptr<TTag> TCryoTag::CloneSelf() const {
  auto tag = std::make_unique<TCryoTag>();
  tag->Assign(*this);
  return tag;
}

// ---------------------------------------------------------------- TCryoDevice

void TCryoDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS |
                 ADD_EMPTY_GROUP;
  // Address 1 until LoadSettings or Assign changes it.
  FID = 1;
}

void TCryoDevice::Assign(const TDevice& ASource) {
  TParamsDevice::Assign(ASource);
  // The address is copied only from another TCryoDevice. Any other source leaves FID as it was.
  if (const auto* source = dynamic_cast<const TCryoDevice*>(&ASource)) FID = source->FID;
}

void TCryoDevice::LoadSettings(const pugi::xml_node& ANode) {
  TParamsDevice::LoadSettings(ANode);
  // The "id" attribute, read with default 1 and the bounds 0 and 255.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255));
}

void TCryoDevice::SaveSettings(INode& ANode) const {
  TParamsDevice::SaveSettings(ANode);
  // Written as int32 so it is saved as a plain number.
  ANode.AppendNumber("id", Value(static_cast<int32_t>(FID)));
}

void TCryoDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  if (!ABlock || ABlock->Tags().IsEmpty()) return;
  // The first tag's parameter chooses the command. All tags of a block share one command,
  // including the status block, whose tags all use "]C?".
  const auto* tag = dynamic_cast<TParamTag*>(ABlock->Tags().GetItem(0));
  const auto* param = tag ? dynamic_cast<const TCryoParam*>(tag->Param()) : nullptr;
  if (!param) return;
  // Example: ID 5 reading T1 sends "P05" + "J", framed as "$P05J", checksum, CR.
  const std::vector<uint8_t> frame = cryo::MakeFrame(GetAddressPrefix() + param->Command());
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data());
}

uint16_t TCryoDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  const cryo::TReply reply = cryo::ParseReply(AAnswer);
  // On a framing, checksum or 'E' failure, the message is logged and the tags keep their old
  // values.
  if (reply.Quality != QualityGood) {
    MessageString(reply.Error);
    return reply.Quality;
  }
  auto* block = dynamic_cast<TCryoBlock*>(ABlock);
  // Only TCryoBlock carries a decoder. Any other block is answered OutOfService.
  if (!block) return QualityOutOfService;
  try {
    return Decode(*block, reply.Text);
  } catch (const std::exception&) {
    SetBlockValue(*block, Value::Null());
    return QualityGood;
  }
}

uint16_t TCryoDevice::Decode(TCryoBlock& ABlock, const std::string& AText) {
  // The simple decoders leave through the break, so a wrong shape ends at the kBadPacket report
  // below.
  uint16_t quality = QualityDeviceFailure;
  switch (ABlock.CmdFunction) {
    case TDecoder::Version: quality = Store(ABlock, cryo::DecodeVersion(AText)); break;
    case TDecoder::Temperature: quality = Store(ABlock, cryo::DecodeTemperature(AText)); break;
    case TDecoder::MotorFrequency: quality = Store(ABlock, cryo::DecodeMotorFrequency(AText)); break;
    case TDecoder::OperatingHours: quality = Store(ABlock, cryo::DecodeOperatingHours(AText)); break;
    case TDecoder::RegenerationCycles: quality = Store(ABlock, cryo::DecodeRegenerationCycles(AText)); break;
    case TDecoder::ParamControl:
    case TDecoder::InterlockControl: {
      // Both decoders report the bad shape with the block's name and return directly, skipping the
      // kBadPacket report.
      const auto value = ABlock.CmdFunction == TDecoder::ParamControl ? cryo::DecodeParamControl(AText)
                                                                       : cryo::DecodeInterlockControl(AText);
      if (!value) {
        ErrorString(fmt::format("{}: некорректный пакет c информацией", ABlock.Name()));
        return QualityDeviceFailure;
      }
      SetBlockValue(ABlock, Value(*value));
      return QualityGood;
    }
    case TDecoder::Status: {
      const auto status = cryo::DecodeStatus(AText);
      // A status text that is not 9 characters or does not start with 'A' breaks to the kBadPacket
      // report with DeviceFailure.
      if (!status) break;
      for (int i = 0; i < ABlock.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TParamTag*>(ABlock.Tags().GetItem(i));
        const std::optional<bool> flag =
            tag && tag->Param() ? cryo::StatusFlag(*status, static_cast<unsigned>(tag->Param()->Index())) : std::nullopt;
        ABlock.Tags().GetItem(i)->SetValue(flag ? Value(*flag) : Value::Null());
      }
      return QualityGood;
    }
    case TDecoder::Write: {
      // Any one-character reply text counts as an accepted write.
      if (AText.size() != 1) {
        ErrorString(fmt::format("{}: некорректный пакет c информацией", ABlock.Name()));
        return QualityDeviceFailure;
      }
      for (int i = 0; i < ABlock.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TParamTag*>(ABlock.Tags().GetItem(i));
        if (!tag) continue;
        // The written tag takes its write value as its current value. The other tags make their
        // parameter's read block due at once by zeroing its poll time.
        if (tag->AccessType() == atWrite) {
          tag->SetValue(tag->GetWriteValue());
        } else if (tag->Param() && tag->Param()->ReadBlock()) {
          tag->Param()->ReadBlock()->SetLastPollTime(0);  // read the new state back at once
        }
      }
      return QualityGood;
    }
  }
  if (quality != QualityGood) ErrorString(kBadPacket);
  return quality;
}

bool TCryoDevice::CheckTestAnswer(int) {
  // The test passes only if FCheckTask exists and its received buffer parses with Good quality.
  // The index is ignored.
  return FCheckTask && cryo::ParseReply(FCheckTask->GetRecBuff()).Quality == QualityGood;
}

// ---------------------------------------------------------------- TCryoPump

void TCryoPump::InitDefaults() {
  TCryoDevice::InitDefaults();
  FDeviceType = dtCryoPump;
}

// The ID is zero-padded to two digits: 7 gives "P07", and 123 gives "P123".
std::string TCryoPump::GetAddressPrefix() const { return fmt::format("P{:02}", ID()); }

std::unique_ptr<TDevice> TCryoPump::CloneSelf() const {
  auto device = MakeDevice<TCryoPump>();
  device->Assign(*this);
  return device;
}

void TCryoPump::CreateParams() {
  TParamsDevice::CreateParams();
  // Blocks left by the base call or by an earlier call are cleared, so the table's blocks are not
  // added twice.
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  TCryoBlock* status = nullptr;
  for (const TCryoRow& row : kRows) {
    TParam* param = AddParam(
        std::make_unique<TCryoParam>(row.Name, row.Group, row.Description, row.Command, row.ReadOnly, row.Type, row.Index));
    // The first status row creates the shared block, named kStatus, and later status rows reuse
    // it. Every other row gets its own read block named after the row.
    TCryoBlock* read = row.Decoder == TDecoder::Status ? status : nullptr;
    if (!read) {
      auto block = std::make_unique<TCryoBlock>();
      block->CmdFunction = row.Decoder;
      block->SetName(row.Decoder == TDecoder::Status ? kStatus : row.Name);
      read = block.get();
      FReadBlocks->Add(std::move(block));
      if (row.Decoder == TDecoder::Status) status = read;
    }
    param->SetReadBlock(read);
    // Read-only rows get no write block.
    if (row.ReadOnly) continue;
    auto write = std::make_unique<TCryoBlock>();
    write->CmdFunction = TDecoder::Write;
    write->SetName(row.Name);
    write->SetWriteable(true);
    // Write blocks are disabled, so they are not polled. Their frame is built only when a write is
    // made, by GetTagWriteBlock.
    write->SetEnable(false);
    param->SetWriteBlock(write.get());
    FWriteBlocks->Add(std::move(write));
  }
}

std::string TCryoPump::WriteText(const TCryoParam& AParam, const Value& AValue) const {
  std::string text = GetAddressPrefix();
  char code = 0;
  const std::string& command = AParam.Command();
  // A status parameter is written with a one-letter command chosen by its index.
  if (command == "]C?") {
    switch (AParam.Index()) {
      case 2: code = 'B'; break;
      case 3: code = 'E'; break;
      case 4: code = 'D'; break;
      case 5: code = 'A'; break;
      case 20:
      case 21:
      case 27: code = 'N'; break;
      // Any other status index, such as Regeneration at 0, raises runtime_error. GetTagWriteBlock
      // reports that error together with the tag's name.
      default: throw std::runtime_error(fmt::format("Параметр \"{}\" не поддерживает запись", AParam.Name()));
    }
    text += code;
  } else {
    // A trailing '?' of the read command is dropped ("P3?" becomes "P3"). The command's first
    // character selects the value format below.
    text += command.back() == '?' ? command.substr(0, command.size() - 1) : command;
    code = command.front();
  }
  switch (code) {
    case 'A':
    case 'B':
    case 'D':
    // Example: ID 1 writing true to PurgeValve (code 'E') gives "P01E1".
    case 'E': text += AValue.AsBoolean() ? "1" : "0"; break;
    case 'N':
      // A regeneration command is given by writing true; false starts or aborts nothing.
      if (!AValue.AsBoolean())
        throw std::runtime_error(fmt::format("Команда \"{}\" подаётся только записью значения true", AParam.Name()));
      // Index 20 gives "2", 27 gives "1" and 21 gives "0". Example: ID 1 writing true to
      // RegStartFull gives "P01N1".
      text += AParam.Index() == 20 ? "2" : AParam.Index() == 27 ? "1" : "0";
      break;
    case 'i': {
      const int64_t value = AValue.AsInt64();
      // Only 0, 1 and 2 are accepted. A 3 raises TValueRefused, and its message is reported
      // unchanged.
      if (value < 0 || value > 2)
        throw TValueRefused(fmt::format("Неверный код команды \"Power Fail Recovery\": {}", value));
      text += std::to_string(value);
      break;
    }
    default:
      // Example: ID 1 writing 15 to T1control ("H?") gives "P01H15".
      if (AParam.vType() == varBoolean)
        text += AValue.AsBoolean() ? "1" : "0";
      else
        text += std::to_string(AValue.AsInt64());
      break;
  }
  return text;
}

TBlock* TCryoPump::GetTagWriteBlock(TParamTag* ATag) {
  TBlock* block = TParamsDevice::GetTagWriteBlock(ATag);
  // Without a base write block, no frame is built.
  if (!block) return nullptr;
  const auto* param = dynamic_cast<const TCryoParam*>(ATag->Param());
  if (!param) return nullptr;
  try {
    const std::vector<uint8_t> frame = cryo::MakeFrame(WriteText(*param, ATag->GetWriteValue()));
    // The frame stays in the block's write buffer until SendWriteRequest sends it.
    block->SetWriteBuff(frame.data(), static_cast<uint32_t>(frame.size()));
    return block;
  } catch (const TValueRefused& e) {
    // A refused value is reported with its own message, and no write is made.
    ErrorString(e.what());
    return nullptr;
  } catch (const std::exception& e) {
    // Any other failure is reported with the tag's full name, and no write is made.
    ErrorString(fmt::format("Ошибка при формировании команды записи для тега \"{}\": {}", ATag->FullName(), e.what()));
    return nullptr;
  }
}

void TCryoPump::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  // Sends the buffer that GetTagWriteBlock stored, without changing it.
  SendBlockBuffer(ATask, ABlock, AChannelIndex);
}

}  // namespace zorvu
