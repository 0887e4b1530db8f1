#include "servers/opc/BaseOpcServer.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/HistoryUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "model/WriteTaskUnit.h"

namespace zorvu {

namespace {

constexpr uint32_t HDA_ATTRID_DATA_TYPE = 1;
constexpr uint32_t HDA_ATTRID_DESCRIPTION = 2;
constexpr uint32_t HDA_ATTRID_ITEMID = 13;

TTagsList* ConfigTags() {
  TConfiguration* config = GetConfiguration();
  return config ? &config->TagsList() : nullptr;
}

int TagIndex(const std::string& AItemID) {
  TTagsList* tags = ConfigTags();
  return tags ? tags->GetIndexByTagName(AItemID) : -1;
}

TAccessRights RightsOf(const TTag& ATag, bool AWriteOnlyApart) {
  if (ATag.GetOnlyForRead()) return OPC_READABLE;
  if (AWriteOnlyApart && ATag.OnlyForWrite()) return OPC_WRITEABLE;
  return OPC_READABLE | OPC_WRITEABLE;
}

void LogDeviceLimit(const TDevice& ADevice) { AddLog(fmt::sprintf(WRITE_LIMIT_MESSAGE, ADevice.Name())); }

// The write's bounded wait; with a pump, the caller's loop keeps running meanwhile.
void WaitForTasks(TWriteRequest& ARequest, const std::function<void()>& APump) {
  const uint64_t deadline = GetTickCountMs() + ARequest.WaitLimitMs();
  if (APump) {
    for (int i = 0; i < ARequest.TasksCount(); ++i) {
      const TDeviceWriteTaskPtr& task = ARequest.Task(i);
      while (!task->Ready() && GetTickCountMs() < deadline) {
        APump();
        task->WaitReady(std::min(deadline, GetTickCountMs() + 2));
      }
    }
  }
  ARequest.WaitUntil(deadline);
}

}  // namespace

void LogClientWrite(const Value& AValue, const TTag& ATag, const char* ASource) {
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
  if (!tags || AHandle >= static_cast<uint32_t>(tags->Count())) return nullptr;
  return tags->GetItem(static_cast<int>(AHandle));
}

TDevice* TBaseOpcServer::DeviceOf(const TTag& ATag) {
  TConfiguration* config = GetConfiguration();
  auto* device = dynamic_cast<TDevice*>(ATag.Owner());
  if (!config || !device || config->DevicesList().IndexOf(device) < 0) return nullptr;
  return device;
}

void TBaseOpcServer::OnError(const std::exception& AError) { AddLog(AError.what()); }

TOpcServerOptions TBaseOpcServer::GetServerOptions() const {
  return TOpcItemServer::GetServerOptions() | OpcOption(soHierarchicalBrowsing);
}

bool TBaseOpcServer::SubscribeToItem(uint32_t AHandle, TItemCallback ACallback) {
  TTag* tag = TagAt(AHandle);
  if (!tag) throw EOpcError(OPC_E_INVALIDHANDLE);
  if (tag->UpdateWithoutChanges()) return false;
  tag->SetUpdateEvent(std::move(ACallback));
  return true;
}

void TBaseOpcServer::UnsubscribeToItem(uint32_t AHandle) {
  try {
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
    case 2: case 3: case 4: case 5: case 18: case 19: case 20: AInfo.AnalogLimits = true; break;
    default: break;
  }
  AInfo.Description = tag->Description();
  AInfo.AccessRights = RightsOf(*tag, false);
  AInfo.DataType = tag->OPCType();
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
      const std::string& description = current->Description().empty() ? current->Name() : current->Description();
      AList.AddItemID(current->FullName(), RightsOf(*current, true), current->OPCType(), description,
                      current->History());
    }
  } catch (const std::exception& e) {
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
                                       std::vector<HRESULT>& AErrors) {
  const size_t count = std::min(AHandles.size(), AValues.size());
  AErrors.resize(AHandles.size(), S_OK);
  TWriteRequest request;
  {
    TWriteLockGuard lock;
    for (size_t i = 0; i < count; ++i) {
      if (AHandles[i] == OPC_INVALID_HANDLE) continue;
      TTag* tag = TagAt(AHandles[i]);
      TDevice* device = tag ? DeviceOf(*tag) : nullptr;
      if (!device) {
        AErrors[i] = OPC_E_INVALIDHANDLE;
      } else if (device->WriteTasksCount() >= MAX_DEVICE_WRITE_TASKS) {
        AErrors[i] = OPC_E_WRITEQUERY;
        LogDeviceLimit(*device);
      }
      if (AErrors[i] != S_OK) continue;
      tag->SetWriteValue(AValues[i]);
      LogClientWrite(AValues[i], *tag, "OPC DA");
      // The device's system-tag step takes the write value itself.
      if (dynamic_cast<TSystemTag*>(tag)) continue;
      AErrors[i] = request.AddItem(*device, tag, static_cast<uint32_t>(i));
    }
  }
  WaitForTasks(request, WaitPump());
  request.CollectResults(AErrors);
  for (HRESULT error : AErrors)
    if (error != S_OK) return S_FALSE;
  return S_OK;
}

