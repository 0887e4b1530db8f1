// The server object's OPC HDA interfaces: the client's HDA items, the historian's status
// and attributes, synchronous raw and attribute reads through the item server, and the
// asynchronous requests queued on the client's HDA thread.
#include <fmt/format.h>

#include "ZorvuVersion.h"
#include "foundation/FormatSettings.h"
#include "foundation/Logs.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerImpl.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

namespace {

// One row of the HDA item attributes reported to clients: ID, name, description and VARTYPE. The
// type 31 is the same value used as VT_LPWSTR for the string attributes.
struct THdaAttributeRow {
  uint32_t Id;
  const char* Name;
  const char* Description;
  VARTYPE Type;
};
constexpr THdaAttributeRow kHdaAttributes[] = {
    {OPCHDA_DATA_TYPE, "Item data type", "Тип данных тега", VT_I2},
    {OPCHDA_DESCRIPTION, "Item description", "Описание тега", 31},
    {OPCHDA_ITEMID, "Item Id", "Item Id", 31},
};
// Must equal the number of rows in kHdaAttributes, since the arrays in GetItemAttributes are sized
// by it.
constexpr uint32_t kHdaAttributeCount = 3;

// The same three attribute IDs as the table. The asynchronous attribute read accepts only these.
bool KnownAttribute(uint32_t AId) {
  return AId == OPCHDA_DATA_TYPE || AId == OPCHDA_DESCRIPTION || AId == OPCHDA_ITEMID;
}

// Logs the requested history range and row count before the read is run or queued.
void LogArchiveRequest(TDateTime AStart, TDateTime AEnd, uint32_t ACount) {
  AddLog(fmt::format("Запрос архива с \"{}\" по \"{}\", количество строк {}", DateTimeToStr(AStart),
                     DateTimeToStr(AEnd), ACount));
}

// Both times zero, or one of them with no count: E_INVALIDARG.
void CheckRawRange(TDateTime AStart, TDateTime AEnd, uint32_t ANumValues) {
  // For example, start set, end zero and count 100 passes, while the same with count 0 is refused.
  if (AStart == 0 && AEnd == 0) throw EOpcError(E_INVALIDARG);
  if ((AStart == 0 || AEnd == 0) && ANumValues == 0) throw EOpcError(E_INVALIDARG);
}

}  // namespace

// Maps an item server handle to the client's handle via the HDA items list. Handles never added by
// GetItemHandles map to OPC_INVALID_HANDLE.
OPCHANDLE TServerImpl::HdaClientHandle(OPCHANDLE AServerHandle) const {
  const int index = FHDAItemsList.FindItemByServerHandle(AServerHandle);
  return index < 0 ? OPC_INVALID_HANDLE : FHDAItemsList.GetItem(index).hClient;
}

// The thread exists only while a sink is advised. Every asynchronous request calls this before
// allocating its arrays, so a refusal leaves nothing to free.
THDAAsynchThread& TServerImpl::HdaThread() {
  // Without an advised sink no thread runs the request: it is refused, nothing queued.
  if (!FHDAAsynchThread) throw EOpcError(CONNECT_E_NOCONNECTION);
  return *FHDAAsynchThread;
}

// ---- IOPCHDA_Server

HRESULT TServerImpl::GetItemAttributes(uint32_t* pdwCount, uint32_t** ppdwAttrID, LPWSTR** ppszAttrName,
                                       LPWSTR** ppszAttrDesc, VARTYPE** ppvtAttrDataType) {
  // Reports the three attributes of kHdaAttributes with newly allocated arrays owned by the
  // caller.
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCount || !ppdwAttrID || !ppszAttrName || !ppszAttrDesc || !ppvtAttrDataType) return E_POINTER;
    *pdwCount = 0;
    auto* ids = TaskArray<uint32_t>(kHdaAttributeCount);
    auto* names = static_cast<LPWSTR*>(TaskMemAllocZero(sizeof(LPWSTR) * kHdaAttributeCount));
    auto* descriptions = static_cast<LPWSTR*>(TaskMemAllocZero(sizeof(LPWSTR) * kHdaAttributeCount));
    auto* types = TaskArray<VARTYPE>(kHdaAttributeCount);
    for (uint32_t i = 0; i < kHdaAttributeCount; ++i) {
      ids[i] = kHdaAttributes[i].Id;
      names[i] = TaskStrDup(kHdaAttributes[i].Name);
      descriptions[i] = TaskStrDup(kHdaAttributes[i].Description);
      types[i] = kHdaAttributes[i].Type;
    }
    *pdwCount = kHdaAttributeCount;
    *ppdwAttrID = ids;
    *ppszAttrName = names;
    *ppszAttrDesc = descriptions;
    *ppvtAttrDataType = types;
    return S_OK;
  });
}

