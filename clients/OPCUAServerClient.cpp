/*
 * Runs OPC UA client connections over the library returned by OpcUaClientLibrary. Start registers
 * the connection and each bound tag with the library and records them in two process-wide maps
 * keyed by library handle; the library's tag-update and write-result callbacks use these maps to
 * find their targets. Writes are grouped into one request per task and tracked by transaction id
 * in a per-connection map guarded by the operations lock. A write is finished either by the
 * write-result callback or by ExpireWrites after a deadline. Browsing asks the library for an XML
 * document of nodes and builds the item tree from it, with the prompt, certificate acceptance and
 * cancellation kept in process-wide or atomic state.
 */
#include "clients/OPCUAServerClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "clients/OPCUAClientDevice.h"
#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/FormatSettings.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/DevicesList.h"
#include "servers/opcua/OPCUA.h"

namespace zorvu {

namespace {

const char* const BrowseCaption = "Получение списка тегов";
const char* const NotBoundText = "Исключен из опроса, нет привязок к устройствам";

// Guarded by PromptLock. CurrentPrompt hands out a copy, so a callback can keep using a prompt
// after SetUaBrowsePrompt replaces it.
std::mutex PromptLock;
std::shared_ptr<IUaBrowsePrompt> Prompt;

std::shared_ptr<IUaBrowsePrompt> CurrentPrompt() {
  std::lock_guard<std::mutex> lock(PromptLock);
  return Prompt;
}

// Shared by every connection, so each browse request gets a distinct handle; the first handle is
// 1.
std::atomic<uint64_t> UABrowseCounter{0};
// Set by the untrusted-certificate callback and read by BrowseOnce to decide on one retry; reset
// at the end of every browse.
std::atomic<bool> UACertificateAccepted{false};

// The two top bits of an OPC UA status code give its severity, and binary 10 means Bad: 0x80000000
// >> 30 is 2, while 0 and 0x40000000 give 0 and 1.
bool IsBadStatus(uint32_t AStatus) { return (AStatus >> 30) == 2; }

// Compares equal-length texts byte by byte without case, so GUIDs that differ only in letter case
// match.
bool SameGuid(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void SetUaBrowsePrompt(std::shared_ptr<IUaBrowsePrompt> APrompt) {
  std::lock_guard<std::mutex> lock(PromptLock);
  Prompt = std::move(APrompt);
}

// Policies below spAuto map to a single bit, so policy 2 gives mask 4; spAuto and above map to
// UA_POLICY_AUTO.
uint32_t UaPolicyMask(uint8_t APolicy) { return APolicy < spAuto ? 1u << APolicy : UA_POLICY_AUTO; }

// Maps library item handles to tags for the tag-update callback; filled by AddDeviceItems and
// emptied when the client thread is destroyed.
std::map<uint64_t, TOPCUAClientTag*>& UAClientItems() {
  static std::map<uint64_t, TOPCUAClientTag*> items;
  return items;
}

// Maps library client handles to connections for the write-results callback; filled by Start.
std::map<uint64_t, TOPCUAServerClient*>& UAClientConnections() {
  static std::map<uint64_t, TOPCUAServerClient*> connections;
  return connections;
}

// ---------------------------------------------------------------- browse group

TUaNodeId TOPCUAItemsGroup::GetNodeId() const {
  // Any id type other than numeric is sent as a string id; a numeric ident is cut to 32 bits.
  if (FIdType != UA_NODEID_NUMERIC) return MakeStringNodeId(FIndex, VarToStr(FIdent));
  return MakeNumericNodeId(FIndex, static_cast<uint32_t>(FIdent.AsInt64()));
}

std::unique_ptr<TOPCUAItemsGroup> TOPCUAItemsGroup::LoadGroupNode(const pugi::xml_node& ANode, int AOneLevel) {
  // In a full browse (AOneLevel 0) a group element with no children is dropped; a one-level reply
  // keeps it so that it can be browsed later.
  if (AOneLevel == 0 && !ANode.first_child()) return nullptr;
  const std::string name = GetXmlAttribute(ANode, "name", "");
  if (name.empty()) return nullptr;
  uint16_t index = 0;
  uint64_t idType = 0;
  Value ident;
  if (!TOPCUAItem::GetNodeIdInfo(ANode, index, idType, ident)) return nullptr;
  auto group = std::make_unique<TOPCUAItemsGroup>(name, index, idType, std::move(ident));
  for (pugi::xml_node child : ANode.children("value"))
    if (auto item = TOPCUAItem::LoadValueNode(child)) group->AddItem(std::move(item));
  for (pugi::xml_node child : ANode.children("group")) {
    if (auto sub = LoadGroupNode(child, AOneLevel)) {
      // The group just added gets this group as its parent.
      TOPCUAItemsGroup* added = static_cast<TOPCUAItemsGroup*>(group->AddGroup(std::move(sub)));
      added->SetParentGroup(group.get());
    }
  }
  return group;
}

// ---------------------------------------------------------------- write operation

bool TOPCUAServerClient::TUAWriteOperation::AddTag(TOPCUAClientTag* ATag) {
  // Tags of another class arrive here null. A tag the library never accepted, or whose value type
  // has no UA write code, is refused so the caller can fail that tag alone.
  if (!ATag || ATag->Handle() == UA_INVALID_HANDLE || !UaWriteTypeCode(ATag->GetvType())) return false;
  // All accepted tags share one wait item, created on first use with both ids invalid. Tags are
  // keyed by item handle, so a repeated tag overwrites its own entry.
  if (WaitList().empty()) {
    auto item = std::make_unique<TWriteOperationItem>(this);
    item->SetTransactionID(UA_INVALID_HANDLE);
    item->SetCancelID(UA_INVALID_HANDLE);
    WaitList().push_back(std::move(item));
  }
  WaitList().front()->Tags()[ATag->Handle()] = ATag;
  return true;
}

bool TOPCUAServerClient::TUAWriteOperation::StartOperation(IOpcUaClient& ALibrary, uint64_t AClientHandle) {
  if (WaitList().empty()) return false;
  TOperationItem& item = *WaitList().front();
  TUaWriteRequest request;
  // Values go out in the tag map's order, which ProcessOnWriteComplete relies on to match the
  // statuses.
  for (const auto& [handle, clientTag] : item.Tags()) {
    auto* tag = static_cast<TOPCUAClientTag*>(clientTag);
    TItemValue value;
    value.Tag = handle;
    value.DataType = *UaWriteTypeCode(tag->GetvType());
    value.Value = tag->GetWriteValue();
    request.Values.push_back(std::move(value));
  }
  item.SetTransactionID(ALibrary.WriteValuesToServer(AClientHandle, request));
  // An invalid transaction id means the library did not accept the request.
  return item.TransactionID() != UA_INVALID_HANDLE;
}

uint64_t TOPCUAServerClient::TUAWriteOperation::Handle() const {
  auto& list = const_cast<TUAWriteOperation*>(this)->WaitList();
  // The transaction id keys the operation in FOperations; it is invalid when nothing is waiting.
  return list.empty() ? UA_INVALID_HANDLE : list.front()->TransactionID();
}

// ---------------------------------------------------------------- connection

TOPCUAServerClient::TOPCUAServerClient() { FType = opctUA; }

TOPCUAServerClient::~TOPCUAServerClient() = default;

void TOPCUAServerClient::Assign(const TUniqueObject& ASource) {
  TOPCServerClient::Assign(ASource);
  const auto* source = dynamic_cast<const TOPCUAServerClient*>(&ASource);
  if (!source) return;
  // Copies settings only; the library handle, tags and operations stay with this object.
  FTimeout = source->FTimeout;
  FSessionTimeout = source->FSessionTimeout;
  FCheckPeriod = source->FCheckPeriod;
  FReinitPeriod = source->FReinitPeriod;
  FMaxMonItemsPerRead = source->FMaxMonItemsPerRead;
  FMaxItemsPerRead = source->FMaxItemsPerRead;
  FSession = source->FSession;
  FSecurePolicy = source->FSecurePolicy;
  FSecurityMode = source->FSecurityMode;
  FUserName = source->FUserName;
  FPassword = source->FPassword;
  FUserToken = source->FUserToken;
  FCertificate = source->FCertificate;
  FPrivateKey = source->FPrivateKey;
}

std::unique_ptr<TUniqueObject> TOPCUAServerClient::CreateInstance() const {
  return std::make_unique<TOPCUAServerClient>();
}

ILogRecordPtr TOPCUAServerClient::CreateLogRecord(const std::string& AText) const {
  return std::make_shared<TOPCUALogRecord>(Name(), AText, 0);
}

bool TOPCUAServerClient::IsLogSaved() const { return AppSettings().SaveOpcUa.load(std::memory_order_relaxed); }

bool TOPCUAServerClient::GetConnected() const { return OpcUaClientLibrary().GetConnectedState(FHandle); }

void TOPCUAServerClient::SaveSettings(INode& ANode) const {
  TOPCServerClient::SaveSettings(ANode);
  ANode.AppendNumber("timeout", Value(FTimeout));
  ANode.AppendNumber("sesstimeout", Value(FSessionTimeout));
  ANode.AppendNumber("checkperiod", Value(FCheckPeriod));
  ANode.AppendNumber("initperiod", Value(FReinitPeriod));
  ANode.AppendNumber("maxmonitems", Value(FMaxMonItemsPerRead));
  ANode.AppendNumber("maxreaditems", Value(FMaxItemsPerRead));
  ANode.AppendString("session", FSession);
  ANode.AppendNumber("secpol", Value(static_cast<int32_t>(FSecurePolicy)));
  ANode.AppendNumber("secmode", Value(static_cast<int32_t>(FSecurityMode)));
  ANode.AppendNumber("utoken", Value(static_cast<int32_t>(FUserToken)));
  ANode.AppendString("user", FUserName);
  // Saved encrypted and decrypted again by LoadSettings, so the password held in memory is plain
  // text.
  ANode.AppendString("passw", EncryptPassword(FPassword));
  ANode.AppendString("cert", FCertificate);
  ANode.AppendString("key", FPrivateKey);
}

void TOPCUAServerClient::LoadSettings(const pugi::xml_node& ANode) {
  TOPCServerClient::LoadSettings(ANode);
  // Numeric settings missing from the node keep their current value, unlike the text settings,
  // which fall back to empty.
  auto number = [&ANode](const char* AKey, uint32_t ACurrent) {
    return static_cast<uint32_t>(GetXmlIntAttribute(ANode, AKey, ACurrent, 0, UINT32_MAX));
  };
  FTimeout = number("timeout", FTimeout);
  FSessionTimeout = number("sesstimeout", FSessionTimeout);
  FCheckPeriod = number("checkperiod", FCheckPeriod);
  FReinitPeriod = number("initperiod", FReinitPeriod);
  FMaxMonItemsPerRead = number("maxmonitems", FMaxMonItemsPerRead);
  FMaxItemsPerRead = number("maxreaditems", FMaxItemsPerRead);
  FSession = GetXmlAttribute(ANode, "session", "");
  FSecurePolicy = static_cast<TUASecurityPolicy>(GetXmlIntAttribute(ANode, "secpol", 0, 0, 255));
  FSecurityMode = static_cast<TSecurityMode>(GetXmlIntAttribute(ANode, "secmode", 0, 0, 255));
  FUserToken = static_cast<TUserToken>(GetXmlIntAttribute(ANode, "utoken", 0, 0, 255));
  FUserName = GetXmlAttribute(ANode, "user", "");
  FPassword = DecryptPassword(GetXmlAttribute(ANode, "passw", ""));
  FCertificate = GetXmlAttribute(ANode, "cert", "");
  FPrivateKey = GetXmlAttribute(ANode, "key", "");
  // Set after the base load, so a UA connection uses "." whatever the base read.
  SetDelimiter(".");
}

TUaClientParams TOPCUAServerClient::FillClientParams() const {
  TUaClientParams p;
  p.EndpointUrl = FUri;
  p.SessionName = FSession;
  p.UserName = FUserName;
  p.Password = FPassword;
  p.CertificateFile = FCertificate;
  p.PrivateKeyFile = FPrivateKey;
  p.ConnectionName = Name();
  p.ReinitPeriod = FReinitPeriod;
  p.Timeout = FTimeout;
  p.SessionTimeout = FSessionTimeout;
  p.CheckPeriod = FCheckPeriod;
  p.SecurityPolicy = UaPolicyMask(FSecurePolicy);
  p.MaxMonItemsPerRead = FMaxMonItemsPerRead;
  p.MaxItemsPerRead = FMaxItemsPerRead;
  p.UserToken = static_cast<uint8_t>(FUserToken);
  p.SecurityMode = static_cast<uint8_t>(FSecurityMode);
  return p;
}

bool TOPCUAServerClient::FillItemParams(const TOPCUAClientTag& ATag, TUaItemParams& AParams) {
  AParams = TUaItemParams();
  AParams.DeadbandValue = ATag.DeadbandValue();
  // A numeric ident must parse as a 32-bit integer: "12" gives 12, while "ns=2" makes
  // FillItemParams return false.
  if (ATag.IdentType() == uaitNumber) {
    int32_t number = 0;
    if (!TryStrToInt(ATag.Ident(), number)) return false;
    AParams.IdentNumeric = number;
  } else {
    AParams.IdentText = ATag.Ident();
  }
  AParams.SamplingInterval = ATag.SamplingInterval();
  AParams.NameSpace = ATag.NameSpace();
  AParams.QueueSize = ATag.QueueSize();
  AParams.IdentType = static_cast<uint8_t>(ATag.IdentType());
  AParams.DeadbandType = static_cast<uint8_t>(ATag.DeadbandType());
  AParams.ChangeTrigger = static_cast<uint8_t>(ATag.ChangeTrigger());
  AParams.DiscardOldest = ATag.DiscardOldest() ? 1 : 0;
  AParams.EnableFilter = ATag.EnableFilter() ? 1 : 0;
  return true;
}

bool TOPCUAServerClient::HasBoundDevices() const {
  TConfiguration* config = GetConfiguration();
  TDevicesList* devices = config ? config->Devices() : nullptr;
  if (!devices) return false;
  const std::string guid = GuidText();
  for (int i = 0; i < devices->Count(); ++i) {
    // Counts only a UA client device of type dtOPCUAServer whose nonempty server id equals this
    // connection's GUID.
    auto* device = dynamic_cast<TOPCUAClientDevice*>((*devices)[i]);
    if (device && device->DeviceType() == dtOPCUAServer && !device->OPCServerID().empty() &&
        SameGuid(device->OPCServerID(), guid))
      return true;
  }
  return false;
}

bool TOPCUAServerClient::Start() {
  // An unbound connection never reaches the base's start, yet says so at every start.
  ResetLogRepeat();
  // Without bound devices the library is never asked for a client, and false is returned.
  if (!HasBoundDevices()) {
    AddLog(NotBoundText);
    return false;
  }
  TOPCServerClient::Start();
  FHandle = OpcUaClientLibrary().AddOPCUAClient(FillClientParams());
  // A handle the library refused still returns true, but with no tags or operations map, so
  // StartWriteOperation returns nullptr.
  if (FHandle == UA_INVALID_HANDLE) return true;
  // Registered by library handle so that UAClientWriteResultsCallback can route results here.
  UAClientConnections()[FHandle] = this;
  FTags = std::make_unique<std::map<uint64_t, TOPCUAClientTag*>>();
  AddItems();
  // The operations map is created last, under the lock, so writes are accepted only after the
  // items were added.
  TCritSection lock = LockOperations();
  FOperations = std::make_unique<std::map<uint64_t, TUAWriteOperation*>>();
  return true;
}

void TOPCUAServerClient::AddItems() {
  TConfiguration* config = GetConfiguration();
  TDevicesList* devices = config ? config->Devices() : nullptr;
  if (!devices) return;
  const std::string guid = GuidText();
  for (int i = 0; i < devices->Count(); ++i) {
    auto* device = dynamic_cast<TOPCUAClientDevice*>((*devices)[i]);
    // Unlike HasBoundDevices, this check skips the device type and the empty-id test; an empty id
    // matches only an empty GUID.
    if (device && SameGuid(device->OPCServerID(), guid)) AddDeviceItems(*device);
  }
}

void TOPCUAServerClient::AddDeviceItems(TOPCUAClientDevice& ADevice) {
  TTagsList& tags = ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    auto* tag = dynamic_cast<TOPCUAClientTag*>(tags.GetItem(i));
    if (!tag) continue;
    TUaItemParams params;
    // A tag whose numeric ident is not a number is logged and skipped, and its handle is left as
    // it was.
    if (!FillItemParams(*tag, params)) {
      AddLog(fmt::format("Тег \"{}\": идентификатор \"{}\" не число", tag->FullName(), tag->Ident()));
      continue;
    }
    const uint64_t handle = OpcUaClientLibrary().AddOPCUAClientItem(FHandle, params);
    // The handle is stored even when invalid, so AddTag then refuses the tag for writing.
    tag->SetHandle(handle);
    if (handle == UA_INVALID_HANDLE) continue;
    (*FTags)[handle] = tag;
    UAClientItems()[handle] = tag;
  }
}

void TOPCUAServerClient::Stop() {
  {
    TCritSection lock = LockOperations();
    FOperations.reset();
  }
  FTags.reset();
  FHandle = UA_INVALID_HANDLE;
  TOPCServerClient::Stop();
}

// The limit is at least 5 s, otherwise twice the timeout: timeout 1000 gives 5000, timeout 4000
// gives 8000; the 64-bit product cannot overflow.
uint64_t TOPCUAServerClient::WriteLimitMs() const { return std::max<uint64_t>(5000, uint64_t{FTimeout} * 2); }

TOPCServerClient::TWriteOperationPtr TOPCUAServerClient::StartWriteOperation(const TOPCWriteTaskPtr& ATask) {
  auto operation = std::make_shared<TUAWriteOperation>(ATask);
  TTagsList& tags = ATask->Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    // Tags refused by AddTag fail one by one while the rest are still written.
    if (!operation->AddTag(dynamic_cast<TOPCUAClientTag*>(tag))) SetOperationTagFailed(operation.get(), tag);
  }
  // No map means the connection is not started. Either failure returns nullptr without setting a
  // deadline or changing the task state.
  if (!FOperations || !operation->StartOperation(OpcUaClientLibrary(), FHandle)) return nullptr;
  // ExpireWrites checks this deadline on each pass of the device queue.
  operation->Deadline = GetTickCountMs() + WriteLimitMs();
  ATask->SetTaskState(otsInProcess);
  (*FOperations)[operation->Handle()] = operation.get();
  return operation;
}

void TOPCUAServerClient::OperationRemoved(TWriteOperation* AOperation) {
  // Removes the first entry that points at AOperation; does nothing before Start or after Stop.
  if (!FOperations) return;
  for (auto it = FOperations->begin(); it != FOperations->end(); ++it) {
    if (it->second == AOperation) {
      FOperations->erase(it);
      return;
    }
  }
}

void TOPCUAServerClient::ProcessOnWriteComplete(uint64_t AOperation, const std::vector<uint32_t>& AStatuses) {
  TCritSection lock = LockOperations();
  if (!FOperations) return;
  auto it = FOperations->find(AOperation);
  // An unknown id, such as one that already expired, is ignored.
  if (it == FOperations->end()) return;
  TUAWriteOperation* operation = it->second;
  if (!operation->WaitList().empty()) {
    // The values went in the map's order: the statuses come back in it.
    // Without statuses (the plain completion) every value counts as written.
    TOPCWriteTask* task = operation->WriteTask();
    size_t index = 0;
    for (const auto& entry : operation->WaitList().front()->Tags()) {
      // With fewer statuses than values, the rest count as written: 3 tags and one bad status fail
      // only the first tag.
      const bool bad = index < AStatuses.size() && IsBadStatus(AStatuses[index]);
      const int result = task->IndexOfTag(entry.second);
      // Tags no longer in the task are skipped while the index still advances.
      if (result >= 0) task->GetWriteTask(result).Error = bad ? E_FAIL : S_OK;
      ++index;
    }
  }
  operation->WriteTask()->SetTaskState(otsFinished);
  operation->WaitList().clear();
  FOperations->erase(it);
}

void TOPCUAServerClient::ExpireWrites() {
  TCritSection lock = LockOperations();
  if (!FOperations || FOperations->empty()) return;
  const uint64_t now = GetTickCountMs();
  // Erasing returns the next entry, so expired writes are removed in one pass while the rest stay.
  for (auto it = FOperations->begin(); it != FOperations->end();) {
    TUAWriteOperation* operation = it->second;
    if (now < operation->Deadline) {
      ++it;
      continue;
    }
    AddLog(fmt::format("Запись не завершена за {} мс", WriteLimitMs()), true);
    // Every tag of an expired task fails, and the log line carries the limit in milliseconds.
    operation->WriteTask()->SetResultForAll(E_FAIL);
    operation->WriteTask()->SetTaskState(otsFinished);
    operation->WaitList().clear();
    it = FOperations->erase(it);
  }
}

void TOPCUAServerClient::FinishAllOperations(bool ANeedLock) {
  // Callers already holding the operations lock pass false. The base is told not to lock because
  // the lock is held either here or by the caller.
  TCritSection lock;
  if (ANeedLock) lock = LockOperations();
  TOPCServerClient::FinishAllOperations(false);
  if (FOperations) FOperations->clear();
}

// ---------------------------------------------------------------- browse

void TOPCUAServerClient::LoadBrowseXml(const pugi::xml_document& ADocument, TOPCItemsGroup* AParent, int AOneLevel) {
  pugi::xml_node root = ADocument.child("root");
  TOPCItemsGroups& space = EnsureSpace();
  // Top-level groups with no parent go into the connection's space marked as read; values are kept
  // only under a parent.
  for (pugi::xml_node child : root.children()) {
    const std::string name = child.name();
    if (name == "group") {
      auto group = TOPCUAItemsGroup::LoadGroupNode(child, AOneLevel);
      if (!group) continue;
      if (AParent) {
        // AddGroup returns the added group, whose parent is then set to AParent.
        AParent->AddGroup(std::move(group))->SetParentGroup(AParent);
      } else {
        group->SetReaden(true);
        space.push_back(std::move(group));
      }
    } else if (name == "value" && AParent) {
      if (auto item = TOPCUAItem::LoadValueNode(child)) AParent->AddItem(std::move(item));
    }
  }
}

bool TOPCUAServerClient::BrowseOnce(const TUaNodeId* AStart, int AOneLevel, TOPCItemsGroup* AParent) {
  IOpcUaClient& library = OpcUaClientLibrary();
  const TUaClientParams params = FillClientParams();
  // A fresh handle before each attempt lets CancelBrowse target the request that is running now.
  FBrowseHandle.exchange(UABrowseCounter.fetch_add(1) + 1);
  char* xml = nullptr;
  bool ok = library.BrowseOPCUAClient(params, AStart, FBrowseHandle.load(), AOneLevel, xml);
  if (!ok) {
    if (FBrowseCanceled.load()) return false;
    FBrowseHandle.exchange(UABrowseCounter.fetch_add(1) + 1);
    // Retries once, only when the certificate prompt accepted the server during the failed attempt
    // and no cancel came.
    if (!UACertificateAccepted.load() || FBrowseCanceled.load()) return false;
    ok = library.BrowseOPCUAClient(params, AStart, FBrowseHandle.load(), AOneLevel, xml);
    if (!ok) return false;
  }
  // A successful browse that returns no text loads nothing.
  if (!xml) return true;
  pugi::xml_document document;
  // Parsed without DOCTYPE handling. The library's text is freed before a parse error is thrown,
  // and BrowseOPCServer catches that error.
  const pugi::xml_parse_result parsed = document.load_string(xml, pugi::parse_default & ~pugi::parse_doctype);
  FreeBrowseText(xml);
  if (!parsed) throw std::runtime_error(std::string("browse document: ") + parsed.description());
  LoadBrowseXml(document, AParent, AOneLevel);
  return true;
}

bool TOPCUAServerClient::BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string&) {
  bool result = true;
  // A browse below a group is never full; a missing or empty space, or a full browse, forces the
  // request.
  if (AParent) AFull = false;
  if (OPCSpace() && (AFull || OPCSpace()->empty())) AForce = true;
  if (!OPCSpace()) AForce = true;
  if (!AForce) return true;
  if (AFull) ClearSpace();
  EnsureSpace();
  IOpcUaClient& library = OpcUaClientLibrary();
  // Browse errors go to the prompt when one is set, otherwise to the log; both handlers are
  // cleared when the browse ends.
  library.SetOnBrowseEvent([](const std::string& AText) -> int32_t {
    if (auto prompt = CurrentPrompt())
      prompt->ShowError(AText, BrowseCaption);
    else
      AddLogRecord(std::make_shared<TOPCUALogRecord>("CLEVENTS", "OPC UA browse: " + AText, 0));
    return 0;
  });
  library.SetOnUntrustedCertificateEvent([](const std::string& AName) {
    auto prompt = CurrentPrompt();
    // With no prompt set, the certificate is refused.
    const bool yes = prompt && prompt->TrustCertificate(
                                   fmt::format("Недостоверный сертификат \"{}\".\n\rДобавить его в список доверенных?",
                                               AName),
                                   BrowseCaption);
    UACertificateAccepted.store(yes);
    return yes;
  });
  std::optional<TUaNodeId> start;
  if (auto* group = dynamic_cast<TOPCUAItemsGroup*>(AParent)) start = group->GetNodeId();
  FBrowseCanceled.exchange(false);
  try {
    // A full browse asks for the whole tree (level 0); a group browse asks for one level below the
    // group's node id.
    result = BrowseOnce(start ? &*start : nullptr, AFull ? 0 : 1, AParent);
  } catch (const std::exception& e) {
    AddLog(std::string("OPC UA browse: ") + e.what(), true);
    ClearSpace();
    result = false;
  }
  // A cancel discards the whole space, not just the partial result.
  if (FBrowseCanceled.load()) {
    ClearSpace();
    result = false;
  }
  // The start node id is released and the certificate flag reset whatever the outcome.
  if (start) ReleaseNodeId(*start);
  UACertificateAccepted.store(false);
  library.SetOnBrowseEvent(nullptr);
  library.SetOnUntrustedCertificateEvent(nullptr);
  return result;
}