HRESULT TBaseOpcServer::HistoryRequest(bool AAdvise, TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues,
                                       bool ABounds, std::vector<TDateTime>* ATimes,
                                       const std::vector<uint32_t>& AServerHandles,
                                       std::vector<THdaItemValues>& AItems, std::vector<HRESULT>& AErrors) {
  const size_t count = AServerHandles.size();
  AItems.assign(count, {});
  AErrors.assign(count, E_FAIL);
  // Where each item's values come from: an operation and a set of it (none for an item
  // that names no history tag of a device of the configuration; it fails with
  // OPC_E_INVALIDHANDLE).
  struct TSlot {
    THistoryOperation* Operation = nullptr;
    int Set = -1;
  };
  std::vector<TSlot> slots(count);
  THistoryOperationsList operations;
  uint32_t longestTimeout = 0;
  {
    TWriteLockGuard lock;
    TDevice* current = nullptr;
    THistoryOperationPtr operation;
    for (size_t i = 0; i < count; ++i) {
      auto* tag = dynamic_cast<THistoryTag*>(TagAt(AServerHandles[i]));
      TDevice* device = tag ? DeviceOf(*tag) : nullptr;
      if (!device) {
        AErrors[i] = OPC_E_INVALIDHANDLE;
        continue;
      }
      if (device != current || !operation) {
        operation = std::make_shared<THistoryOperation>();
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
      if (AAdvise && ATimes && i < ATimes->size())
        operation->GetItems(slots[i].Set)->SetAdwiseTime((*ATimes)[i]);
    }
  }
  operations.WaitAll(ClientWaitLimitMs(longestTimeout));
  HRESULT result = S_OK;
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i].Operation) {
      result = S_FALSE;
      continue;
    }
    const THistoryOperation& operation = *slots[i].Operation;
    const THistoryValuesSet* set = operation.GetItems(slots[i].Set);
    AErrors[i] = operation.ItemResult(slots[i].Set);
    if (operation.Ready() && set) {
      if (AAdvise && ATimes && i < ATimes->size()) (*ATimes)[i] = set->AdwiseTime();
      for (int j = 0; j < set->ValuesCount(); ++j) {
        const THistoryValue* value = set->GetValue(j);
        AItems[i].push_back(THdaValue{DateTimeToFileTimeUTC(value->TimeStamp), value->Quality, value->Value});
      }
      if (AAdvise && !AItems[i].empty()) AErrors[i] = S_OK;
    }
    if (FAILED(AErrors[i])) result = S_FALSE;
  }
  return result;
}

HRESULT TBaseOpcServer::HDAReadRaw(TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues, bool ABounds,
                                   const std::vector<uint32_t>& AServerHandles, std::vector<THdaItemValues>& AItems,
                                   std::vector<HRESULT>& AErrors) {
  return HistoryRequest(false, AStartTime, AEndTime, ANumValues, ABounds, nullptr, AServerHandles, AItems, AErrors);
}

