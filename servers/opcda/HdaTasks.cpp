/*
 * Serves asynchronous OPC HDA requests and HDA browsing. HDA times given as text or as a FILETIME
 * become TDateTime values. Each task kind asks the item server for its data and hands the result
 * to the client's IOPCHDA_DataCallback, then frees the COM arrays it filled. THDAAsynchThread
 * keeps the task list under FLock; its worker thread takes the callback out of a marshaled stream,
 * runs the pending tasks outside the lock, and drops each one once it has marked itself deleted.
 * THDABrowserImpl stores its browse position as a path string and resolves it against the item
 * server's root, under the server list lock, on every call.
 */
#include "servers/opcda/HdaTasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/ConnectionPoints.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

namespace {

// Digits at APos into AValue (1 to AMax of them).
bool ReadNumber(const std::string& AText, size_t& APos, size_t AMax, int& AValue) {
  // Reads at most AMax digits and leaves APos just past them; no sign is accepted. For example, on
  // "7.03" with AMax 2 it stops at the dot with AValue 7 and APos 1, and it returns false only
  // when no digit was read.
  const size_t start = APos;
  AValue = 0;
  while (APos < AText.size() && APos - start < AMax && std::isdigit(static_cast<unsigned char>(AText[APos])))
    AValue = AValue * 10 + (AText[APos++] - '0');
  return APos > start;
}

bool Expect(const std::string& AText, size_t& APos, char AChar) {
  if (APos >= AText.size() || AText[APos] != AChar) return false;
  ++APos;
  return true;
}

void LogCallbackFailure(const char* AName, HRESULT ACode) {
  AddLog(fmt::format("Ошибка в асинхронной задаче при вызове функции {}: {}", AName, GetOpcErrorName(ACode)));
}


}  // namespace

bool ParseHdaTimeText(const std::string& AText, TDateTime& AResult) {
  size_t pos = 0;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The text must be exactly day.month.year hour:minute:second, each field one or two digits
  // except a year of one to four digits; any trailing text fails the pos check.
  if (!ReadNumber(AText, pos, 2, day) || !Expect(AText, pos, '.') || !ReadNumber(AText, pos, 2, month) ||
      !Expect(AText, pos, '.') || !ReadNumber(AText, pos, 4, year) || !Expect(AText, pos, ' ') ||
      !ReadNumber(AText, pos, 2, hour) || !Expect(AText, pos, ':') || !ReadNumber(AText, pos, 2, minute) ||
      !Expect(AText, pos, ':') || !ReadNumber(AText, pos, 2, second) || pos != AText.size())
    return false;
  TDateTime date = 0, time = 0;
  // Field ranges are left to TryEncodeDate and TryEncodeTime, so a month of 13 is rejected there
  // and not by the parser.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  AResult = date + time;
  return true;
}

TDateTime HDATimeToDateTime(OPCHDA_TIME* ATime) {
  // 0 stands for "no time" in every failure path: a null pointer, a missing or unparseable string,
  // or an all-zero FILETIME.
  if (!ATime) return 0;
  if (ATime->bString) {
    TDateTime result = 0;
    if (!ATime->szTime || !ParseHdaTimeText(WideToUtf8(ATime->szTime), result)) return 0;
    // The parsed text is written back into ftTime through DateTimeToFileTimeUTC, so the caller's
    // structure then carries a FILETIME as well.
    ATime->ftTime = DateTimeToFileTimeUTC(result);
    return result;
  }
  if (FileTimeToUInt64(ATime->ftTime) == 0) return 0;
  return FileTimeToDateTimeLocal(ATime->ftTime);
}

