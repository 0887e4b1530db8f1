// TSNMPDevice, TSNMPTag and TSNMPBlock: blocks, requests, reply judging and decoding.
#include "drivers/equipment/snmp/SnmpDevice.h"

#include <fmt/format.h>

#include <charconv>

#include "drivers/equipment/snmp/SnmpCodec.h"
#include "foundation/Clock.h"
#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"

namespace zorvu {

namespace {


// These are the types whose write text must be a decimal number.
bool IsNumericType(uint8_t AType) {
  switch (AType) {
    case ASN1_INT:
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS:
    case ASN1_COUNTER64: return true;
    default: return false;
  }
}

bool IsDecimal(const std::string& AText, bool ASigned) {
  // A leading '-' is allowed only for signed types. An empty text and "-" alone fail; "-5" passes
  // only when signed.
  size_t start = ASigned && !AText.empty() && AText[0] == '-' ? 1 : 0;
  if (start >= AText.size()) return false;
  for (size_t i = start; i < AText.size(); ++i)
    if (AText[i] < '0' || AText[i] > '9') return false;
  return true;
}

// The binding value of a write, or nullopt with the reason when the tag's value cannot be
// sent as its type.
std::optional<std::string> EncodeWrite(const TSNMPTag& ATag, const Value& AValue, std::string& AError) {
  // Types other than OCTET STRING are sent as the ANSI text of the value. Only numeric types are
  // checked, so object ids and addresses pass as given.
  if (ATag.ASNType() != ASN1_OCTSTR) {
    std::string text = Utf8ToAnsi(AValue.AsString());
    if (IsNumericType(ATag.ASNType()) && !IsDecimal(text, ATag.ASNType() == ASN1_INT)) {
      AError = "значение не является числом";
      return std::nullopt;
    }
    return text;
  }
  // DecodeHexText has no case here, so its tags go to the default branch and are refused with the
  // unsupported-method message.
  switch (ATag.DecodeIndex()) {
    case snmp::DecodeText: return Utf8ToAnsi(AValue.AsString());
    case snmp::DecodeDateTime: return snmp::EncodeDateAndTime(AValue);
    case snmp::DecodeOctets:
      // The octets are written in the form they are read in: hexadecimal text.
      if (auto octets = snmp::ParseHex(AValue.AsString())) return octets;
      AError = "ожидается шестнадцатеричный текст";
      return std::nullopt;
    default:
      AError = fmt::format("способ кодирования {} не поддерживается", ATag.DecodeIndex());
      return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------- tag

TSNMPTag::TSNMPTag() {
  SetName("sysDescr");
  SetDescription("Описание объекта");
  SetAccessType(atRead);
  SetvType(varOleStr);
}

void TSNMPTag::Assign(const TTag& ASource) {
  TTag::Assign(ASource);
  // The SNMP fields are copied only from another TSNMPTag. Any other source copies just the base
  // tag fields.
  if (const auto* source = dynamic_cast<const TSNMPTag*>(&ASource)) {
    FOID = source->FOID;
    FASNType = source->FASNType;
    FDecodeIndex = source->FDecodeIndex;
  }
}

std::string TSNMPTag::GetPropertyText(const std::string& AName) {
  if (AName == "OID") return FOID;
  return TTag::GetPropertyText(AName);
}

std::unique_ptr<TTag> TSNMPTag::CloneSelf() const {
  auto tag = std::make_unique<TSNMPTag>();
  tag->Assign(*this);
  return tag;
}

void TSNMPTag::SetValue(const Value& AValue) {
  try {
    // A value that the base tag cannot take does not throw out of the decode. The tag is marked as
    // a sensor failure instead.
    TTag::SetValue(AValue);
  } catch (const std::exception&) {
    SetQuality(QualitySensorFailure);
  }
}

std::string TSNMPTag::GetvTypeString() const {
  return fmt::format("{} ({})", snmp::AsnTypeName(FASNType), TTag::GetvTypeString());
}

void TSNMPTag::SaveSettings(INode& ANode) const {
  TTag::SaveSettings(ANode);
  ANode.AppendString("oid", FOID);
  ANode.AppendNumber("asntype", Value(static_cast<int32_t>(FASNType)));
  ANode.AppendNumber("decodeindex", Value(static_cast<int32_t>(FDecodeIndex)));
}

void TSNMPTag::LoadSettings(const pugi::xml_node& ANode) {
  TTag::LoadSettings(ANode);
  FOID = GetXmlAttribute(ANode, "oid", "");
  // A missing "asntype" reads as ASN1_INT. Both numbers are clamped to 0..255 before the narrowing
  // cast.
  FASNType = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "asntype", ASN1_INT, 0, 255));
  FDecodeIndex = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "decodeindex", 0, 0, 255));
}

