/*
 * Serves OPC DA and HDA requests from the current configuration's tags, where a tag's index in the
 * tag list is its item handle. Reads return a tag's value and quality directly. Writes and history
 * reads are queued to the owning devices under TWriteLockGuard and then waited on up to a
 * deadline; the caller's loop is pumped when the call has no cancel flag, and unfinished work is
 * cancelled. Results are copied back into the caller's per-item error arrays and task-allocated
 * records. Connect and disconnect events keep counters that switch the main window between run and
 * edit mode, but only for clients other than the program's own.
 */
#include "servers/opc/BaseOpcServer.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/HistoryUnit.h"
#include "model/MainWindowHooks.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "model/WriteTaskUnit.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Variant.h"
#include "servers/opcda/OpcHdaIdl.h"

namespace zorvu {

namespace {

// The attribute IDs HDAReadAttribute answers; any other ID gets OPC_E_INVALIDATTRID.
constexpr uint32_t HDA_ATTRID_DATA_TYPE = 1;
constexpr uint32_t HDA_ATTRID_DESCRIPTION = 2;
constexpr uint32_t HDA_ATTRID_ITEMID = 13;

TTagsList* ConfigTags() {
  TConfiguration* config = GetConfiguration();
  return config ? &config->TagsList() : nullptr;
}

// Gives -1 both when no configuration is current and when the name is unknown.
int TagIndex(const std::string& AItemID) {
  TTagsList* tags = ConfigTags();
  return tags ? tags->GetIndexByTagName(AItemID) : -1;
}

TAccessRights RightsOf(const TTag& ATag, bool AWriteOnlyApart) {
  // Read-only takes precedence. With AWriteOnlyApart false, a write-only tag still reports as
  // readable and writable, which is what GetExtendedItemInfo asks for; the listing passes true.
  if (ATag.GetOnlyForRead()) return OPC_READABLE;
  if (AWriteOnlyApart && ATag.OnlyForWrite()) return OPC_WRITEABLE;
  return OPC_READABLE | OPC_WRITEABLE;
}

void LogDeviceLimit(const TDevice& ADevice) { AddLog(fmt::sprintf(WRITE_LIMIT_MESSAGE, ADevice.Name())); }

// The write's bounded wait; with a pump, the caller's loop keeps running meanwhile. An
// asynchronous caller's cancel reaches the device tasks still queued, which are dropped
// unsent; one the device has taken runs to its end (cut short, its late answer would be
// taken for the next exchange's).
void WaitForTasks(TWriteRequest& ARequest, const std::function<void()>& APump, const TCancelFlag& ACanceled) {
  // There are three modes. With a pump, each task is waited on in slices of at most 2 ms, with a
  // pump call before each slice. With only a cancel flag, the code polls every 1 ms and cancels on
  // request. With neither, only the final WaitUntil waits.
  const uint64_t deadline = ARequest.DeadlineTick();
  if (APump) {
    for (int i = 0; i < ARequest.TasksCount(); ++i) {
      const TDeviceWriteTaskPtr& task = ARequest.Task(i);
      while (!task->Ready() && GetTickCountMs() < deadline) {
        APump();
        // Example: with now at 1000 and the deadline at 1001, the slice ends at 1001, so it never
        // runs past the deadline.
        task->WaitReady(std::min(deadline, GetTickCountMs() + 2));
      }
    }
  } else if (ACanceled) {
    for (int i = 0; i < ARequest.TasksCount(); ++i) {
      const TDeviceWriteTaskPtr& task = ARequest.Task(i);
      // Real time between looks: the tick clock may be a test's, moved by hand.
      while (!task->Ready() && GetTickCountMs() < deadline && !IsCanceled(ACanceled))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (IsCanceled(ACanceled)) {
      // Devices take their tasks' tags under this lock.
      TWriteLockGuard lock;
      for (int i = 0; i < ARequest.TasksCount(); ++i) {
        const TDeviceWriteTaskPtr& task = ARequest.Task(i);
        // Only unfinished tasks that still hold tags are cancelled.
        if (!task->Ready() && !task->Tags().IsEmpty()) task->Cancel();
      }
    }
  }
  // Every mode ends with the request's own wait on the same deadline.
  ARequest.WaitUntil(deadline);
}

}  // namespace

void LogClientWrite(const Value& AValue, const TTag& ATag, const char* ASource) {
  // The DisableWriteInfo setting silences these lines, and tags holding secrets log a placeholder
  // instead of the value.
  if (AppSettings().DisableWriteInfo.load()) return;
  try {
    AddLog(fmt::format("Запись значения {} в тег {}, источник {}", ATag.HoldsSecret() ? SECRET_VALUE_TEXT : VarToStr(AValue),
                       ATag.FullName(), ASource));
  } catch (const std::exception&) {
    // a value without a text form drops the line only
  }
}

TTag* TBaseOpcServer::TagAt(uint32_t AHandle) {
  TTagsList* tags = ConfigTags();
  // The handle is the tag's index in the configuration's list. With no configuration, or an index
  // past the end, this gives null, which most callers turn into OPC_E_INVALIDHANDLE.
  if (!tags || AHandle >= static_cast<uint32_t>(tags->Count())) return nullptr;
  return tags->GetItem(static_cast<int>(AHandle));
}

TDevice* TBaseOpcServer::DeviceOf(const TTag& ATag) {
  TConfiguration* config = GetConfiguration();
  auto* device = dynamic_cast<TDevice*>(ATag.Owner());
  // A tag belongs to a device only if its owner is a device still in the configuration's device
  // list; otherwise writes and history reads of it fail with OPC_E_INVALIDHANDLE.
  if (!config || !device || config->DevicesList().IndexOf(device) < 0) return nullptr;
  return device;
}

void TBaseOpcServer::OnError(const std::exception& AError) { AddLog(AError.what()); }

TOpcServerOptions TBaseOpcServer::GetServerOptions() const {
  return TOpcItemServer::GetServerOptions() | OpcOption(soHierarchicalBrowsing);
}

// An unknown handle throws. A tag that updates without changes gets no callback, and the call
// returns false.
bool TBaseOpcServer::SubscribeToItem(uint32_t AHandle, TItemCallback ACallback) {
  TTag* tag = TagAt(AHandle);
  if (!tag) throw EOpcError(OPC_E_INVALIDHANDLE);
  if (tag->UpdateWithoutChanges()) return false;
  tag->SetUpdateEvent(std::move(ACallback));
  return true;
}

void TBaseOpcServer::UnsubscribeToItem(uint32_t AHandle) {
  try {
    // std::exception errors are swallowed, so unsubscribing a stale handle is quiet.
    if (TTag* tag = TagAt(AHandle)) tag->SetUpdateEvent(nullptr);
  } catch (const std::exception&) {
  }
}

uint32_t TBaseOpcServer::GetExtendedItemInfo(const std::string& AItemID, TOpcItemInfo& AInfo) {
  const int index = TagIndex(AItemID);
  TTag* tag = index >= 0 ? TagAt(static_cast<uint32_t>(index)) : nullptr;
  if (!tag) {
    AddLog("GetExtendedItemInfo OPC_E_INVALIDITEMID - " + AItemID);
    throw EOpcError(OPC_E_INVALIDITEMID);
  }
  switch (tag->GetvType()) {
    // Only these type codes mark the item as having analog limits; for other codes AnalogLimits is
    // left as it was.
    case 2: case 3: case 4: case 5: case 18: case 19: case 20: AInfo.AnalogLimits = true; break;
    default: break;
  }
  AInfo.Description = tag->Description();
  AInfo.AccessRights = RightsOf(*tag, false);
  AInfo.DataType = tag->OPCType();
  // The returned handle is the tag's index, the same value GetItemHandle gives.
  return static_cast<uint32_t>(index);
}

void TBaseOpcServer::CheckItemID(const std::string& AItemID) {
  if (TagIndex(AItemID) >= 0) return;
  AddLog("CheckItemID OPC_E_UNKNOWNITEMID - " + AItemID);
  throw EOpcError(OPC_E_UNKNOWNITEMID);
}

uint32_t TBaseOpcServer::GetItemHandle(const std::string& AItemID) {
  const int index = TagIndex(AItemID);
  if (index >= 0) return static_cast<uint32_t>(index);
  AddLog("GetItemHandle OPC_E_UNKNOWNITEMID - " + AItemID);
  throw EOpcError(OPC_E_UNKNOWNITEMID);
}

void TBaseOpcServer::ListItemIDs(IItemIdSink& AList) {
  TTagsList* tags = ConfigTags();
  if (!tags) return;
  TTag* current = nullptr;
  try {
    for (int i = 0; i < tags->Count(); ++i) {
      current = tags->GetItem(i);
      // An empty description falls back to the tag name.
      const std::string& description = current->Description().empty() ? current->Name() : current->Description();
      AList.AddItemID(current->FullName(), RightsOf(*current, true), current->OPCType(), description,
                      current->History());
    }
  } catch (const std::exception& e) {
    // Names the tag that failed, when one was reached, before rethrowing.
    AddLog(current ? fmt::format(": {} ({})", e.what(), current->FullName()) : fmt::format(": {}", e.what()));
    throw;
  }
}

Value TBaseOpcServer::GetItemValue(uint32_t AHandle, uint16_t& AQuality) {
  TTag* tag = TagAt(AHandle);
  if (!tag) throw EOpcError(OPC_E_INVALIDHANDLE);
  AQuality = tag->GetQuality();
  return tag->GetValue();
}

HRESULT TBaseOpcServer::SetItemsValues(const std::vector<uint32_t>& AHandles, const std::vector<Value>& AValues,
                                       std::vector<HRESULT>& AErrors, const TCancelFlag& ACanceled) {
  // Only pairs present in both vectors are processed. AErrors gets one entry per handle, S_OK by
  // default.
  const size_t count = std::min(AHandles.size(), AValues.size());
  AErrors.resize(AHandles.size(), S_OK);
  TWriteRequest request;
  {
    // The lock spans validation, setting the write value and queuing, so a device cannot take a
    // task's tags before they are all queued.
    TWriteLockGuard lock;
    for (size_t i = 0; i < count; ++i) {
      // Entries with an invalid handle are skipped and stay S_OK.
      if (AHandles[i] == OPC_INVALID_HANDLE) continue;
      TTag* tag = TagAt(AHandles[i]);
      TDevice* device = tag ? DeviceOf(*tag) : nullptr;
      if (!device) {
        AErrors[i] = OPC_E_INVALIDHANDLE;
      } else if (tag->GetOnlyForRead()) {
        // Every road of a client (by handle, by item ID, asynchronous) ends here.
        AErrors[i] = OPC_E_BADRIGHTS;
      } else if (device->WriteTasksCount() >= MAX_DEVICE_WRITE_TASKS) {
        // A device whose write queue has reached MAX_DEVICE_WRITE_TASKS rejects the item, and its
        // name is logged.
        AErrors[i] = OPC_E_WRITEQUERY;
        LogDeviceLimit(*device);
      }
      if (AErrors[i] != S_OK) continue;
      // The write value is set, and logged, before the task is queued.
      tag->SetWriteValue(AValues[i]);
      LogClientWrite(AValues[i], *tag, "OPC DA");
      // The device's system-tag step takes the write value itself.
      if (dynamic_cast<TSystemTag*>(tag)) continue;
      // The item index travels with the task, so CollectResults can write its result into
      // AErrors[i].
      AErrors[i] = request.AddItem(*device, tag, static_cast<uint32_t>(i));
    }
  }
  // Only the loop's own caller (no cancel flag) keeps the loop running while it waits.
  WaitForTasks(request, ACanceled ? std::function<void()>() : WaitPump(), ACanceled);
  request.CollectResults(AErrors);
  // Any error, including those set before the wait, makes the call return S_FALSE.
  for (HRESULT error : AErrors)
    if (error != S_OK) return S_FALSE;
  return S_OK;
}

namespace {

// One item's values in the task allocator's arrays of its record.
void FillHdaItem(OPCHDA_ITEM& AItem, const std::vector<THistoryValue>& AValues) {
  // The count and pointers are set first, so an empty list or a failed allocation still leaves a
  // well-formed item.
  const uint32_t n = static_cast<uint32_t>(AValues.size());
  AItem.dwCount = n;
  AItem.pftTimeStamps = nullptr;
  AItem.pdwQualities = nullptr;
  AItem.pvDataValues = nullptr;
  if (n == 0) return;
  AItem.pftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME) * n));
  AItem.pdwQualities = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * n));
  AItem.pvDataValues = static_cast<VARIANT*>(CoTaskMemAlloc(sizeof(VARIANT) * n));
  // If any allocation fails, all three are freed (CoTaskMemFree ignores null), the item keeps only
  // its client handle and aggregate, and E_OUTOFMEMORY is thrown.
  if (!AItem.pftTimeStamps || !AItem.pdwQualities || !AItem.pvDataValues) {
    CoTaskMemFree(AItem.pftTimeStamps);
    CoTaskMemFree(AItem.pdwQualities);
    CoTaskMemFree(AItem.pvDataValues);
    AItem = OPCHDA_ITEM{AItem.hClient, AItem.haAggregate, 0, nullptr, nullptr, nullptr};
    throw EOpcError(E_OUTOFMEMORY);
  }
  for (uint32_t j = 0; j < n; ++j) {
    // Timestamps become UTC FILETIMEs, and each VARIANT is initialised before the value is copied
    // into it.
    AItem.pftTimeStamps[j] = DateTimeToFileTimeUTC(AValues[j].TimeStamp);
    AItem.pdwQualities[j] = AValues[j].Quality;
    VariantInit(&AItem.pvDataValues[j]);
    ValueToVariant(AValues[j].Value, &AItem.pvDataValues[j]);
  }
}