void FreeHdaItemArrays(uint32_t ACount, OPCHDA_ITEM* AItems) {
  if (!AItems) return;
  for (uint32_t i = 0; i < ACount; ++i) {
    OPCHDA_ITEM& item = AItems[i];
    // Each VARIANT is cleared before its buffer is freed. The count is then reset so that the
    // item's fields no longer describe freed arrays.
    if (item.pvDataValues)
      for (uint32_t j = 0; j < item.dwCount; ++j) VariantClear(&item.pvDataValues[j]);
    TaskMemFreeAndNil(item.pvDataValues);
    TaskMemFreeAndNil(item.pdwQualities);
    TaskMemFreeAndNil(item.pftTimeStamps);
    item.dwCount = 0;
  }
}

void FreeHdaAttributeArrays(uint32_t ACount, OPCHDA_ATTRIBUTE* AAttributes) {
  if (!AAttributes) return;
  for (uint32_t i = 0; i < ACount; ++i) {
    OPCHDA_ATTRIBUTE& attribute = AAttributes[i];
    if (attribute.vAttributeValues)
      for (uint32_t j = 0; j < attribute.dwNumValues; ++j) VariantClear(&attribute.vAttributeValues[j]);
    TaskMemFreeAndNil(attribute.vAttributeValues);
    TaskMemFreeAndNil(attribute.ftTimeStamps);
    attribute.dwNumValues = 0;
  }
}

int THDAItemsList::FindItemByServerHandle(OPCHANDLE AHandle) const {
  // This is a linear search that returns the first match, or -1 when no entry has that server
  // handle.
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].hServer == AHandle) return static_cast<int>(i);
  return -1;
}

THDAAsynchTask::THDAAsynchTask(uint32_t ATransactionID, TDateTime AStart, TDateTime AEnd)
    : FTransactionID(ATransactionID), FCancelID(NewServerHandle()), FStartTime(AStart), FEndTime(AEnd) {}

void THDAReadRawTask::Process(IOPCHDA_DataCallback* ASink) {
  const uint32_t count = NumItems();
  std::vector<HRESULT> errors(count, S_OK);
  std::vector<OPCHDA_ITEM> items(count, OPCHDA_ITEM{});
  for (uint32_t i = 0; i < count; ++i) items[i].hClient = FClientsItems[i];
  // FDeleted goes to the item server along with the request. If the task is cancelled meanwhile,
  // it is skipped at 278.
  const HRESULT status = GetItemServer().HDAReadRaw(FStartTime, FEndTime, FNumValues, FBounds, count, FItems.data(),
                                                    items.data(), errors.data(), FDeleted);
  // The item server's handles give way to the client's.
  for (uint32_t i = 0; i < count; ++i) items[i].hClient = FClientsItems[i];
  // A cancelled task, or one with no sink, still frees its arrays and marks itself deleted. A raw
  // read is one-shot.
  if (!Deleted() && ASink) {
    const HRESULT hr = ASink->OnReadComplete(FTransactionID, status, count, items.data(), errors.data());
    if (FAILED(hr)) LogCallbackFailure("OnReadComplete", hr);
  }
  FreeHdaItemArrays(count, items.data());
  MarkDeleted();
}

void THDAAdviseRawTask::Process(IOPCHDA_DataCallback* ASink) {
  const uint64_t now = GetTickCountMs();
  // The task is recurring and runs at most once per FUpdateInterval. For example, with an interval
  // of 1000, a last run at 5000 and now at 5600, 600 < 1000, so it returns without work.
  if (FRan && now - FLastExecuteTime < FUpdateInterval) return;
  const uint32_t count = NumItems();
  // On the first run, each item's last time is seeded with the request's start time. The same
  // vector then goes to the item server on every run.
  if (!FRan) FLastTime.assign(count, FStartTime);
  FRan = true;
  std::vector<HRESULT> errors(count, S_OK);
  std::vector<OPCHDA_ITEM> items(count, OPCHDA_ITEM{});
  const HRESULT status =
      GetItemServer().HDAAdviseRaw(FLastTime.data(), count, FItems.data(), items.data(), errors.data(), FDeleted);
  for (uint32_t i = 0; i < count; ++i) items[i].hClient = FClientsItems[i];
  if (!Deleted() && ASink) {
    const HRESULT hr = ASink->OnDataChange(FTransactionID, status, count, items.data(), errors.data());
    if (FAILED(hr)) {
      LogCallbackFailure("OnDataChange", hr);
      // Only a failed callback, or a cancellation, ends an advise. A successful run never marks it
      // deleted.
      MarkDeleted();
    }
  }
  FreeHdaItemArrays(count, items.data());
  // The interval counts from when this run began, so a slow device or client does not push
  // every later run back by its own time.
  FLastExecuteTime = now;
}