// ---------------------------------------------------------------- block

TSNMPTag* TSNMPBlock::GetTagByOID(const std::string& AOID) const {
  // This returns the first tag with an equal OID. A tag that is not a TSNMPTag never matches, and
  // nullptr comes back when nothing matches.
  for (int i = 0; i < Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TSNMPTag*>(Tags().GetItem(i));
    if (tag && tag->OID() == AOID) return tag;
  }
  return nullptr;
}

void TSNMPBlock::Prepare(const std::function<void(TSNMPTag*, const std::string&)>& ARefused) {
  // Query is rebuilt from scratch from the block's tags. i advances only when a tag stays, because
  // Delete moves the next tag into slot i. parsed is only used to validate the OID.
  Query.Clear();
  std::vector<uint32_t> parsed;
  for (int i = 0; i < Tags().Count();) {
    auto* tag = dynamic_cast<TSNMPTag*>(Tags().GetItem(i));
    std::string error;
    std::optional<std::string> value;
    if (!tag || !ParseSNMPOid(tag->OID(), parsed)) {
      error = "неверный OID";
    } else if (!Writeable()) {
      // A read binding carries an empty ASN1_NULL value. The same OID twice in one block is asked
      // once.
      if (!Query.MIBByOID(tag->OID())) Query.MIBAdd(tag->OID(), "", ASN1_NULL);
      ++i;
      continue;
    } else {
      // An exception from GetWriteValue or from encoding becomes the refusal reason, not an error
      // for the whole block.
      try {
        value = EncodeWrite(*tag, tag->GetWriteValue(), error);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (value) {
      Query.MIBAdd(tag->OID(), *value, tag->ASNType());
      ++i;
      continue;
    }
    // A tag that cannot go into the request leaves the block; the others are sent.
    if (ARefused && tag) ARefused(tag, error);
    // A refused write tag leaves the block, and so does an entry that is not a TSNMPTag. A read
    // tag with a bad OID stays in the block with no binding.
    if (Writeable() || !tag) {
      Tags().Delete(i);
    } else {
      ++i;  // a read tag stays: with no binding in the reply it reads 16
    }
  }
}

// ---------------------------------------------------------------- settings

TSNMPDevice::TSNMPDevice() {
  SetTryDefaults({.Count = 3, .NewDelay = 1000, .LoadedDelay = SIMPLE_POLL_LOADED_TRY_DELAY});
}

void TSNMPDevice::InitDefaults() {
  TSimplePollDevice::InitDefaults();
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS | ADD_EMPTY_GROUP;
  FDeviceType = dtSNMP;
  // FAllTagsBad picks the rule UpdateConnectedState uses.
  FAllTagsBad = true;
  FMaxBlockSize = 10;
}

void TSNMPDevice::Assign(const TDevice& ASource) {
  TSimplePollDevice::Assign(ASource);
  if (const auto* source = dynamic_cast<const TSNMPDevice*>(&ASource)) FMaxBlockSize = source->FMaxBlockSize;
}

std::unique_ptr<TDevice> TSNMPDevice::CloneSelf() const {
  auto device = MakeDevice<TSNMPDevice>();
  device->Assign(*this);
  return device;
}

void TSNMPDevice::LoadSettings(const pugi::xml_node& ANode) {
  TSimplePollDevice::LoadSettings(ANode);
  // "paramscount" defaults to 10 and is clamped to SNMP_PACKET_SIZE_RANGE.
  FMaxBlockSize = static_cast<int>(GetXmlIntAttribute(ANode, "paramscount", 10, SNMP_PACKET_SIZE_RANGE));
}

void TSNMPDevice::SaveSettings(INode& ANode) const {
  TSimplePollDevice::SaveSettings(ANode);
  ANode.AppendNumber("paramscount", Value(static_cast<int32_t>(FMaxBlockSize)));
}

// ---------------------------------------------------------------- blocks

std::unique_ptr<TSNMPBlock> TSNMPDevice::NewBlock(bool AWriteable) const {
  // Each block takes the device's current try count and try delay.
  auto block = std::make_unique<TSNMPBlock>();
  block->SetWriteable(AWriteable);
  block->SetEnableConfig(false);
  block->SetTryCount(FTryCount);
  block->SetTryDelay(FTryDelay);
  return block;
}

void TSNMPDevice::PrepareBlock(TSNMPBlock* ABlock) {
  // In a write block a refused tag gets E_FAIL as its write result. Blocks of both kinds log the
  // tag, its OID and the reason.
  ABlock->Prepare([this, ABlock](TSNMPTag* ATag, const std::string& AError) {
    if (ABlock->Writeable()) SetWriteResult(ATag, E_FAIL);
    MessageString(fmt::format("Тег \"{}\" (OID \"{}\") не включён в запрос: {}", ATag->Name(), ATag->OID(), AError));
  });
}

// Consecutive readable tags with the same two periods share a block. A new block begins when the
// periods change or the open one reaches FMaxBlockSize. With a size of 10, 23 tags of equal
// periods give blocks of 10, 10 and 3. Each block is prepared as it is closed.
void TSNMPDevice::PrepareReadBlocks() {
  FReadBlocks->Clear();
  TSNMPBlock* open = nullptr;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (tag->AccessType() == atWrite) continue;
    if (open && (open->GetPeriod(0) != tag->GetPeriod(0) || open->GetPeriod(1) != tag->GetPeriod(1))) {
      PrepareBlock(open);
      open = nullptr;
    }
    if (!open) {
      auto block = NewBlock(false);
      block->SetPeriod(0, tag->GetPeriod(0));
      block->SetPeriod(1, tag->GetPeriod(1));
      open = block.get();
      FReadBlocks->Add(std::move(block));
    }
    open->AddTag(tag);
    if (open->Tags().Count() >= FMaxBlockSize) {
      PrepareBlock(open);
      open = nullptr;
    }
  }
  if (open) PrepareBlock(open);
}

void TSNMPDevice::StartBlocks() {
  // The test block is dropped and the read blocks are rebuilt before the base class starts polling
  // them.
  FAllBloksCommFail = FAllTagsBad;
  FCheckSnmpBlock.reset();
  PrepareReadBlocks();
  TSimplePollDevice::StartBlocks();
}

void TSNMPDevice::Stop() {
  TSimplePollDevice::Stop();
  FReadBlocks->Clear();
  FCheckSnmpBlock.reset();
}

void TSNMPDevice::ProcessEnableTag() {
  TSimplePollDevice::ProcessEnableTag();
  if (TagBool(FEnableTag)) return;
  // "Connected" follows the blocks, as after any other change of their qualities.
  ResetReadBlocks(QualityUncertain, false);
  UpdateBlockTags(nullptr);
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
}

bool TSNMPDevice::IsAnswerReady() {
  // The write of an exchange in flight at Enable off goes with the one-off blocks.
  const auto* block = FTask ? static_cast<const TBlock*>(FTask->Data()) : nullptr;
  // FTask's data is the block being exchanged. A finished write exchange counts as answered unless
  // the one-off blocks are being dropped.
  if (block && block->Writeable() && FTask->Finished() && !FDropTemporaryBlocks) return true;
  return TSimplePollDevice::IsAnswerReady();
}

void TSNMPDevice::ProcessWriteTasks() {
  TSimplePollDevice::ProcessWriteTasks();
  // The base class fills FWriteTags, and here they are split into one-off write blocks.
  if (!FWriteTags->IsEmpty()) PrepareWriteBlocks();
}

void TSNMPDevice::PrepareWriteBlocks() {
  // The tags are copied out before FWriteTags is cleared, so a new write that arrives later starts
  // a fresh list.
  std::vector<TTag*> tags;
  for (int i = 0; i < FWriteTags->Count(); ++i) tags.push_back(FWriteTags->GetItem(i));
  FWriteTags->Clear();
  std::unique_ptr<TSNMPBlock> open;
  // The block goes into FWriteBlocks before Prepare, so the list owns it while refusals are
  // reported. A block whose tags were all refused is removed again.
  auto close = [this, &open] {
    TSNMPBlock* block = open.get();
    FWriteBlocks->Add(std::move(open));
    PrepareBlock(block);
    if (block->Tags().IsEmpty()) FWriteBlocks->Remove(block);
  };
  // Each chunk of up to FMaxBlockSize tags becomes a temporary, enabled write block. For example,
  // 12 tags with a size of 10 give blocks of 10 and 2.
  for (TTag* tag : tags) {
    if (!open) {
      open = NewBlock(true);
      open->SetTemporary(true);
      open->SetEnable(true);
    }
    open->AddTag(tag);
    if (open->Tags().Count() >= FMaxBlockSize) close();
  }
  if (open) close();
}

// ---------------------------------------------------------------- exchange

void TSNMPDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TSNMPBlock*>(ABlock);
  if (!ATask || !block) return;
  static constexpr uint8_t kNoFrame = 0;
  // The reply is cleared and PDUType set to 0 so that ParseAnswer sees an exchange with no reply
  // as a communication failure. The buffer sent is empty.
  block->Reply.Clear();
  block->Reply.PDUType = 0;
  SendBuffer(ATask, ABlock, 0, AChannelIndex, &kNoFrame);
}