// No aggregates are offered: the count is zero and every array null. This runs without ComCall,
// having nothing that can throw.
HRESULT TServerImpl::GetAggregates(uint32_t* pdwCount, uint32_t** ppdwAggrID, LPWSTR** ppszAggrName,
                                   LPWSTR** ppszAggrDesc) {
  if (!pdwCount || !ppdwAggrID || !ppszAggrName || !ppszAggrDesc) return E_POINTER;
  *pdwCount = 0;
  *ppdwAggrID = nullptr;
  *ppszAggrName = nullptr;
  *ppszAggrDesc = nullptr;
  return S_OK;
}

// The status is always OPCHDA_UP. Current and start times come from the item server, the version
// from the build constants, and both text fields from VendorInfo().
HRESULT TServerImpl::GetHistorianStatus(OPCHDA_SERVERSTATUS* pwStatus, FILETIME** pftCurrentTime,
                                        FILETIME** pftStartTime, uint16_t* pwMajorVersion, uint16_t* pwMinorVersion,
                                        uint16_t* pwBuildNumber, uint32_t* pdwMaxReturnValues,
                                        LPWSTR* ppszStatusString, LPWSTR* ppszVendorInfo) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pwStatus || !pftCurrentTime || !pftStartTime || !pwMajorVersion || !pwMinorVersion || !pwBuildNumber ||
        !pdwMaxReturnValues || !ppszStatusString || !ppszVendorInfo)
      return E_POINTER;
    TOpcItemServer& server = GetItemServer();
    *pwStatus = OPCHDA_UP;
    *pftCurrentTime = TaskArray<FILETIME>(1);
    server.GetServerTime(**pftCurrentTime);
    *pftStartTime = TaskArray<FILETIME>(1);
    **pftStartTime = server.StartupTime();
    *pwMajorVersion = ZORVU_VERSION_MAJOR;
    *pwMinorVersion = ZORVU_VERSION_MINOR;
    *pwBuildNumber = ZORVU_VERSION_BUILD;
    *pdwMaxReturnValues = 0;
    *ppszStatusString = TaskStrDup(server.VendorInfo());
    *ppszVendorInfo = TaskStrDup(server.VendorInfo());
    return S_OK;
  });
}

// Resolves each item ID and records the pair of client handle and server handle in FHDAItemsList.
// The later HDA calls accept only those recorded handles. An unresolved ID gets
// OPC_INVALID_HANDLE, its error and S_FALSE.
HRESULT TServerImpl::GetItemHandles(uint32_t dwCount, LPWSTR* pszItemID, OPCHANDLE* phClient, OPCHANDLE** pphServer,
                                    HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pphServer || !ppErrors) return E_POINTER;
    *pphServer = nullptr;
    *ppErrors = nullptr;
    if (dwCount == 0 || !pszItemID || !phClient) return E_INVALIDARG;
    auto* handles = TaskArray<OPCHANDLE>(dwCount);
    auto* errors = TaskArray<HRESULT>(dwCount);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        handles[i] = GetItemServer().GetItemHandle(WideToUtf8(pszItemID[i]));
        FHDAItemsList.Add(THDAItemInfo{phClient[i], handles[i]});
      } catch (const EOpcError& e) {
        handles[i] = OPC_INVALID_HANDLE;
        errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    *pphServer = handles;
    *ppErrors = errors;
    return result;
  });
}

// Removes the first list entry for each server handle. A handle not found gives
// OPC_E_INVALIDHANDLE in its slot and S_FALSE.
HRESULT TServerImpl::ReleaseItemHandles(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    if (dwCount == 0 || !phServer) return E_INVALIDARG;
    auto* errors = TaskArray<HRESULT>(dwCount);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      const int index = FHDAItemsList.FindItemByServerHandle(phServer[i]);
      if (index < 0) {
        errors[i] = OPC_E_INVALIDHANDLE;
        result = S_FALSE;
      } else {
        FHDAItemsList.Delete(index);
      }
    }
    *ppErrors = errors;
    return result;
  });
}