void THDAReadAttibutesTask::Process(IOPCHDA_DataCallback* ASink) {
  const uint32_t count = NumItems();
  std::vector<HRESULT> errors(count, S_OK);
  std::vector<OPCHDA_ATTRIBUTE> records(count, OPCHDA_ATTRIBUTE{});
  const HRESULT status =
      GetItemServer().HDAReadAttribute(FhServer, count, FAttributes.data(), records.data(), errors.data());
  // All records belong to one item, so each one gets the same client handle.
  for (OPCHDA_ATTRIBUTE& record : records) record.hClient = FhClient;
  if (!Deleted() && ASink) {
    const HRESULT hr = ASink->OnReadAttributeComplete(FTransactionID, status, FhClient, count, records.data(),
                                                      errors.data());
    if (FAILED(hr)) LogCallbackFailure("OnReadAttributeComplete", hr);
  }
  FreeHdaAttributeArrays(count, records.data());
  MarkDeleted();
}

void THDACancelAsynchReadTask::Process(IOPCHDA_DataCallback* ASink) {
  // The cancel task only confirms the cancellation to the client; the cancelled task itself was
  // marked by CancelTask.
  if (ASink) {
    const HRESULT hr = ASink->OnCancelComplete(FCancelledID);
    if (FAILED(hr)) LogCallbackFailure("OnCancelComplete", hr);
  }
  MarkDeleted();
}

THDAAsynchThread::THDAAsynchThread(IStream* AEventStream)
    : FEventStream(AEventStream), FThread([this](std::stop_token AStop) { Execute(AStop); }) {}

THDAAsynchThread::~THDAAsynchThread() {
  {
    // A task waiting inside the item server stops waiting; the devices drop its requests.
    std::lock_guard<std::mutex> lock(FLock);
    // Tasks are marked before the stop request, so one blocked in the item server sees FDeleted
    // and can return before join.
    for (auto& task : FTasks) task->MarkDeleted();
  }
  FThread.request_stop();
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  // If the worker never took the stream, it is unmarshaled and released here so that the marshaled
  // reference is not leaked.
  if (FEventStream) {
    ComPtr<IOPCHDA_DataCallback> dropped;
    CoGetInterfaceAndReleaseStream(std::exchange(FEventStream, nullptr), IOPCHDA_DataCallback::IID_,
                                   dropped.PutVoid());
  }
}

void THDAAsynchThread::AddTask(std::shared_ptr<THDAAsynchTask> ATask) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTasks.push_back(std::move(ATask));
  }
  FWake.notify_all();
}

bool THDAAsynchThread::CancelTask(uint32_t ACancelID) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& task : FTasks) {
    // Tasks already marked are skipped, so a second cancel of the same ID returns false. A marked
    // task stays listed until the worker removes it.
    if (task->CancelID() != ACancelID || task->Deleted()) continue;
    task->MarkDeleted();
    return true;
  }
  return false;
}

size_t THDAAsynchThread::TaskCount() {
  // The count includes tasks that are marked deleted but not yet removed by the worker.
  std::lock_guard<std::mutex> lock(FLock);
  return FTasks.size();
}