void TSNMPDevice::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  SendBlock(ATask, ABlock, AChannelIndex, false);
}

// The returned quality is that of the exchange; the block's own quality is set separately. A
// Report PDU or an empty reply still counts as a good exchange.
uint16_t TSNMPDevice::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>&) {
  auto* block = dynamic_cast<TSNMPBlock*>(ABlock);
  if (!block) return QualityCommFailure;
  const TSNMPRec& reply = block->Reply;
  if (reply.PDUType == 0) return QualityCommFailure;
  if (reply.ErrorStatus != 0) {
    const auto& mibs = block->Query.MIBs;
    // ErrorIndex is 1-based into the request's bindings, so with three bindings an index of 2
    // names mibs[1]. An index of 0 or one out of range logs an empty OID.
    const bool indexed = reply.ErrorIndex >= 1 && static_cast<size_t>(reply.ErrorIndex) <= mibs.size();
    MessageString(fmt::format("Агент SNMP вернул ошибку {}, OID = \"{}\"", reply.ErrorStatus,
                              indexed ? mibs[static_cast<size_t>(reply.ErrorIndex) - 1].OID : ""));
    return QualityCommFailure;
  }
  if (reply.PDUType == PDUReport) {
    if (reply.MIBs.empty())
      MessageString("SNMP report без OID");
    else
      MessageString(fmt::format("SNMP report: OID = \"{}\", counter = {}", reply.MIBs[0].OID, reply.MIBs[0].Value));
    ABlock->SetQuality(QualityDeviceFailure);
  } else if (reply.MIBs.empty()) {
    MessageString("Нет данных в ответе");
    ABlock->SetQuality(QualitySensorFailure);
  } else {
    ABlock->SetQuality(QualityGood);
  }
  return QualityGood;
}

