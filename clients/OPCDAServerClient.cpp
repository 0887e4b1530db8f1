/*
 * Connects to one outside OPC DA server through a TOpcSimpleClient and runs a worker thread that
 * keeps the connection up, reads the server status, performs queued writes and polls groups read
 * synchronously. Devices register their groups with AddOPCGroup before Start. Tags with equal
 * update rate and deadband share one server group, and FItemsMap maps each item id to the tags
 * that receive its values. The worker takes writes from the queue's head: sync tags are written
 * directly, and async tags become transactions held in FWaitList until GroupWriteComplete or the
 * time limit settles them. Browsing uses a separate client per call and builds the item space
 * through BrowseNode.
 */
#include "clients/OPCDAServerClient.h"

#include <strings.h>

#include <algorithm>

#include <fmt/format.h>

#include "clients/OPCDAClientDevice.h"
#include "clients/OpcBrowse.h"
#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "foundation/XmlUtils.h"
#include "model/ClientWait.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

class TOPCDALogRecord : public TOPCLogRecord {
 public:
  TOPCDALogRecord(std::string ASourceName, std::string AText)
      : TOPCLogRecord(std::move(ASourceName), std::move(AText), lscOPCDA) {}
};

// The client name shown to the server includes this computer's name.
std::string ClientNameText() { return fmt::format("Zorvu ({})", GetComputerNameStr()); }

}  // namespace

bool TCaseLess::operator()(const std::string& A, const std::string& B) const {
  // Orders strings without regard to case, through strcasecmp.
  return strcasecmp(A.c_str(), B.c_str()) < 0;
}

TOPCDAServerClient::TOPCDAServerClient() : FDAClient(std::make_unique<TOpcSimpleClient>()) {
  FType = opctDA;
  FDAClient->SetClientName(ClientNameText());
  // Dropped at once; the worker disconnects on its next pass.
  FDAClient->OnServerShutdown = [this](const std::string&) { FConnected.store(false, std::memory_order_release); };
}

TOPCDAServerClient::~TOPCDAServerClient() {
  // The worker is stopped and joined before the client component it uses is destroyed.
  Stop();
  FDAClient.reset();
}

std::unique_ptr<TUniqueObject> TOPCDAServerClient::CreateInstance() const {
  return std::make_unique<TOPCDAServerClient>();
}

void TOPCDAServerClient::Assign(const TUniqueObject& ASource) {
  TOPCServerClient::Assign(ASource);
  if (const auto* source = dynamic_cast<const TOPCDAServerClient*>(&ASource)) {
    SetProgID(source->ProgID());
    // The progid and the sync-only flag are copied only from another DA connection.
    FUseSyncOnly = source->FUseSyncOnly;
  }
}

ILogRecordPtr TOPCDAServerClient::CreateLogRecord(const std::string& AText) const {
  return std::make_shared<TOPCDALogRecord>(Name(), AText);
}

bool TOPCDAServerClient::IsLogSaved() const { return AppSettings().SaveOpcDa.load(std::memory_order_relaxed); }

void TOPCDAServerClient::SaveSettings(INode& ANode) const {
  TOPCServerClient::SaveSettings(ANode);
  ANode.AppendString("progid", ProgID());
  ANode.AppendBool("synconly", FUseSyncOnly);
}

void TOPCDAServerClient::LoadSettings(const pugi::xml_node& ANode) {
  TOPCServerClient::LoadSettings(ANode);
  SetProgID(GetXmlAttribute(ANode, "progid", ProgID()));
  // A node without "synconly" loads as false.
  FUseSyncOnly = GetXmlAttribute<bool>(ANode, "synconly", false);
}


TServerStatus TOPCDAServerClient::Status() const {
  std::lock_guard<std::mutex> lock(FStatusLock);
  // The copy is taken under FStatusLock because the worker thread replaces FStatus in
  // UpdateStatus.
  return FStatus;
}

// The time an async write may wait for its completion before ExpireOperation drops it.
uint64_t TOPCDAServerClient::AsyncWriteLimitMs() const { return ClientWaitLimitMs(0); }

size_t TOPCDAServerClient::WaitEntries() const {
  std::lock_guard<std::mutex> lock(FWaitLock);
  return FWaitList.size();
}

// ---------------------------------------------------------------- groups

TOpcGroup* TOPCDAServerClient::FindOpcGroup(uint32_t AUpdateRate, double ADeadband) const {
  for (int i = 0; i < FDAClient->GroupCount(); ++i) {
    TOpcGroup* group = FDAClient->Group(i);
    // The group's deadband is stored as a float and widened to double before the exact comparison
    // with the requested value.
    if (group->UpdateRate() == AUpdateRate && static_cast<double>(group->PercentDeadband()) == ADeadband)
      return group;
  }
  return nullptr;
}