void THDAAsynchThread::Execute(std::stop_token AStop) {
  ComPtr<IOPCHDA_DataCallback> sink;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The callback is unmarshaled on the worker thread because the interface pointer taken from a
    // stream belongs to the thread that unmarshals it.
    IStream* stream = std::exchange(FEventStream, nullptr);
    if (stream) CoGetInterfaceAndReleaseStream(stream, IOPCHDA_DataCallback::IID_, sink.PutVoid());
  }
  try {
    while (!AStop.stop_requested()) {
      std::vector<std::shared_ptr<THDAAsynchTask>> pass;
      {
        std::lock_guard<std::mutex> lock(FLock);
        // A copy of the list is taken, so AddTask and CancelTask can take FLock while tasks run.
        pass = FTasks;
      }
      // Tasks run outside the lock: the loop adds and cancels meanwhile.
      for (auto& task : pass) {
        task->DoProcess(sink.Get());
        if (task->Deleted()) {
          std::lock_guard<std::mutex> lock(FLock);
          // Removal is by pointer identity, after each task, so a finished task is gone before the
          // next pass.
          FTasks.erase(std::remove(FTasks.begin(), FTasks.end(), task), FTasks.end());
        }
        if (AStop.stop_requested()) break;
      }
      std::unique_lock<std::mutex> lock(FLock);
      // The predicate is always false, so each wait lasts the full 10 ms unless a stop is
      // requested.
      FWake.wait_for(lock, AStop, std::chrono::milliseconds(10), [] { return false; });
    }
  } catch (const std::exception& e) {
    // An exception ends the loop for good. Tasks left in the list are not processed again.
    AddLog(std::string("Ошибка в потоке обработки HDA асинхронных задач: ") + e.what());
  }
  // The sink goes on this thread, which took it.
  sink.Reset();
}

// ---- browser

std::vector<std::string> HistoryItemNames(TItemIdList& ABranch, OPCHDA_BROWSETYPE AType) {
  // BRANCH lists child branches that hold some history below them. LEAF and ITEMS both list
  // non-branch children with history, by name. FLAT recurses through every branch and lists full
  // paths instead of names.
  std::vector<std::string> names;
  for (int i = 0; i < ABranch.ChildCount(); ++i) {
    TNamespaceNode* child = ABranch.Child(i);
    auto* branch = dynamic_cast<TItemIdList*>(child);
    switch (AType) {
      case OPCHDA_BRANCH:
        if (branch && branch->GetOneHistory()) names.push_back(child->Name());
        break;
      case OPCHDA_LEAF:
      case OPCHDA_ITEMS:
        if (!branch && child->GetHistory()) names.push_back(child->Name());
        break;
      case OPCHDA_FLAT:
        if (branch) {
          std::vector<std::string> below = HistoryItemNames(*branch, OPCHDA_FLAT);
          names.insert(names.end(), below.begin(), below.end());
        } else if (child->GetHistory()) {
          names.push_back(child->Path());
        }
        break;
    }
  }
  return names;
}

THDABrowserImpl::THDABrowserImpl(uint32_t ACount, const uint32_t* AAttrIDs, HRESULT* AErrors) {
  // Only data type, description and item ID are accepted; any other ID gets OPC_E_UNKNOWNATTRID.
  // Nothing is written when either array is null.
  for (uint32_t i = 0; AAttrIDs && AErrors && i < ACount; ++i) {
    const uint32_t id = AAttrIDs[i];
    AErrors[i] = id == OPCHDA_DATA_TYPE || id == OPCHDA_DESCRIPTION || id == OPCHDA_ITEMID ? S_OK
                                                                                         : OPC_E_UNKNOWNATTRID;
  }
  TItemIdList* root = nullptr;
  GetItemServer().InitBrowsing(root);
}

const std::vector<TInterfaceEntry>& THDABrowserImpl::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<THDABrowserImpl, IOPCHDA_Browser>()};
  return table;
}