void TSNMPDevice::AnswerAccepted(TBlock* ABlock) {
  IncCounter(FGoodTag);
  FLastPollTime = TickNow();
  SetChannelConnected(FCurrChannel, true);
  // A temporary write block is removed at the end, so the next block moves into the same index.
  // That is why FWriteIndex does not advance for it.
  if (ABlock->Writeable()) {
    SetBlockWriteResult(ABlock, S_OK);
    // A temporary block leaves the list below and the next one takes its place.
    if (!ABlock->Temporary()) ++FWriteIndex;
  } else {
    ++FBlockIndex;
  }
  ABlock->SetLastPollTime(TickNow());
  ABlock->SetTryCounter(0);
  ABlock->SetFail(false);
  ABlock->SetPolledOnce(ABlock->PollOnce());
  UpdateBlockTags(ABlock);
  // A temporary block is removed only after its tags are updated and its write result is given.
  if (ABlock->Temporary()) (ABlock->Writeable() ? FWriteBlocks : FReadBlocks)->Remove(ABlock);
}

void TSNMPDevice::DecodeTag(TSNMPTag* ATag, const TSNMPBlock& ABlock) {
  // Quality is set to Good first, and each failing branch overwrites it. A decode index not listed
  // returns with Good quality and the value unchanged.
  ATag->SetQuality(QualityGood);
  const TSNMPMib* mib = ABlock.Reply.MIBByOID(ATag->OID());
  if (!mib || mib->ValueType == ASN1_NOSUCHOBJECT || mib->ValueType == ASN1_NOSUCHINSTANCE) {
    ATag->SetQuality(QualitySensorFailure);
    return;
  }
  std::optional<Value> value;
  const std::string& raw = mib->Value;
  // When the agent's type differs from the configured one, the raw value is taken as text.
  if (mib->ValueType != ATag->ASNType()) {
    value = Value(AnsiToUtf8(raw));
  } else if (mib->ValueType == ASN1_OCTSTR) {
    switch (ATag->DecodeIndex()) {
      case snmp::DecodeText: value = Value(AnsiToUtf8(raw)); break;
      case snmp::DecodeHexText: value = Value(snmp::DecodeHex(raw)); break;
      case snmp::DecodeDateTime:
        value = snmp::DecodeDateAndTime(raw);
        if (!value) {
          ATag->SetQuality(QualitySensorFailure);
          return;
        }
        break;
      case snmp::DecodeOctets: value = snmp::DecodeBytes(raw); break;
      default: return;
    }
  } else if (mib->ValueType == ASN1_TIMETICKS) {
    switch (ATag->DecodeIndex()) {
      case snmp::DecodeTicksRaw: value = Value(raw); break;
      case snmp::DecodeTicksText:
        if (auto text = snmp::DecodeTimeTicks(raw)) {
          value = Value(*text);
        } else {
          ATag->SetQuality(QualitySensorFailure);
          return;
        }
        break;
      default: return;
    }
  } else if (mib->ValueType == ASN1_OPAQUE) {
    value = snmp::DecodeBytes(raw);
  } else {
    // The other types (numbers, object ids, addresses) are shown as the agent's text converted
    // from ANSI.
    value = Value(AnsiToUtf8(raw));
  }
  ATag->SetValue(*value);
}

