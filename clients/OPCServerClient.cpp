/*
 * Implements the parts shared by the DA and UA connections: the browse tree nodes, the
 * configuration's server list, the rate-limited connection log and the write-operation queue. The
 * queue exists only between Start, which creates it empty, and Stop, which fails every queued task
 * and then drops the queue. Device-side calls add operations and finish tasks under the re-entrant
 * operations section. A task is always taken out of the queue before it is finished.
 * TOPCServersList keeps FGuids and FServers parallel by index, so each add or remove must touch
 * both at the same position.
 */
#include "clients/OPCServerClient.h"

#include "foundation/TextUtils.h"

#include <algorithm>

#include "clients/OPCClientDevice.h"
#include "foundation/Clock.h"
#include "foundation/Guid.h"
#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {

// Folds only the ASCII letters A-Z and leaves other bytes unchanged, which is enough for GUID
// text: "{AB12}" and "{ab12}" compare equal.
std::string LowerAscii(std::string AText) {
  for (char& c : AText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return AText;
}

}  // namespace

// The base finish runs first while the tags are still present; the task holds no tags afterwards.
void TOPCWriteTask::Finish(bool AFail) {
  TDeviceWriteTask::Finish(AFail);
  Tags().Clear();
}

// ---------------------------------------------------------------- browse tree

TOPCItemsGroup::~TOPCItemsGroup() {
  FGroups.clear();
  FItems.clear();
}

TOPCItemsGroup* TOPCItemsGroup::AddGroup(std::unique_ptr<TOPCItemsGroup> AGroup) {
  FGroups.push_back(std::move(AGroup));
  // The pointer stays valid while this group lives, because vector growth moves the unique_ptrs
  // and not the groups themselves.
  return FGroups.back().get();
}

TOPCItem* TOPCItemsGroup::AddItem(std::unique_ptr<TOPCItem> AItem) {
  FItems.push_back(std::move(AItem));
  return FItems.back().get();
}

TOPCItemsGroup* TOPCItemsGroup::GetGroupByBrowseId(const std::string& ABrowseID) const {
  for (const auto& group : FGroups)
    if (group->BrowseID() == ABrowseID) return group.get();
  return nullptr;
}

std::string TOPCItemsGroup::GetFullPath() const {
  // Recurses to the root and uses this group's own delimiter at each step: a root "A" with a child
  // "B" and delimiter "." gives "A.B".
  if (!FParentGroup) return FBrowseID;
  return FParentGroup->GetFullPath() + FDelimiter + FBrowseID;
}

// ---------------------------------------------------------------- connection

TOPCServerClient::TOPCServerClient() : FBuffLogSource(std::make_shared<TLogsSource>("")) {
  // Registered for the client's whole life; the destructor removes the same source.
  AddLogSource(FBuffLogSource);
}

TOPCServerClient::~TOPCServerClient() { RemoveLogSource(FBuffLogSource); }

std::string TOPCServerClient::GuidText() const { return GUIDToString(UniqueNumber()); }

void TOPCServerClient::Assign(const TUniqueObject& ASource) {
  TUniqueObject::Assign(ASource);
  // The base Assign has already run when a source of another kind throws EInvalidCast.
  const auto* source = dynamic_cast<const TOPCServerClient*>(&ASource);
  if (!source) throw EInvalidCast();
  FName = source->FName;
  FDescription = source->FDescription;
  // Goes through the virtual setter, so the host lands wherever the kind stores it.
  SetHost(source->GetHost());
  FDelimiter = source->FDelimiter;
}

TOPCServerClient::TWriteOperationPtr TOPCServerClient::CreateWriteOperation(const TOPCWriteTaskPtr& ATask) {
  // Unlike StartWriteOperation, this leaves the task's state unchanged.
  return std::make_shared<TWriteOperation>(ATask);
}

TOPCServerClient::TWriteOperationPtr TOPCServerClient::StartWriteOperation(const TOPCWriteTaskPtr& ATask) {
  auto operation = std::make_shared<TWriteOperation>(ATask);
  ATask->SetTaskState(otsActive);
  return operation;
}

void TOPCServerClient::SaveSettings(INode& ANode) const {
  ANode.AppendString("name", FName);
  ANode.AppendString("host", GetHost());
  ANode.AppendString("desc", FDescription);
  ANode.AppendString("delim", FDelimiter);
}

void TOPCServerClient::LoadSettings(const pugi::xml_node& ANode) {
  FName = GetXmlAttribute(ANode, "name", FName);
  SetHost(GetXmlAttribute(ANode, "host", GetHost()));
  FDescription = GetXmlAttribute(ANode, "desc", FDescription);
  FDelimiter = GetXmlAttribute(ANode, "delim", FDelimiter);
  // Only a one-character delimiter is kept: "" or "::" becomes ".".
  if (FDelimiter.size() != 1) FDelimiter = ".";
}