TItemIdList* THDABrowserImpl::Position() {
  // Callers hold the server list lock. If the stored path no longer names a branch, the position
  // falls back to the root and the path is cleared.
  TItemIdList& root = GetItemServer().RootNode();
  if (FBrowsePos.empty()) return &root;
  if (auto* branch = dynamic_cast<TItemIdList*>(root.Find(FBrowsePos))) return branch;
  FBrowsePos.clear();
  return &root;
}

HRESULT THDABrowserImpl::GetEnum(OPCHDA_BROWSETYPE dwBrowseType, IEnumString** ppIEnumString) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppIEnumString) return E_POINTER;
    *ppIEnumString = nullptr;
    // Zero and any value above OPCHDA_ITEMS are rejected. An empty result still returns an
    // enumerator, together with S_FALSE.
    if (dwBrowseType == 0 || dwBrowseType > OPCHDA_ITEMS) return E_INVALIDARG;
    std::vector<std::string> names;
    {
      std::lock_guard<std::recursive_mutex> lock(GetItemServer().ServerListLock());
      names = HistoryItemNames(*Position(), dwBrowseType);
    }
    const bool empty = names.empty();
    *ppIEnumString = CreateComObject<TStringsEnumerator, IEnumString>(std::move(names)).Detach();
    return empty ? S_FALSE : S_OK;
  });
}

HRESULT THDABrowserImpl::ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) {
  return ComCall(*this, [&]() -> HRESULT {
    TOpcItemServer& server = GetItemServer();
    // Without hierarchical browsing, every move fails. UP fails at the root, DOWN needs a name of
    // a child branch, and DIRECT with an empty name returns to the root.
    if (!server.HierarchicalBrowsing()) return E_FAIL;
    if (dwBrowseDirection < OPCHDA_BROWSE_UP || dwBrowseDirection > OPCHDA_BROWSE_DIRECT) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
    TItemIdList* position = Position();
    const std::string name = WideToUtf8(szString);
    TItemIdList* target = nullptr;
    switch (dwBrowseDirection) {
      case OPCHDA_BROWSE_UP:
        if (!position->Parent()) return E_FAIL;
        target = position->Parent();
        break;
      case OPCHDA_BROWSE_DOWN:
        if (name.empty()) return E_INVALIDARG;
        target = dynamic_cast<TItemIdList*>(position->Find(name));
        break;
      case OPCHDA_BROWSE_DIRECT:
        target = name.empty() ? &server.RootNode() : dynamic_cast<TItemIdList*>(server.RootNode().Find(name));
        break;
    }
    if (!target) return E_INVALIDARG;
    // The position is kept as a path, not a pointer, so a branch removed later is caught by
    // Position.
    FBrowsePos = target->Path();
    return S_OK;
  });
}

HRESULT THDABrowserImpl::GetItemID(LPCWSTR szNode, LPWSTR* pszItemID) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pszItemID) return E_POINTER;
    *pszItemID = nullptr;
    // A null node yields S_OK with a null ID. An empty name yields the current branch's path.
    if (!szNode) return S_OK;
    TOpcItemServer& server = GetItemServer();
    std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
    TItemIdList* position = Position();
    const std::string name = WideToUtf8(szNode);
    std::string result;
    if (name.empty()) {
      result = position->Path();
    } else if (server.HierarchicalBrowsing()) {
      // A name is tried relative to the position first and then from the root. In flat mode the
      // name must exist under the root and is returned unchanged.
      TNamespaceNode* node = position->Find(name);
      if (!node) node = server.RootNode().Find(name);
      if (!node) return E_INVALIDARG;
      result = node->Path();
    } else {
      if (!server.RootNode().Find(name)) return E_INVALIDARG;
      result = name;
    }
    *pszItemID = TaskStrDup(result);
    return *pszItemID ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT THDABrowserImpl::GetBranchPosition(LPWSTR* pszBranchPos) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pszBranchPos) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(GetItemServer().ServerListLock());
    *pszBranchPos = TaskStrDup(Position()->Path());
    return *pszBranchPos ? S_OK : E_OUTOFMEMORY;
  });
}

}  // namespace zorvu