void TSNMPDevice::UpdateBlockTags(TBlock* ABlock) {
  auto* block = dynamic_cast<TSNMPBlock*>(ABlock);
  // With no block given, each non-temporary read block copies its quality to its tags, and then
  // the state of every device tag is refreshed.
  if (!block) {
    for (int b = 0; b < FReadBlocks->Count(); ++b) {
      TBlock* each = FReadBlocks->GetItem(b);
      if (each->Temporary()) continue;
      for (int i = 0; i < each->Tags().Count(); ++i) each->Tags().GetItem(i)->SetQuality(each->Quality());
    }
    UpdateTagsState(nullptr);
    return;
  }
  // Tags are decoded only from a Good block; otherwise they take the block's quality.
  const bool decode = block->Quality() == QualityGood;
  bool anyGood = false;
  for (int i = 0; i < block->Tags().Count(); ++i) {
    TTag* tag = block->Tags().GetItem(i);
    auto* snmpTag = dynamic_cast<TSNMPTag*>(tag);
    if (decode && snmpTag) {
      try {
        DecodeTag(snmpTag, *block);
      } catch (const std::exception&) {
        tag->SetQuality(QualitySensorFailure);
      }
    } else {
      tag->SetQuality(block->Quality());
    }
    if (block->Temporary()) tag->SetPollFlag(true);
    if (IsGoodQuality(tag->GetQuality())) anyGood = true;
  }
  // A good read reply in which no tag decoded well marks the block as a sensor failure. PolledOnce
  // is cleared so that a once-read block is read again.
  if (decode && !block->Writeable() && !anyGood && !block->Tags().IsEmpty()) {
    block->SetQuality(QualitySensorFailure);
    block->SetPolledOnce(false);
  }
  UpdateTagsState(block);
}