void TOPCServerClient::AddWriteOperation(const TOPCWriteTaskPtr& ATask) {
  // A write to a disconnected server fails at once and never reaches the queue.
  if (!GetConnected()) {
    FinishWriteTask(ATask.get(), true);
    return;
  }
  TCritSection lock = LockOperations();
  // A null queue means the client is stopped. The failure path below calls FinishWriteTask while
  // this lock is held, which works only because the section is re-entrant.
  TWriteOperationPtr operation = FWriteOperations ? StartWriteOperation(ATask) : nullptr;
  if (!operation) {
    FinishWriteTask(ATask.get(), true);
    return;
  }
  FWriteOperations->push_back(std::move(operation));
}

void TOPCServerClient::FinishWriteTask(TOPCWriteTask* ATask, bool AFailed) {
  // The operations leave the queue first, so that no completion of the server's sets a
  // result after the task's results are final.
  {
    TCritSection lock = LockOperations();
    if (FWriteOperations) {
      auto& list = *FWriteOperations;
      // The index advances only when nothing was erased, so adjacent operations of the same task
      // are all removed.
      for (size_t i = 0; i < list.size();) {
        if (list[i]->WriteTask() == ATask) {
          TWriteOperationPtr operation = list[i];
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          OperationRemoved(operation.get());
        } else {
          ++i;
        }
      }
    }
  }
  // Finishing happens after the lock is released, so the task's own finish work never runs under
  // the operations section.
  ATask->Finish(AFailed);
  ATask->SetTaskState(otsFinished);
}

void TOPCServerClient::FinishAllOperations(bool ANeedLock) {
  TCritSection lock;
  if (ANeedLock) lock = LockOperations();
  // Each pass removes at least the front operation, since FinishWriteTask drops every operation of
  // its task, so the loop always ends. With ANeedLock false, the caller must already hold the
  // section.
  while (FWriteOperations && !FWriteOperations->empty()) {
    TOPCWriteTaskPtr task = FWriteOperations->front()->WriteTaskPtr();
    FinishWriteTask(task.get(), true);
  }
}

bool TOPCServerClient::RemoveOperation(const TWriteOperation* AOperation) {
  TCritSection lock = LockOperations();
  if (!FWriteOperations) return false;
  auto& list = *FWriteOperations;
  auto it = std::find_if(list.begin(), list.end(), [&](const TWriteOperationPtr& op) { return op.get() == AOperation; });
  if (it == list.end()) return false;
  // The local shared pointer keeps the operation alive through OperationRemoved, even when the
  // queue held its last reference.
  TWriteOperationPtr operation = *it;
  list.erase(it);
  OperationRemoved(operation.get());
  return true;
}

bool TOPCServerClient::IsQueued(const TWriteOperation* AOperation) {
  TCritSection lock = LockOperations();
  if (!FWriteOperations) return false;
  return std::any_of(FWriteOperations->begin(), FWriteOperations->end(),
                     [&](const TWriteOperationPtr& op) { return op.get() == AOperation; });
}

std::vector<TOPCServerClient::TWriteOperationPtr> TOPCServerClient::OperationsSnapshot() {
  TCritSection lock = LockOperations();
  // Copies the shared pointers, so the operations outlive the lock while the caller walks them.
  return FWriteOperations ? *FWriteOperations : std::vector<TWriteOperationPtr>{};
}

size_t TOPCServerClient::OperationsCount() {
  TCritSection lock = LockOperations();
  return FWriteOperations ? FWriteOperations->size() : 0;
}

void TOPCServerClient::ResetLogRepeat() {
  std::lock_guard<std::mutex> lock(FLogLock);
  FLastLog.clear();
  FLogTime = 0;
}

bool TOPCServerClient::Start() {
  ResetLogRepeat();
  TCritSection lock = LockOperations();
  FWriteOperations = std::make_unique<std::vector<TWriteOperationPtr>>();
  return true;
}

void TOPCServerClient::Stop() {
  TCritSection lock = LockOperations();
  // Their writers learn that nothing was written, instead of waiting for their limit.
  FinishAllOperations(false);
  FWriteOperations.reset();
}

TOPCItemsGroups& TOPCServerClient::EnsureSpace() {
  if (!FOPCSpace) FOPCSpace = std::make_unique<TOPCItemsGroups>();
  return *FOPCSpace;
}

void TOPCServerClient::ClearSpace() {
  FWasFull = false;
  if (FOPCSpace) FOPCSpace->clear();
}