// Checks each ID with the item server without recording anything. An empty request is E_FAIL here,
// not E_INVALIDARG.
HRESULT TServerImpl::ValidateItemIDs(uint32_t dwCount, LPWSTR* pszItemID, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    if (dwCount == 0 || !pszItemID) return E_FAIL;
    auto* errors = TaskArray<HRESULT>(dwCount);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        GetItemServer().CheckItemID(WideToUtf8(pszItemID[i]));
      } catch (const EOpcError& e) {
        errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    *ppErrors = errors;
    return result;
  });
}

// The browser fills per-attribute errors itself. If it throws an EOpcError, the errors array is
// freed before the error is rethrown, so nothing leaks. With no attributes the errors pointer
// stays null.
HRESULT TServerImpl::CreateBrowse(uint32_t dwCount, uint32_t* pdwAttrID, OPCHDA_OPERATORCODES*, VARIANT*,
                                  IOPCHDA_Browser** pphBrowser, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pphBrowser || !ppErrors) return E_POINTER;
    *pphBrowser = nullptr;
    *ppErrors = nullptr;
    HRESULT* errors = dwCount ? TaskArray<HRESULT>(dwCount) : nullptr;
    try {
      *pphBrowser = CreateComObject<THDABrowserImpl, IOPCHDA_Browser>(dwCount, pdwAttrID, errors).Detach();
    } catch (const EOpcError&) {
      CoTaskMemFree(errors);
      throw;
    }
    *ppErrors = errors;
    return S_OK;
  });
}

// ---- IOPCHDA_SyncRead

HRESULT TServerImpl::ReadRaw(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues, BOOL bBounds,
                             uint32_t dwNumItems, OPCHANDLE* phServer, OPCHDA_ITEM** ppItemValues,
                             HRESULT** ppErrors) {
  // The range is checked and logged before the outputs are nulled. The read goes through the item
  // server with the server handles, and the client handles are filled in afterwards.
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppItemValues || !ppErrors) return E_POINTER;
    const TDateTime start = HDATimeToDateTime(htStartTime);
    const TDateTime end = HDATimeToDateTime(htEndTime);
    CheckRawRange(start, end, dwNumValues);
    LogArchiveRequest(start, end, dwNumValues);
    *ppItemValues = nullptr;
    *ppErrors = nullptr;
    CheckArrayArgs(dwNumItems, phServer);
    // The loop serves other calls while the devices answer: this object stays.
    ComPtr<IOPCServer> self(this);
    auto* errors = TaskArray<HRESULT>(dwNumItems);
    auto* items = TaskArray<OPCHDA_ITEM>(dwNumItems);
    const HRESULT result = GetItemServer().HDAReadRaw(start, end, dwNumValues, bBounds != 0, dwNumItems, phServer,
                                                      items, errors, nullptr);
    // Unknown server handles map to OPC_INVALID_HANDLE, since HdaClientHandle finds no entry.
    for (uint32_t i = 0; i < dwNumItems; ++i) items[i].hClient = HdaClientHandle(phServer[i]);
    *ppItemValues = items;
    *ppErrors = errors;
    return result;
  });
}

// Processed reads are not served. Every item gets OPC_E_INVALIDHANDLE and the values stay null, so
// the call returns S_FALSE.
HRESULT TServerImpl::ReadProcessed(OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, uint32_t dwNumItems, OPCHANDLE*, uint32_t*,
                                   OPCHDA_ITEM** ppItemValues, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppItemValues || !ppErrors) return E_POINTER;
    *ppItemValues = nullptr;
    auto* errors = TaskArray<HRESULT>(dwNumItems);
    for (uint32_t i = 0; i < dwNumItems; ++i) errors[i] = OPC_E_INVALIDHANDLE;
    *ppErrors = errors;
    return S_FALSE;
  });
}

HRESULT TServerImpl::ReadAtTime(uint32_t, FILETIME*, uint32_t, OPCHANDLE*, OPCHDA_ITEM**, HRESULT**) {
  return E_NOTIMPL;
}
HRESULT TServerImpl::ReadModified(OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, uint32_t, OPCHANDLE*, OPCHDA_MODIFIEDITEM**,
                                  HRESULT**) {
  return E_NOTIMPL;
}