// With bounds every item gets its bounding values: where its device gave none at a bound
// time, an entry there without a value, marked as having no bound.
void AddMissingBounds(std::vector<THistoryValue>& AValues, TDateTime AStart, TDateTime AEnd) {
  // A zero time means no bound. Example: with start 10, end 20 and values at 10 and 15, only an
  // entry at 20 is appended. An end equal to the start is not added twice.
  auto at = [&](TDateTime ATime) {
    return std::any_of(AValues.begin(), AValues.end(), [&](const THistoryValue& v) { return v.TimeStamp == ATime; });
  };
  if (AStart != 0 && !at(AStart)) AValues.insert(AValues.begin(), THistoryValue{Value(), AStart, OPCHDA_NOBOUND});
  if (AEnd != 0 && AEnd != AStart && !at(AEnd)) AValues.push_back(THistoryValue{Value(), AEnd, OPCHDA_NOBOUND});
}

}  // namespace

HRESULT TBaseOpcServer::HistoryRequest(bool AAdvise, TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues,
                                       bool ABounds, TDateTime* ATimes, uint32_t ANumItems,
                                       const uint32_t* AServerHandles, OPCHDA_ITEM* AItems, HRESULT* AErrors,
                                       const TCancelFlag& ACanceled) {
  const size_t count = ANumItems;
  // Every item starts as E_FAIL with empty arrays, so an item nothing else touches still returns
  // defined values.
  for (size_t i = 0; i < count; ++i) {
    AErrors[i] = E_FAIL;
    AItems[i].dwCount = 0;
    AItems[i].pftTimeStamps = nullptr;
    AItems[i].pdwQualities = nullptr;
    AItems[i].pvDataValues = nullptr;
  }
  // Where each item's values come from: an operation and a set of it (none for an item
  // that names no history tag of a device of the configuration; it fails with
  // OPC_E_INVALIDHANDLE).
  struct TSlot {
    THistoryOperation* Operation = nullptr;
    int Set = -1;
  };
  std::vector<TSlot> slots(count);
  THistoryOperationsList operations;
  // The timeout of the slowest device involved sets the client's wait limit.
  uint32_t longestTimeout = 0;
  // The client's wait counts from here: a device may take its operation as soon as the
  // lock is left, before this thread looks at the clock again.
  const uint64_t asked = GetTickCountMs();
  {
    TWriteLockGuard lock;
    TDevice* current = nullptr;
    THistoryOperationPtr operation;
    for (size_t i = 0; i < count; ++i) {
      // Only history tags qualify; other tags and bad handles fail with OPC_E_INVALIDHANDLE.
      auto* tag = dynamic_cast<THistoryTag*>(TagAt(AServerHandles[i]));
      TDevice* device = tag ? DeviceOf(*tag) : nullptr;
      if (!device) {
        AErrors[i] = OPC_E_INVALIDHANDLE;
        continue;
      }
      // A new operation starts whenever the device differs from the previous item's, so only
      // consecutive items share one. Example: items on devices A, A, B, A give three operations.
      if (device != current || !operation) {
        operation = std::make_shared<THistoryOperation>();
        // Advise operations carry no time range, count or bound; only raw reads set these.
        if (!AAdvise) {
          operation->SetStartTime(AStartTime);
          operation->SetEndTime(AEndTime);
          operation->SetCount(ANumValues);
          operation->SetBound(ABounds);
        }
        device->AddHistoryOperation(operation);
        operations.Add(operation);
        current = device;
        longestTimeout = std::max(longestTimeout, device->TimeoutMs());
      }
      slots[i].Operation = operation.get();
      slots[i].Set = operation->AddValuesSet(AServerHandles[i], tag);
      // Each advise item gets its own start time from ATimes.
      if (AAdvise && ATimes) operation->GetItems(slots[i].Set)->SetAdwiseTime(ATimes[i]);
    }
  }
  // Example: if the request was made at tick 5000, the deadline is 5000 plus ClientWaitLimitMs of
  // the longest timeout.
  const uint64_t deadline = asked + ClientWaitLimitMs(longestTimeout);
  // The loop's own caller keeps the loop running while the devices read; an asynchronous
  // caller's cancel reaches the devices' requests, which they answer at once.
  const std::function<void()> pump = ACanceled ? std::function<void()>() : WaitPump();
  for (int i = 0; i < operations.Count(); ++i) {
    THistoryOperation* operation = operations.GetOperation(i);
    // All operations share one deadline, so later ones get only the time the earlier ones left.
    while (!operation->Ready() && GetTickCountMs() < deadline && !IsCanceled(ACanceled)) {
      if (pump) pump();
      // Real time between looks: the tick clock may be a test's, moved by hand.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Operations still unfinished at the deadline, or when cancelled, are cancelled before any
  // results are read.
  for (int i = 0; i < operations.Count(); ++i)
    if (!operations.GetOperation(i)->Ready()) operations.GetOperation(i)->Cancel();
  HRESULT result = S_OK;
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i].Operation) {
      result = S_FALSE;
      continue;
    }
    const THistoryOperation& operation = *slots[i].Operation;
    const THistoryValuesSet* set = operation.GetItems(slots[i].Set);
    // The item's result comes from its operation even when that operation did not finish.
    AErrors[i] = operation.ItemResult(slots[i].Set);
    // Values are copied only from finished operations; an unfinished item keeps its empty arrays.
    if (operation.Ready() && set) {
      if (AAdvise && ATimes) ATimes[i] = set->AdwiseTime();
      std::vector<THistoryValue> values;
      for (int j = 0; j < set->ValuesCount(); ++j) values.push_back(*set->GetValue(j));
      if (ABounds && !AAdvise && operation.Success()) {
        AddMissingBounds(values, AStartTime, AEndTime);
        // An item that had no data but now holds bound entries reports S_OK.
        if (!values.empty() && AErrors[i] == OPC_S_NODATA) AErrors[i] = S_OK;
      }
      FillHdaItem(AItems[i], values);
      // An advise item that received any value reports S_OK, whatever its operation said.
      if (AAdvise && !values.empty()) AErrors[i] = S_OK;
    }
    // Only failure codes make the call return S_FALSE; success codes such as OPC_S_NODATA do not.
    if (FAILED(AErrors[i])) result = S_FALSE;
  }
  return result;
}