void TSNMPDevice::UpdateTagsState(TBlock* ABlock) {
  // Fail values and change notifications are applied to the given block's tags, or to every device
  // tag when none is given.
  TTagsList& tags = ABlock ? ABlock->Tags() : *FTags;
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
  UpdateConnectedState();
}

// Temporary blocks and blocks already read once are skipped. With FAllTagsBad, qualities
// CommFailure and Good give connected. Without it, one bad communication failure gives
// disconnected. When no block counts, the result is !FAllTagsBad.
void TSNMPDevice::UpdateConnectedState() {
  // With "alltagsbad" one answering block is enough; without it one block that lost the
  // agent makes the device disconnected.
  bool connected = !FAllTagsBad;
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->Temporary() || block->PolledOnce()) continue;
    const uint16_t q = block->Quality();
    if (FAllTagsBad && IsGoodQuality(q)) {
      connected = true;
      break;
    }
    if (!FAllTagsBad && IsBadQuality(q) && IsCommFailure(q)) {
      connected = false;
      break;
    }
  }
  // Blocks read once are reset here: their quality becomes CommFailure, their poll time 0 and
  // PolledOnce false, so they are read again.
  if (!connected) {
    // The blocks read once are read again when the agent is back.
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (!block->PolledOnce()) continue;
      block->SetQuality(QualityCommFailure);
      block->SetLastPollTime(0);
      block->SetPolledOnce(false);
      for (int t = 0; t < block->Tags().Count(); ++t) {
        TTag* tag = block->Tags().GetItem(t);
        tag->SetQuality(QualityCommFailure);
        tag->SetFailValue();
        tag->UpdateOnChange();
      }
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(connected));
}

TBlock* TSNMPDevice::GetTestBlock() {
  FCheckSnmpBlock.reset();
  // A test block is made only when there are tags and channel 1 exists. Its periods are ten times
  // the longest tag period of each index; for example, 1000 gives 10000.
  if (FTags->IsEmpty() || !GetChannel(1)) return nullptr;
  auto block = NewBlock(false);
  for (int index = 0; index < 2; ++index) {
    uint32_t longest = 0;
    for (int i = 0; i < FTags->Count(); ++i) longest = std::max(longest, FTags->GetItem(i)->GetPeriod(index));
    block->SetPeriod(index, longest * 10);
  }
  // Only the first tag is asked. Prepare gets no callback here, so a refusal is not logged.
  block->AddTag(FTags->GetItem(0));
  block->Prepare();
  FCheckSnmpBlock = std::move(block);
  return FCheckSnmpBlock.get();
}

bool TSNMPDevice::CheckTestAnswer(int) {
  // The check passes only for a GetResponse PDU with at least one binding.
  return FCheckSnmpBlock && FCheckSnmpBlock->Reply.PDUType == PDUGetResponse && !FCheckSnmpBlock->Reply.MIBs.empty();
}

}  // namespace zorvu