// Reads attributes of one item handle that must be in FHDAItemsList. The client handle is looked
// up before the call and stamped on every returned record.
HRESULT TServerImpl::ReadAttribute(OPCHDA_TIME*, OPCHDA_TIME*, OPCHANDLE hServer, uint32_t dwNumAttributes,
                                   uint32_t* pdwAttributeIDs, OPCHDA_ATTRIBUTE** ppAttributeValues,
                                   HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppAttributeValues || !ppErrors) return E_POINTER;
    *ppAttributeValues = nullptr;
    *ppErrors = nullptr;
    if (dwNumAttributes == 0 || !pdwAttributeIDs) return E_INVALIDARG;
    const OPCHANDLE client = HdaClientHandle(hServer);
    if (FHDAItemsList.FindItemByServerHandle(hServer) < 0) return OPC_E_INVALIDHANDLE;
    auto* errors = TaskArray<HRESULT>(dwNumAttributes);
    auto* records = TaskArray<OPCHDA_ATTRIBUTE>(dwNumAttributes);
    const HRESULT result =
        GetItemServer().HDAReadAttribute(hServer, dwNumAttributes, pdwAttributeIDs, records, errors);
    // A result other than S_OK or S_FALSE frees both arrays and the attribute data already placed
    // in them. The client then gets only the error.
    if (result != S_OK && result != S_FALSE) {
      FreeHdaAttributeArrays(dwNumAttributes, records);
      CoTaskMemFree(records);
      CoTaskMemFree(errors);
      return result;
    }
    for (uint32_t i = 0; i < dwNumAttributes; ++i) records[i].hClient = client;
    *ppAttributeValues = records;
    *ppErrors = errors;
    return result;
  });
}

// ---- IOPCHDA_SyncUpdate: history is read only.

HRESULT TServerImpl::QueryCapabilities(OPCHDA_UPDATECAPABILITIES*) { return E_NOTIMPL; }
// Each update method returns E_NOTIMPL without touching its outputs.
HRESULT TServerImpl::Insert(uint32_t, OPCHANDLE*, FILETIME*, VARIANT*, uint32_t*, HRESULT**) { return E_NOTIMPL; }
HRESULT TServerImpl::Replace(uint32_t, OPCHANDLE*, FILETIME*, VARIANT*, uint32_t*, HRESULT**) { return E_NOTIMPL; }
HRESULT TServerImpl::InsertReplace(uint32_t, OPCHANDLE*, FILETIME*, VARIANT*, uint32_t*, HRESULT**) {
  return E_NOTIMPL;
}
HRESULT TServerImpl::DeleteRaw(OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, OPCHANDLE*, HRESULT**) { return E_NOTIMPL; }
HRESULT TServerImpl::DeleteAtTime(uint32_t, OPCHANDLE*, FILETIME*, HRESULT**) { return E_NOTIMPL; }

// ---- IOPCHDA_AsyncRead

HRESULT TServerImpl::ReadRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                             uint32_t dwNumValues, BOOL bBounds, uint32_t dwNumItems, OPCHANDLE* phServer,
                             uint32_t* pdwCancelID, HRESULT** ppErrors) {
  // Checks the range and items, requires the HDA thread, then queues one raw-read task for the
  // valid handles. Unknown handles get OPC_E_INVALIDHANDLE and are left out of the task.
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCancelID || !ppErrors) return E_POINTER;
    const TDateTime start = HDATimeToDateTime(htStartTime);
    const TDateTime end = HDATimeToDateTime(htEndTime);
    *ppErrors = nullptr;
    CheckRawRange(start, end, dwNumValues);
    CheckArrayArgs(dwNumItems, phServer);
    THDAAsynchThread& thread = HdaThread();
    LogArchiveRequest(start, end, dwNumValues);
    auto task = std::make_shared<THDAReadRawTask>(dwTransactionID, start, end, dwNumValues, bBounds != 0);
    auto* errors = TaskArray<HRESULT>(dwNumItems);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwNumItems; ++i) {
      const OPCHANDLE client = HdaClientHandle(phServer[i]);
      if (FHDAItemsList.FindItemByServerHandle(phServer[i]) < 0) {
        errors[i] = OPC_E_INVALIDHANDLE;
        result = S_FALSE;
        continue;
      }
      task->AddItem(phServer[i], client);
    }
    *pdwCancelID = task->CancelID();
    thread.AddTask(std::move(task));
    *ppErrors = errors;
    return result;
  });
}