void TOPCServerClient::AddLog(const std::string& AText, bool AForce) {
  const uint64_t now = GetTickCountMs();
  {
    std::lock_guard<std::mutex> lock(FLogLock);
    // The unsigned difference is the age of the last line. The same text logged at 0 and again at
    // 100000 ms is dropped; at 300000 ms or later it is logged.
    if (!AForce && AText == FLastLog && now - FLogTime < LOG_REPEAT_MS) return;
    FLastLog = AText;
    FLogTime = now;
  }
  // The record is built and stored outside FLogLock, so the lock only guards the repeat check.
  FBuffLogSource->AddLog(CreateLogRecord(AText));
  // Calls the namespace-level log, not this member.
  if (IsLogSaved()) ::zorvu::AddLog(AText, 0);
}

TCritSection TOPCServerClient::LockOperations() {
  TCritSection guard(&FOperarionsSection);
  // The guard is returned already entered; the section is released when the caller's guard is
  // destroyed.
  guard.Enter();
  return guard;
}

bool TOPCServerClient::TryLockOperations(TCritSection& AGuard) {
  AGuard = TCritSection(&FOperarionsSection);
  return AGuard.TryEnter();
}

void TOPCServerClient::SetOperationTagFailed(TWriteOperation* AOperation, TTag* ATag) {
  if (!AOperation || !AOperation->WriteTask()) return;
  TOPCWriteTask* task = AOperation->WriteTask();
  const int index = task->IndexOfTag(ATag);
  // A task or tag that cannot be found is ignored; only the matching entry gets E_FAIL.
  if (index >= 0) task->GetWriteTask(index).Error = E_FAIL;
}

// ---------------------------------------------------------------- list

int TOPCServersList::Add(std::unique_ptr<TOPCServerClient> AServer) {
  FGuids.push_back(AServer->GuidText());
  FServers.push_back(std::move(AServer));
  // The new server is always last, so its index is Count() - 1.
  return Count() - 1;
}

void TOPCServersList::Remove(TOPCServerClient* AServer) {
  if (!AServer) return;
  // The match is by GUID text, ignoring case. Erasing the slot destroys the server, so AServer
  // must not be used afterwards.
  const int index = IndexOf(AServer->GuidText());
  if (index < 0) return;
  FGuids.erase(FGuids.begin() + index);
  FServers.erase(FServers.begin() + index);
}

void TOPCServersList::Clear() {
  FServers.clear();
  FGuids.clear();
}

int TOPCServersList::IndexOf(const std::string& AGuid) const {
  // A linear scan that lowers each stored GUID on every call.
  const std::string key = LowerAscii(AGuid);
  for (size_t i = 0; i < FGuids.size(); ++i)
    if (LowerAscii(FGuids[i]) == key) return static_cast<int>(i);
  return -1;
}

// A miss gives -1, which GetServer's range check turns into nullptr.
TOPCServerClient* TOPCServersList::Find(const std::string& AGuid) const { return GetServer(IndexOf(AGuid)); }

TOPCServerClient* TOPCServersList::FindByName(const std::string& AName) const {
  // Any letter case, Cyrillic included, as the connection dialog compares names.
  const std::string key = UpperCaseText(AName);
  for (const auto& server : FServers)
    if (UpperCaseText(server->Name()) == key) return server.get();
  return nullptr;
}

TOPCServerClient* TOPCServersList::GetServer(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  return FServers[static_cast<size_t>(AIndex)].get();
}

std::unique_ptr<TOPCServersList> TOPCServersList::CloneSelf() const {
  auto result = std::make_unique<TOPCServersList>();
  for (const auto& server : FServers) {
    std::unique_ptr<TUniqueObject> copy = server->CloneSelf(false);
    // A copy of another kind is skipped and freed by its unique_ptr; release comes only after the
    // cast has succeeded.
    auto* typed = dynamic_cast<TOPCServerClient*>(copy.get());
    if (!typed) continue;
    copy.release();
    result->Add(std::unique_ptr<TOPCServerClient>(typed));
  }
  return result;
}

void TOPCServersList::ExtractTo(TOPCServersList& ATarget) {
  // Add records each GUID in the target, and the servers keep their addresses; this list ends up
  // empty.
  for (auto& server : FServers) ATarget.Add(std::move(server));
  FServers.clear();
  FGuids.clear();
}

void TOPCServersList::Start() {
  // Start results are ignored, so a server that fails to start does not stop the rest.
  for (const auto& server : FServers) server->Start();
}

void TOPCServersList::Stop() {
  for (const auto& server : FServers) server->Stop();
}

}  // namespace zorvu