HRESULT TBaseOpcServer::HDAReadRaw(TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues, bool ABounds,
                                   uint32_t ANumItems, const uint32_t* AServerHandles, OPCHDA_ITEM* AItems,
                                   HRESULT* AErrors, const TCancelFlag& ACanceled) {
  // A raw read passes a time range, a value count and bounds, but no advise times.
  return HistoryRequest(false, AStartTime, AEndTime, ANumValues, ABounds, nullptr, ANumItems, AServerHandles, AItems,
                        AErrors, ACanceled);
}

HRESULT TBaseOpcServer::HDAAdviseRaw(TDateTime* ATimes, uint32_t ANumItems, const uint32_t* AServerHandles,
                                     OPCHDA_ITEM* AItems, HRESULT* AErrors, const TCancelFlag& ACanceled) {
  // An advise passes no range or count; ATimes carries each item's time in and back out.
  return HistoryRequest(true, 0, 0, 0, false, ATimes, ANumItems, AServerHandles, AItems, AErrors, ACanceled);
}

HRESULT TBaseOpcServer::HDAReadAttribute(uint32_t AServerHandle, uint32_t ANumAttributes,
                                         const uint32_t* AAttributeIDs, OPCHDA_ATTRIBUTE* AAttributes,
                                         HRESULT* AErrors) {
  TTag* tag = TagAt(AServerHandle);
  // An unknown handle fails the whole call and leaves AErrors untouched.
  if (!tag) return OPC_E_INVALIDHANDLE;
  for (uint32_t k = 0; k < ANumAttributes; ++k) {
    Value value;
    switch (AAttributeIDs[k]) {
      case HDA_ATTRID_DATA_TYPE: value = Value(static_cast<int16_t>(tag->GetvType())); break;
      case HDA_ATTRID_DESCRIPTION: value = Value(tag->Description()); break;
      case HDA_ATTRID_ITEMID: value = Value(tag->FullName()); break;
      default:
        // An unsupported ID gets an error, and its record is left as the caller passed it.
        AErrors[k] = OPC_E_INVALIDATTRID;
        continue;
    }
    OPCHDA_ATTRIBUTE& attribute = AAttributes[k];
    attribute.dwNumValues = 1;
    attribute.dwAttributeID = AAttributeIDs[k];
    attribute.ftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME)));
    attribute.vAttributeValues = static_cast<VARIANT*>(CoTaskMemAlloc(sizeof(VARIANT)));
    if (!attribute.ftTimeStamps || !attribute.vAttributeValues) {
      CoTaskMemFree(attribute.ftTimeStamps);
      CoTaskMemFree(attribute.vAttributeValues);
      attribute.ftTimeStamps = nullptr;
      attribute.vAttributeValues = nullptr;
      attribute.dwNumValues = 0;
      AErrors[k] = E_OUTOFMEMORY;
      continue;
    }
    // Each value is stamped with the server's current time and reported as a current value; the
    // call returns S_FALSE whatever the per-attribute results are.
    GetServerTime(*attribute.ftTimeStamps);
    VariantInit(attribute.vAttributeValues);
    ValueToVariant(value, attribute.vAttributeValues);
    AErrors[k] = OPC_S_CURRENTVALUE;
  }
  return S_FALSE;
}