HRESULT TBaseOpcServer::HDAAdviseRaw(std::vector<TDateTime>& ATimes, const std::vector<uint32_t>& AServerHandles,
                                     std::vector<THdaItemValues>& AItems, std::vector<HRESULT>& AErrors) {
  return HistoryRequest(true, 0, 0, 0, false, &ATimes, AServerHandles, AItems, AErrors);
}

HRESULT TBaseOpcServer::HDAReadAttribute(uint32_t AServerHandle, const std::vector<uint32_t>& AAttributeIDs,
                                         std::vector<Value>& AAttributes, std::vector<HRESULT>& AErrors) {
  TTag* tag = TagAt(AServerHandle);
  if (!tag) return OPC_E_INVALIDHANDLE;
  AAttributes.resize(AAttributeIDs.size());
  AErrors.assign(AAttributeIDs.size(), OPC_E_INVALIDATTRID);
  for (size_t k = 0; k < AAttributeIDs.size(); ++k) {
    switch (AAttributeIDs[k]) {
      case HDA_ATTRID_DATA_TYPE: AAttributes[k] = Value(static_cast<int16_t>(tag->GetvType())); break;
      case HDA_ATTRID_DESCRIPTION: AAttributes[k] = Value(tag->Description()); break;
      case HDA_ATTRID_ITEMID: AAttributes[k] = Value(tag->FullName()); break;
      default: continue;
    }
    AErrors[k] = OPC_S_CURRENTVALUE;
  }
  return S_FALSE;
}

void TBaseOpcServer::OnClientConnect(const TOpcClientRef& AClient) {
  AddLog(AClient.Name.empty() ? std::string("Подключение OPC клиента") : "Подключение OPC клиента: " + AClient.Name);
  // Polling follows OPC DA clients only in the windowed mode, which the desktop part
  // brings; the service starts and stops polling by itself.
  FClientCount.fetch_add(1, std::memory_order_acq_rel);
}

void TBaseOpcServer::OnClientDisconnect(const TOpcClientRef& AClient) {
  AddLog(AClient.Name.empty() ? std::string("Отключение OPC клиента") : "Отключение OPC клиента: " + AClient.Name);
  int count = FClientCount.load(std::memory_order_acquire);
  while (count > 0 && !FClientCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
}

void TBaseOpcServer::OnCallbackError(const std::exception&, const TOpcGroupRef& AGroup, int) {
  AddLog("Сбой при callback вызове, отключение от OPC клиента");
  // The client is counted down once, when its server object goes.
  if (AGroup.ForceDisconnect) AGroup.ForceDisconnect();
}

void TBaseOpcServer::OnClientSetName(const TOpcClientRef& AClient) { AddLog("Имя OPC клиента: " + AClient.Name); }
void TBaseOpcServer::OnAddGroup(const TOpcGroupRef& AGroup) { AddLog("Добавление OPC группы: " + AGroup.Name); }
void TBaseOpcServer::OnRemoveGroup(const TOpcGroupRef& AGroup) { AddLog("Удаление OPC группы: " + AGroup.Name); }

void TBaseOpcServer::OnAddItem(const TOpcGroupItemRef& AItem) {
  AddLog("Добавление OPC тега: " + AItem.ItemID);
  const int index = TagIndex(AItem.ItemID);
  if (TTag* tag = index >= 0 ? TagAt(static_cast<uint32_t>(index)) : nullptr)
    if (auto* device = dynamic_cast<TDevice*>(tag->Owner())) device->AddItemFromOPC(tag);
}

void TBaseOpcServer::OnRemoveItem(const TOpcGroupItemRef& AItem) {
  AddLog("Удаление OPC тега: " + AItem.ItemID);
  const int index = TagIndex(AItem.ItemID);
  if (TTag* tag = index >= 0 ? TagAt(static_cast<uint32_t>(index)) : nullptr)
    if (auto* device = dynamic_cast<TDevice*>(tag->Owner())) device->RemoveItemFromOPC(tag);
}

}  // namespace zorvu