void TOPCDAServerClient::AddOPCGroup(TOPCDAClientGroup* AGroup, const std::vector<TTag*>& ATags) {
  // An empty tag list or a null group adds nothing, and no server group is created.
  if (ATags.empty() || !AGroup) return;
  TOpcGroup* group = FindOpcGroup(AGroup->UpdateRate(), AGroup->DeadBand());
  if (!group) {
    group = FDAClient->AddGroup();
    group->SetUpdateRate(AGroup->UpdateRate());
    group->SetPercentDeadband(static_cast<float>(AGroup->DeadBand()));
    // The name counts the groups after adding, so the first group created is "Group_1".
    group->SetName("Group_" + std::to_string(FDAClient->GroupCount()));
    group->SetSortedItemList(false);
    group->SetUseSyncOnly(FUseSyncOnly);
    AddLog(fmt::format("Добавление группы \"{}\"", group->Name()));
  }
  // Works on a copy of the group's item list; new items are appended here and written back once by
  // SetItems at the end.
  std::vector<std::string> items = group->Items();
  for (TTag* tag : ATags) {
    auto* daTag = dynamic_cast<TOPCDAClientTag*>(tag);
    if (!daTag) continue;
    try {
      auto found = std::find_if(items.begin(), items.end(), [&](const std::string& id) {
        return strcasecmp(id.c_str(), daTag->ItemID().c_str()) == 0;
      });
      // The index is the position of a case-insensitive match, or else the new slot at the end.
      // With items {A, B}, a tag with "b" gets index 1 and nothing is added; a tag with "C" gets
      // index 2 and C is appended.
      const int index = static_cast<int>(found - items.begin());
      if (found == items.end()) items.push_back(daTag->ItemID());
      daTag->SetOPCIndex(index);
      AddLog(fmt::format("Добавление тега \"{} ({})\", индекс {} в группу \"{}\"", daTag->FullName(),
                         daTag->ItemID(), index, group->Name()));
      // Tags with the same item id share one list, and a tag is listed only once even when it is
      // added again.
      std::vector<TOPCDAClientTag*>& list = FItemsMap[daTag->ItemID()];
      if (std::find(list.begin(), list.end(), daTag) == list.end()) list.push_back(daTag);
      // The group is set last, with release, so the device thread that sees the group through
      // OPCGroup() also sees the index set above.
      daTag->SetOPCGroup(group);
    } catch (const std::exception&) {
      ::zorvu::AddLog(fmt::format("Ошибка при добавлении тега \"{}\" в группу \"{}\" OPC DA сервера \"{}\"",
                                  daTag->ItemID(), group->Name(), Name()));
    }
  }
  group->SetItems(items);
}

// ---------------------------------------------------------------- start, stop, worker

bool TOPCDAServerClient::Start() {
  TOPCServerClient::Start();
  // The zeros make the first TryConnect attempt at once and the first pass read the status.
  FLastConnectTime = 0;
  FStatusTime = 0;
  FStatusRead = false;
  // Without any group no worker starts and Start reports false.
  if (FDAClient->GroupCount() == 0) {
    AddLog("Пустая конфигурация");
    return false;
  }
  FSynchGroups.clear();
  FBrowseManager.reset();
  // The jthread's stop token ends the Execute loop.
  FWorker = std::make_unique<std::jthread>([this](std::stop_token AStop) { Execute(AStop); });
  return true;
}

void TOPCDAServerClient::Stop() {
  if (FWorker) {
    // The stop request also wakes Pause, so join does not wait for a whole pause.
    FWorker->request_stop();
    FPauseWake.notify_all();
    FWorker->join();
    FWorker.reset();
  }
  FSynchGroups.clear();
  // After the worker has ended, every bound tag is unbound so CanWriteTag refuses it. The map is
  // emptied, so tags must be added again through AddOPCGroup.
  for (auto& [id, tags] : FItemsMap)
    for (TOPCDAClientTag* tag : tags) tag->SetOPCGroup(nullptr);
  FItemsMap.clear();
  TOPCServerClient::Stop();
}

bool TOPCDAServerClient::Pause(std::stop_token& AStop, uint32_t AMs) {
  std::unique_lock<std::mutex> lock(FPauseLock);
  // The predicate is never true, so the wait ends only on timeout, notify or stop. The result is
  // false once a stop has been requested.
  FPauseWake.wait_for(lock, AStop, std::chrono::milliseconds(AMs), [] { return false; });
  return !AStop.stop_requested();
}