bool TOPCUAServerClient::BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) {
  if (FBrowseCanceled.load()) {
    ClearSpace();
    return false;
  }
  if (!AParent) return false;
  // Walks depth-first: each group not yet read is browsed one level, then its subgroups; any
  // failure or cancel stops the walk.
  if (!AParent->Readen() && !BrowseOPCServer(AParent, true, false, APosition)) return false;
  for (const auto& child : AParent->Groups()) {
    if (FBrowseCanceled.load()) return false;
    if (!BrowseOPCServerRecursive(child.get(), APosition)) return false;
  }
  // Marked read only after all subgroups succeeded.
  AParent->SetReaden(true);
  return true;
}

void TOPCUAServerClient::CancelBrowse() {
  // Asks the library to cancel the current handle, then raises the flag that BrowseOnce and the
  // recursive walk check.
  OpcUaClientLibrary().CancelBrowseOPCUAClient(FBrowseHandle.load());
  FBrowseCanceled.exchange(true);
}

// ---------------------------------------------------------------- client thread

namespace {

void UAClientTagUpdateCallback(const TItemValue& AValue, uint16_t AMilliseconds) {
  auto& items = UAClientItems();
  auto it = items.find(AValue.Tag);
  // Updates for handles not in the map are dropped.
  if (it == items.end()) return;
  // Seconds are scaled to milliseconds and the sub-second part is added: Timestamp 1000 with 250
  // ms gives 1000250.
  const int64_t ms = static_cast<int64_t>(AValue.Timestamp) * 1000 + AMilliseconds;
  it->second->SetVQT(UaUpdateValue(AValue), UaStatusToQuality(AValue.Status), ms);
}

void UAClientWriteResultsCallback(uint64_t AClient, uint64_t AOperation, const std::vector<uint32_t>& AStatuses) {
  auto& connections = UAClientConnections();
  auto it = connections.find(AClient);
  // Results for an unknown client handle are dropped.
  if (it != connections.end()) it->second->ProcessOnWriteComplete(AOperation, AStatuses);
}

}  // namespace

TOPCUaClientThread::TOPCUaClientThread(IOpcUaClient& ALibrary) : FLibrary(ALibrary) {}

TOPCUaClientThread::~TOPCUaClientThread() {
  // The maps are emptied only after Stop has cleared the callbacks that read them.
  Stop();
  UAClientItems().clear();
  UAClientConnections().clear();
}

void TOPCUaClientThread::Start() {
  // Callbacks are set before the library's clients start, so no early update or result is lost.
  FLibrary.SetOnClientTagUpdateEvent(UAClientTagUpdateCallback);
  // The per-value form carries the statuses; the plain completion is then not needed.
  FLibrary.SetOnClientWriteResults(UAClientWriteResultsCallback);
  FLibrary.StartOPCUAClients();
}

void TOPCUaClientThread::Stop() {
  FLibrary.StopOPCUAClients();
  // Clients stop before their callbacks are cleared.
  FLibrary.SetOnClientTagUpdateEvent(nullptr);
  FLibrary.SetOnClientWriteResults(nullptr);
}

}  // namespace zorvu