void TBaseOpcServer::OnClientConnect(const TOpcClientRef& AClient) {
  AddLog(AClient.Name.empty() ? std::string("Подключение OPC клиента") : "Подключение OPC клиента: " + AClient.Name);
  // FClientCount counts every client, the program's own included.
  FClientCount.fetch_add(1, std::memory_order_acq_rel);
  // Polling follows OPC DA clients only in the windowed mode: the window installs its hooks
  // (queued onto its thread); the service starts and stops polling by itself. The program's
  // own OPC DA client connections exist only while it polls: they neither start nor hold it.
  if (AClient.Own) return;
  TMainWindowLink& link = MainWindowLink();
  // fetch_add returns the prior count, so only the first outside client switches the window to run
  // mode.
  if (link.OPCClientsCount.fetch_add(1, std::memory_order_acq_rel) == 0)
    if (IMainWindowHooks* hooks = link.Hooks.load()) hooks->SwitchToRunMode(false);
}

void TBaseOpcServer::OnClientDisconnect(const TOpcClientRef& AClient) {
  AddLog(AClient.Name.empty() ? std::string("Отключение OPC клиента") : "Отключение OPC клиента: " + AClient.Name);
  // Decrements without going below zero and returns the new count. At 0 it stays 0 and returns 0,
  // so a surplus disconnect still switches to edit mode.
  auto countDown = [](std::atomic<int>& ACount) {
    int count = ACount.load(std::memory_order_acquire);
    while (count > 0 && !ACount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    return count > 0 ? count - 1 : 0;
  };
  countDown(FClientCount);
  if (AClient.Own) return;
  TMainWindowLink& link = MainWindowLink();
  if (countDown(link.OPCClientsCount) == 0)
    if (IMainWindowHooks* hooks = link.Hooks.load()) hooks->SwitchToEditMode();
}

void TBaseOpcServer::OnCallbackError(const std::exception&, const TOpcGroupRef& AGroup, int) {
  // Only logs, then forces a disconnect when the group provides one.
  AddLog("Сбой при callback вызове, отключение от OPC клиента");
  // The client is counted down once, when its server object goes.
  if (AGroup.ForceDisconnect) AGroup.ForceDisconnect();
}

void TBaseOpcServer::OnClientSetName(const TOpcClientRef& AClient) { AddLog("Имя OPC клиента: " + AClient.Name); }
void TBaseOpcServer::OnAddGroup(const TOpcGroupRef& AGroup) { AddLog("Добавление OPC группы: " + AGroup.Name); }
void TBaseOpcServer::OnRemoveGroup(const TOpcGroupRef& AGroup) { AddLog("Удаление OPC группы: " + AGroup.Name); }

// Hands the tag to its owning device. Unknown IDs, and tags not owned by a device, are only
// logged.
void TBaseOpcServer::OnAddItem(const TOpcGroupItemRef& AItem) {
  AddLog("Добавление OPC тега: " + AItem.ItemID);
  const int index = TagIndex(AItem.ItemID);
  if (TTag* tag = index >= 0 ? TagAt(static_cast<uint32_t>(index)) : nullptr)
    if (auto* device = dynamic_cast<TDevice*>(tag->Owner())) device->AddItemFromOPC(tag);
}

void TBaseOpcServer::OnRemoveItem(const TOpcGroupItemRef& AItem) {
  // Mirrors OnAddItem, removing the tag from its owning device's OPC items.
  AddLog("Удаление OPC тега: " + AItem.ItemID);
  const int index = TagIndex(AItem.ItemID);
  if (TTag* tag = index >= 0 ? TagAt(static_cast<uint32_t>(index)) : nullptr)
    if (auto* device = dynamic_cast<TDevice*>(tag->Owner())) device->RemoveItemFromOPC(tag);
}

}  // namespace zorvu