void TOPCDAServerClient::Execute(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    try {
      // After the server asks to shut down, the client is deactivated and every queued operation
      // is finished. TryConnect then retries after its interval.
      if (FDAClient->ShutdownRequested() && FDAClient->Active()) {
        LogShutdown();
        SetClientActive(false);
        FinishAllOperations(true);
      }
      if (TryConnect()) {
        // Writes and sync reads run only while the status read succeeds. When it fails,
        // UpdateStatus has already marked the connection lost.
        if (UpdateStatus()) {
          ProcessWriteOperations();
          ReadSyncGroups();
          Pause(AStop, PASS_PAUSE_MS);
        } else {
          FinishAllOperations(true);
        }
      } else {
        // While not connected, the worker waits IDLE_PAUSE_MS between attempts.
        Pause(AStop, IDLE_PAUSE_MS);
      }
    } catch (const std::exception& e) {
      // Any exception in a pass is logged, and the loop goes on after an idle pause instead of
      // ending the thread.
      AddLog(e.what());
      Pause(AStop, IDLE_PAUSE_MS);
    }
  }
  // Runs once after the stop request: disconnects, finishes operations and drops the server
  // groups.
  CloseConnection();
}

void TOPCDAServerClient::LogShutdown() {
  AddLog(fmt::format("Сервер запросил отключение: \"{}\"", FDAClient->ShutdownReason()));
}

void TOPCDAServerClient::SetClientActive(bool AValue) {
  FDAClient->SetActive(AValue);
  // Connected counts only when the client is active and no shutdown was requested.
  FConnected.store(FDAClient->Active() && !FDAClient->ShutdownRequested(), std::memory_order_release);
}

void TOPCDAServerClient::CloseConnection() {
  try {
    SetClientActive(false);
  } catch (const std::exception&) {
  }
  // A failing deactivation is ignored so that the connection is still marked lost and the groups
  // are still cleared.
  FConnected.store(false, std::memory_order_release);
  FinishAllOperations(true);
  FDAClient->ClearGroups();
}