// Subscribes to raw history from a start time, sending updates at the given interval. Start,
// interval and items are all required.
HRESULT TServerImpl::AdviseRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, FILETIME ftUpdateInterval,
                               uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCancelID || !ppErrors) return E_POINTER;
    if (!htStartTime) return E_INVALIDARG;
    const TDateTime start = HDATimeToDateTime(htStartTime);
    // The interval is the low 32 bits of the FILETIME in 100 ns units, turned into milliseconds.
    // For example, 10,000,000 gives 1000 ms, and anything under 10000 gives 0, which is refused.
    const uint32_t interval = ftUpdateInterval.dwLowDateTime / 10000u;
    *ppErrors = nullptr;
    if (start == 0 || interval == 0 || dwNumItems == 0 || !phServer) return E_INVALIDARG;
    THDAAsynchThread& thread = HdaThread();
    AddLog(fmt::format("Запрос на подписку архивов с \"{}\" с интервалом {} мс", DateTimeToStr(start), interval));
    auto task = std::make_shared<THDAAdviseRawTask>(dwTransactionID, start, interval);
    auto* errors = TaskArray<HRESULT>(dwNumItems);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwNumItems; ++i) {
      if (FHDAItemsList.FindItemByServerHandle(phServer[i]) < 0) {
        errors[i] = OPC_E_INVALIDHANDLE;
        result = S_FALSE;
        continue;
      }
      task->AddItem(phServer[i], HdaClientHandle(phServer[i]));
    }
    *pdwCancelID = task->CancelID();
    thread.AddTask(std::move(task));
    *ppErrors = errors;
    return result;
  });
}

HRESULT TServerImpl::ReadProcessed(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, uint32_t, OPCHANDLE*, uint32_t*,
                                   uint32_t*, HRESULT**) {
  return E_NOTIMPL;
}
HRESULT TServerImpl::AdviseProcessed(uint32_t, OPCHDA_TIME*, FILETIME, uint32_t, OPCHANDLE*, uint32_t*, uint32_t,
                                     uint32_t*, HRESULT**) {
  return E_NOTIMPL;
}
HRESULT TServerImpl::ReadAtTime(uint32_t, uint32_t, FILETIME*, uint32_t, OPCHANDLE*, uint32_t*, HRESULT**) {
  return E_NOTIMPL;
}
HRESULT TServerImpl::ReadModified(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, uint32_t, OPCHANDLE*, uint32_t*,
                                  HRESULT**) {
  return E_NOTIMPL;
}

// Only the three known attribute IDs are queued. Each accepted one is answered OPC_S_CURRENTVALUE
// and each other one OPC_E_INVALIDATTRID. The handle is checked before the arguments.
HRESULT TServerImpl::ReadAttribute(uint32_t dwTransactionID, OPCHDA_TIME*, OPCHDA_TIME*, OPCHANDLE hServer,
                                   uint32_t dwNumAttributes, uint32_t* dwAttributeIDs, uint32_t* pdwCancelID,
                                   HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCancelID || !ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    if (FHDAItemsList.FindItemByServerHandle(hServer) < 0) return OPC_E_INVALIDHANDLE;
    if (dwNumAttributes == 0 || !dwAttributeIDs) return E_INVALIDARG;
    THDAAsynchThread& thread = HdaThread();
    auto* errors = TaskArray<HRESULT>(dwNumAttributes);
    auto task = std::make_shared<THDAReadAttibutesTask>(dwTransactionID);
    *pdwCancelID = task->CancelID();
    for (uint32_t i = 0; i < dwNumAttributes; ++i) {
      if (KnownAttribute(dwAttributeIDs[i])) {
        task->AddAttributeID(dwAttributeIDs[i]);
        errors[i] = OPC_S_CURRENTVALUE;
      } else {
        errors[i] = OPC_E_INVALIDATTRID;
      }
    }
    *ppErrors = errors;
    // With no known attribute the call is E_FAIL. The cancel ID and errors are already handed out,
    // and no task is queued.
    if (task->NumItems() == 0) return E_FAIL;
    task->SetItem(hServer, HdaClientHandle(hServer));
    thread.AddTask(std::move(task));
    return S_OK;
  });
}

// Without an HDA thread there is nothing to cancel. When the thread does not accept the ID, the
// answer is E_FAIL; otherwise a cancel task for that ID is queued on the thread.
HRESULT TServerImpl::Cancel(uint32_t dwCancelID) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!FHDAAsynchThread) return E_INVALIDARG;
    if (!FHDAAsynchThread->CancelTask(dwCancelID)) return E_FAIL;
    FHDAAsynchThread->AddTask(std::make_shared<THDACancelAsynchReadTask>(dwCancelID));
    return S_OK;
  });
}

}  // namespace zorvu