bool TOPCDAServerClient::TryConnect() {
  const uint64_t now = GetTickCountMs();
  // An already active client only refreshes the time of the last connect.
  if (FDAClient->Active()) {
    FLastConnectTime = now;
    return true;
  }
  // Attempts are spaced by CONNECT_INTERVAL_MS: after an attempt at time t, the next one comes no
  // earlier than t + CONNECT_INTERVAL_MS. A zero FLastConnectTime means no attempt has been made
  // yet.
  if (FLastConnectTime != 0 && now - FLastConnectTime < CONNECT_INTERVAL_MS) return false;
  FLastConnectTime = now;
  try {
    for (int i = 0; i < FDAClient->GroupCount(); ++i) {
      TOpcGroup* group = FDAClient->Group(i);
      // A zero timestamp makes ReadSyncGroups read each sync group right after the connect.
      group->SetUpdateTimestamp(0);
      group->SetActive(true);
      // The callbacks are set again on every attempt, before activation, so no data change or
      // completion is missed.
      group->OnDataChange = [this](TOpcGroup* ASender, int AIndex, const Value& AValue, uint16_t AQuality,
                                   int64_t ATime) { GroupDataChange(ASender, AIndex, AValue, AQuality, ATime); };
      group->OnMultiWriteComplete = [this](TOpcGroup* ASender, uint32_t ATransid, uint32_t ACount,
                                           const OPCHANDLE* AItems, const HRESULT* AErrors) {
        GroupWriteComplete(ASender, ATransid, ACount, AItems, AErrors);
      };
    }
    SetClientActive(true);
    if (FDAClient->Active()) {
      // Resetting forces a status read on the first pass after connecting.
      FStatusTime = 0;
      FStatusRead = false;
      AfterConnect();
      AddLog("Успешное подключение к OPC серверу");
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка при подключении к OPC серверу: {}", e.what()));
    try {
      // Deactivating here means the next attempt starts from an inactive client.
      SetClientActive(false);
    } catch (const std::exception&) {
    }
    return false;
  }
}

void TOPCDAServerClient::AfterConnect() {
  for (int i = 0; i < FDAClient->GroupCount(); ++i) {
    TOpcGroup* group = FDAClient->Group(i);
    try {
      // Groups with opcDA1 access are polled by ReadSyncGroups; the find keeps each of them listed
      // only once across reconnects.
      if (group->DataAccessType() == opcDA1 &&
          std::find(FSynchGroups.begin(), FSynchGroups.end(), group) == FSynchGroups.end())
        FSynchGroups.push_back(group);
    } catch (const std::exception&) {
    }
    for (int item = 0; item < group->ItemCount(); ++item) {
      try {
        const HRESULT result = group->GetItemLastResult(item);
        // Only items whose add failed are logged, with one line for every tag bound to that item.
        if (result == S_OK) continue;
        auto found = FItemsMap.find(group->Items()[static_cast<size_t>(item)]);
        if (found == FItemsMap.end()) continue;
        for (TOPCDAClientTag* tag : found->second)
          AddLog(fmt::format("Ошибка при добавлении тега \"{}\": {}", tag->FullName(), GetOpcErrorName(result)));
      } catch (const std::exception&) {
      }
    }
  }
}

bool TOPCDAServerClient::UpdateStatus() {
  const uint64_t now = GetTickCountMs();
  // Once read, the status is read again only after STATUS_INTERVAL_MS; until then the pass counts
  // as successful.
  if (FStatusRead && now - FStatusTime < STATUS_INTERVAL_MS) return true;
  FStatusTime = now;
  try {
    TServerStatus status = FDAClient->GetServerStatus();
    {
      std::lock_guard<std::mutex> lock(FStatusLock);
      FStatus = std::move(status);
    }
    FStatusRead = true;
    return true;
  } catch (const std::exception& e) {
    AddLog(fmt::format("Получение информации о статусе, ошибка \"{}\"", e.what()));
    try {
      SetClientActive(false);
    } catch (const std::exception&) {
    }
    // The connection is marked lost even when deactivating throws.
    FConnected.store(false, std::memory_order_release);
    return false;
  }
}

// ---------------------------------------------------------------- values

void TOPCDAServerClient::GroupDataChange(TOpcGroup* ASender, int AItemIndex, const Value& ANewValue,
                                         uint16_t ANewQuality, int64_t ANewTimestamp) {
  // A null sender or an index outside the group's items is ignored.
  if (!ASender || AItemIndex < 0 || AItemIndex >= ASender->ItemCount()) return;
  auto found = FItemsMap.find(ASender->Items()[static_cast<size_t>(AItemIndex)]);
  if (found == FItemsMap.end()) return;
  for (TOPCDAClientTag* tag : found->second) {
    try {
      // Every tag sharing the item gets the value; a failure on one tag is logged without skipping
      // the others.
      tag->SetVQT(ANewValue, ANewQuality, ANewTimestamp);
    } catch (const std::exception& e) {
      AddLog(fmt::format("Ошибка обновления тега \"{}\": {}", tag->FullName(), e.what()));
    }
  }
}

void TOPCDAServerClient::ReadSyncGroups() {
  for (TOpcGroup* group : FSynchGroups) {
    const uint64_t now = GetTickCountMs();
    // A group whose last read began less than its update rate ago is skipped, and timestamp 0
    // means it has never been read. With rate 1000 and a read at 5000, a pass at 5600 skips the
    // group and a pass at 6000 reads it.
    if (group->UpdateTimestamp() != 0 && now - static_cast<uint64_t>(group->UpdateTimestamp()) < group->UpdateRate())
      continue;
    for (int item = 0; item < group->ItemCount(); ++item) {
      auto found = FItemsMap.find(group->Items()[static_cast<size_t>(item)]);
      // Items that no tag is bound to are not read.
      if (found == FItemsMap.end() || found->second.empty()) continue;
      try {
        const Value value = group->SyncReadItem(item);
        const uint16_t quality = group->GetItemQuality(item);
        const int64_t time = group->GetItemTimestamp(item);
        for (TOPCDAClientTag* tag : found->second) tag->SetVQT(value, quality, time);
      } catch (const std::exception&) {
        // A failed read gives every tag of the item a null value with bad quality.
        for (TOPCDAClientTag* tag : found->second) tag->SetVQT(Value::Null(), QualityBad, 0);
      }
    }
    // The rate counts from the start of the read: a slow read must not push the next one back,
    // nor swallow a clock step taken while it ran.
    group->SetUpdateTimestamp(static_cast<int64_t>(std::max<uint64_t>(now, 1)));
  }
}

// ---------------------------------------------------------------- writes

void TOPCDAServerClient::OperationRemoved(TWriteOperation* AOperation) {
  // The raw entries in FWaitList are removed before the operation's owning wait list is cleared,
  // so no completion can reach a freed item.
  std::lock_guard<std::mutex> lock(FWaitLock);
  for (auto it = FWaitList.begin(); it != FWaitList.end();) {
    if (it->second->Parent() == AOperation)
      it = FWaitList.erase(it);
    else
      ++it;
  }
  AOperation->WaitList().clear();
}

void TOPCDAServerClient::ProcessWriteOperations() {
  for (;;) {
    TWriteOperationPtr head;
    {
      // When the operations lock cannot be taken, the pass ends and the queue is retried on the
      // next pass.
      TCritSection guard;
      if (!TryLockOperations(guard)) return;
      if (!FWriteOperations || FWriteOperations->empty()) return;
      // The head is held by its shared pointer, so it stays alive after the lock is released.
      head = FWriteOperations->front();
    }
    // An unfinished head stops the pass, so later operations wait behind it in queue order.
    if (!RunOperation(head)) return;
    // Finished: it leaves the queue unless its device took it meanwhile.
    TCritSection lock = LockOperations();
    if (RemoveOperation(head.get())) head->WriteTask()->SetTaskState(otsFinished);
  }
}

void TOPCDAServerClient::ExpireOperation(TWriteOperation* AOperation) {
  TCritSection lock = LockOperations();
  // An operation that its device has already taken is left alone.
  if (!IsQueued(AOperation)) return;
  std::lock_guard<std::mutex> wait(FWaitLock);
  for (auto& item : AOperation->WaitList())
    for (auto& [handle, tag] : item->Tags()) SetOperationTagFailed(AOperation, tag);
  for (auto it = FWaitList.begin(); it != FWaitList.end();) {
    if (it->second->Parent() == AOperation)
      it = FWaitList.erase(it);
    else
      ++it;
  }
  // Clearing the owning list frees the items, after FWaitList no longer points to them.
  AOperation->WaitList().clear();
}

bool TOPCDAServerClient::RunOperation(const TWriteOperationPtr& AOperation) {
  TOPCWriteTask* task = AOperation->WriteTask();
  // An operation already in process is only checked for completion or timeout.
  if (task->TaskState() == otsInProcess) {
    bool ready;
    {
      std::lock_guard<std::mutex> wait(FWaitLock);
      // Ready is read under FWaitLock because completions change the wait list from another
      // thread.
      ready = AOperation->Ready();
    }
    if (ready) return true;
    // With a limit of 5000 and a start at 10000, a check at 12000 returns false and the operation
    // waits; at 15000 or later it expires.
    if (GetTickCountMs() - AOperation->StartTick < AsyncWriteLimitMs()) return false;
    // A late completion is dropped: its entries go now.
    ExpireOperation(AOperation.get());
    return true;
  }
  TGroupTags syncGroups, asyncGroups;
  {
    TCritSection lock = LockOperations();
    // When the device has already taken the operation, it counts as done.
    if (!IsQueued(AOperation.get())) return true;
    task->SetTaskState(otsInProcess);
    AOperation->StartTick = GetTickCountMs();
    TTagsList& tags = task->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
      auto* tag = dynamic_cast<TOPCDAClientTag*>(tags.GetItem(i));
      // Unbound tags are skipped and get no result here.
      if (!tag || !tag->OPCGroup()) continue;
      TOpcGroup* group = tag->OPCGroup();
      bool sync = true;
      try {
        // When the access type cannot be read, the tag is written synchronously.
        sync = group->DataAccessType() == opcDA1;
      } catch (const std::exception&) {
      }
      TGroupTags& target = sync ? syncGroups : asyncGroups;
      // Tags are grouped by server group, in the order their groups first appear.
      auto found = std::find_if(target.begin(), target.end(), [&](const auto& entry) { return entry.first == group; });
      if (found == target.end()) {
        target.emplace_back(group, std::vector<TOPCDAClientTag*>{});
        found = target.end() - 1;
      }
      found->second.push_back(tag);
    }
  }
  // Results are gathered without the queue lock and applied under it afterwards.
  std::vector<std::pair<TTag*, HRESULT>> results;
  try {
    WriteSyncGroups(syncGroups, results);
    WriteAsyncGroups(asyncGroups, AOperation, results);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка при подготовке операции записи: {}", e.what()));
    TCritSection lock = LockOperations();
    if (!IsQueued(AOperation.get())) return true;
    // An exception while writing fails every tag of the task and removes its waiting entries.
    task->SetResultForAll(E_FAIL);
    OperationRemoved(AOperation.get());
    return true;
  }
  TCritSection lock = LockOperations();
  if (!IsQueued(AOperation.get())) return true;
  for (const auto& [tag, result] : results) {
    const int index = task->IndexOfTag(tag);
    // Each result is stored at the tag's index in the task; tags not in the task are ignored.
    if (index >= 0) task->GetWriteTask(index).Error = result;
  }
  std::lock_guard<std::mutex> wait(FWaitLock);
  // A false result keeps the operation at the head, where later passes check it again.
  return AOperation->Ready();
}

void TOPCDAServerClient::WriteSyncGroups(const TGroupTags& AGroups,
                                         std::vector<std::pair<TTag*, HRESULT>>& AResults) {
  for (const auto& [group, tags] : AGroups) {
    std::vector<TOPCDAClientTag*> queued;
    try {
      // The writes run between BeginUpdate and EndUpdate. Results are read after EndUpdate, and
      // only for tags whose write call did not throw.
      group->BeginUpdate();
      for (TOPCDAClientTag* tag : tags) {
        try {
          group->SyncWriteItem(tag->OPCIndex(), tag->GetWriteValue());
          queued.push_back(tag);
        } catch (const std::exception& e) {
          AddLog(fmt::format("Ошибка записи в тег \"{}\": {}", tag->FullName(), e.what()));
          AResults.emplace_back(tag, E_FAIL);
        }
      }
      group->EndUpdate();
      for (TOPCDAClientTag* tag : queued) AResults.emplace_back(tag, group->GetItemLastResult(tag->OPCIndex()));
    } catch (const std::exception& e) {
      AddLog(fmt::format("Ошибка записи в тег \"{}\": {}", tags.empty() ? std::string() : tags.front()->FullName(),
                         e.what()));
      // When the update itself fails, every tag of the group is given E_FAIL.
      for (TOPCDAClientTag* tag : tags) AResults.emplace_back(tag, E_FAIL);
    }
  }
}

void TOPCDAServerClient::WriteAsyncGroups(const TGroupTags& AGroups, const TWriteOperationPtr& AOperation,
                                          std::vector<std::pair<TTag*, HRESULT>>& AResults) {
  for (const auto& [group, tags] : AGroups) {
    auto item = std::make_unique<TWriteOperationItem>(AOperation.get());
    std::pair<TOpcGroup*, uint32_t> key{group, 0};
    bool registered = false;
    try {
      group->AsyncBeginUpdate();
      for (TOPCDAClientTag* tag : tags) {
        try {
          // Two tags with the same index in one group, such as two tags sharing an item id, cannot
          // go into one transaction, so the second one fails.
          if (item->Tags().count(static_cast<uint64_t>(tag->OPCIndex())))
            throw EOpcClient("Duplicate item in one write");
          group->ASyncWriteItem(tag->OPCIndex(), tag->GetWriteValue());
          item->Tags()[static_cast<uint64_t>(tag->OPCIndex())] = tag;
        } catch (const std::exception& e) {
          AddLog(fmt::format("Ошибка записи в тег \"{}\": {}", tag->FullName(), e.what()));
          AResults.emplace_back(tag, E_FAIL);
        }
      }
      // When no write was queued, the update is closed without a transaction or a wait entry.
      if (item->Tags().empty()) {
        group->AsyncEndUpdate();
        continue;
      }
      // Registered before the call: a completion may come before the call returns.
      key.second = group->NextTransID();
      item->SetTransactionID(key.second);
      {
        TCritSection lock = LockOperations();
        // When the device has taken the operation meanwhile, no further group is written.
        if (!IsQueued(AOperation.get())) return;
        std::lock_guard<std::mutex> wait(FWaitLock);
        // The key pairs the group with the transaction id. FWaitList holds a raw pointer, while
        // the operation's wait list owns the item.
        FWaitList[key] = item.get();
        AOperation->WaitList().push_back(std::move(item));
        registered = true;
      }
      group->AsyncEndUpdate();
      std::lock_guard<std::mutex> wait(FWaitLock);
      // The cancel id is stored only when the completion has not already removed the entry.
      if (auto found = FWaitList.find(key); found != FWaitList.end()) found->second->SetCancelID(group->LastCancelID());
    } catch (const std::exception& e) {
      AddLog(fmt::format("Ошибка записи в тег \"{}\": {}", tags.empty() ? std::string() : tags.front()->FullName(),
                         e.what()));
      for (TOPCDAClientTag* tag : tags) AResults.emplace_back(tag, E_FAIL);
      // A registered entry is removed so that a late completion finds nothing to update.
      if (registered) {
        std::lock_guard<std::mutex> wait(FWaitLock);
        auto found = FWaitList.find(key);
        if (found != FWaitList.end()) {
          TWriteOperationItem* entry = found->second;
          FWaitList.erase(found);
          auto& list = AOperation->WaitList();
          list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == entry; }),
                     list.end());
        }
      }
    }
  }
}

void TOPCDAServerClient::GroupWriteComplete(TOpcGroup* ASender, uint32_t ATransid, uint32_t ACount,
                                            const OPCHANDLE* AClientItems, const HRESULT* AErrors) {
  // Runs on the callback's thread and touches the wait list only under FWaitLock.
  std::lock_guard<std::mutex> wait(FWaitLock);
  auto found = FWaitList.find({ASender, ATransid});
  // Unknown, expired or already completed transactions are ignored.
  if (found == FWaitList.end()) return;
  TWriteOperationItem* item = found->second;
  TWriteOperation* operation = item->Parent();
  TOPCWriteTask* task = operation->WriteTask();
  for (uint32_t i = 0; i < ACount && AClientItems; ++i) {
    auto tag = item->Tags().find(AClientItems[i]);
    if (tag == item->Tags().end()) continue;
    const int index = task->IndexOfTag(tag->second);
    // Without an error array, each reported item counts as S_OK.
    if (index >= 0) task->GetWriteTask(index).Error = AErrors ? AErrors[i] : S_OK;
    // Reported handles are erased, so the loop after this one sees only items the server did not
    // report, and those get E_FAIL.
    item->Tags().erase(tag);
  }
  for (auto& [handle, tag] : item->Tags()) {
    const int index = task->IndexOfTag(tag);
    if (index >= 0) task->GetWriteTask(index).Error = E_FAIL;
  }
  // Removing the entry from the owning list frees the item, so item must not be used after this
  // line.
  FWaitList.erase(found);
  auto& list = operation->WaitList();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; }), list.end());
}

}  // namespace zorvu

namespace zorvu {

// ---------------------------------------------------------------- browse

TBrowseManager& TOPCDAServerClient::BrowseManager() {
  // The manager is created on first use and sends nodes to BrowseNode and errors to BrowseError.
  if (!FBrowseManager)
    FBrowseManager = std::make_unique<TBrowseManager>(
        [this](void* AParent, const std::string& ABrowseId, const std::string& AItemId, bool ALeaf) {
          return BrowseNode(AParent, ABrowseId, AItemId, ALeaf);
        },
        [this](const std::string& AText) { BrowseError(AText); });
  return *FBrowseManager;
}

void TOPCDAServerClient::WithBrowseClient(const std::function<void(TOpcSimpleClient&)>& ABody) {
  // A component of its own: the worker's is never used from two threads.
  TOpcSimpleClient client;
  client.SetProgID(ProgID());
  client.SetHostName(GetHost());
  client.SetClientName(FDAClient->ClientName());
  // FBrowseClient points at this local client only while ABody runs, where BrowseNode reads item
  // properties through it.
  FBrowseClient = &client;
  try {
    client.SetActive(true);
    ABody(client);
  } catch (...) {
    FBrowseClient = nullptr;
    try {
      client.SetActive(false);
    } catch (...) {
    }
    throw;
  }
  FBrowseClient = nullptr;
  client.SetActive(false);
}

bool TOPCDAServerClient::BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull,
                                         const std::string& APosition) {
  // FBrowseLock lets only one browse run at a time.
  std::lock_guard<std::mutex> browsing(FBrowseLock);
  if (OPCSpace()) {
    // An existing space is reused unless a browse is forced, or a full browse is asked for after
    // only partial ones. After a full browse, a later full request returns at once.
    const bool forced = AForce || (AFull && !FWasFull);
    if (!forced) return true;
    if (AFull) ClearSpace();
  } else {
    EnsureSpace();
  }
  TBrowseManager& manager = BrowseManager();
  manager.Reset();
  // FWasFull is set before browsing, so BrowseNode marks the new groups as read.
  if (AFull) FWasFull = true;
  WithBrowseClient([&](TOpcSimpleClient& AClient) { AClient.BrowseItems(manager, AParent, AFull, APosition); });
  // A canceled browse leaves no partial space.
  if (manager.Canceled()) ClearSpace();
  return true;
}

bool TOPCDAServerClient::BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) {
  std::lock_guard<std::mutex> browsing(FBrowseLock);
  EnsureSpace();
  TBrowseManager& manager = BrowseManager();
  manager.Reset();
  WithBrowseClient([&](TOpcSimpleClient& AClient) {
    // The parent is browsed unless it was already read; then each unread child is browsed until
    // the manager is canceled.
    if (!AParent || !AParent->Readen()) AClient.BrowseItems(manager, AParent, true, APosition);
    if (AParent) {
      AParent->SetReaden(true);
      for (const auto& child : AParent->Groups()) {
        if (manager.Canceled()) break;
        if (child->Readen()) continue;
        AClient.BrowseItems(manager, child.get(), true, child->FullPath());
        child->SetReaden(true);
      }
    }
  });
  if (manager.Canceled()) ClearSpace();
  return true;
}

void TOPCDAServerClient::CancelBrowse() {
  if (FBrowseManager) FBrowseManager->Cancel();
}

void TOPCDAServerClient::BrowseError(const std::string& AText) { AddLog(AText); }

void* TOPCDAServerClient::BrowseNode(void* AParent, const std::string& ABrowseId, const std::string& AItemId,
                                     bool ALeaf) {
  // AParent is a handle that an earlier BrowseNode call returned, or null for the top level.
  auto* parent = static_cast<TOPCItemsGroup*>(AParent);
  TOPCItemsGroups& space = EnsureSpace();
  auto findTop = [&](const std::string& AName) -> TOPCItemsGroup* {
    for (const auto& group : space)
      if (group->BrowseID() == AName) return group.get();
    return nullptr;
  };
  if (!ALeaf) {
    AddLog(fmt::format("BrowseEvent: группа BrowseId=\"{}\"; ItemID=\"{}\"", ABrowseId, AItemId));
    // A node browsed again is the one already there: a subtree is never added twice.
    if (TOPCItemsGroup* known = parent ? parent->GetGroupByBrowseId(ABrowseId) : findTop(ABrowseId)) return known;
    auto group = std::make_unique<TOPCDAItemsGroup>(ABrowseId, AItemId, Delimiter(), parent);
    // After a full browse, new groups are marked as read, so a recursive browse does not browse
    // them again.
    if (FWasFull) group->SetReaden(true);
    if (parent) return parent->AddGroup(std::move(group));
    space.push_back(std::move(group));
    return space.back().get();
  }
  AddLog(fmt::format("BrowseEvent: тег BrowseId=\"{}\"; ItemID=\"{}\"", ABrowseId, AItemId));
  TOPCItemsGroup* group = parent;
  if (!group) {
    // Leaves without a parent go under a top group "Root", which is created when first needed.
    group = findTop("Root");
    if (!group) {
      space.push_back(std::make_unique<TOPCDAItemsGroup>("Root", Delimiter(), "", nullptr));
      group = space.back().get();
    }
  }
  // An item that is already known is returned without reading its properties again.
  for (const auto& item : group->Items())
    if (item->ItemID() == AItemId) return item.get();
  TItemProperties properties;
  try {
    // Outside WithBrowseClient there is no client, so the item is logged and not added.
    if (!FBrowseClient) throw EOpcClient("Operation requires active server");
    FBrowseClient->GetItemProperties(AItemId, properties);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка получения свойств для тега \"{}\": {}", AItemId, e.what()));
    return nullptr;
  }
  // The type starts as Word and counts as unknown until a property supplies a supported type.
  uint16_t dataType = varWord;
  bool known = false;
  TTagAccessType access = atFull;
  std::string description;
  for (const TItemProperty& property : properties) {
    try {
      switch (property.ID) {
        case 1:
          // The property with ID 1 sets the type, which counts as known only if tags support it.
          dataType = static_cast<uint16_t>(property.PropValue.AsInteger());
          known = TTag::IsSupportedType(dataType);
          break;
        case 2:
          // The property with ID 2 matters only when the type is 0 at this point, for example
          // after property 1 reported 0. The type is then taken from the value's variant type, or
          // falls back to Word when the value is empty or unsupported.
          if (dataType != 0) break;
          if (!property.PropValue.IsEmpty()) {
            dataType = property.PropValue.VarType();
            known = TTag::IsSupportedType(dataType);
          }
          if (property.PropValue.IsEmpty() || !known) {
            AddLog(fmt::format("Неизвестный тип для тега \"{}\". Принят тип Word.", AItemId));
            dataType = varWord;
            known = true;
          }
          break;
        case 5: {
          const int64_t rights = property.PropValue.AsInteger();
          // A rights value of 1 gives read only, 2 gives write only, and any other value gives
          // full access.
          access = rights == 1 ? atRead : rights == 2 ? atWrite : atFull;
          break;
        }
        case 101:
          description = property.PropValue.AsString();
          break;
        default:
          break;
      }
    } catch (const std::exception& e) {
      AddLog(fmt::format("Тег \"{}\", исключение при обработке свойства {}: {}.", AItemId, property.ID, e.what()));
    }
  }
  // An item whose type is still unsupported is logged and stored with type 0.
  if (!known) {
    AddLog(fmt::format("Не удалось определить тип для тега \"{}\".", AItemId));
    dataType = 0;
  }
  return group->AddItem(std::make_unique<TOPCDAItem>(ABrowseId, AItemId, description, dataType, access));
}

}  // namespace zorvu
