/*
 * Carries out a group's asynchronous read, refresh and write requests. Read and refresh tasks take
 * the item handles they need when the request arrives and run later through DoProcess, which
 * unlinks them from the group before they do any work. A read task fills a callback record and
 * passes it to the server's callback thread, while a refresh hands its items to the group's
 * data-change sending. A write task calls the item server's SetItemsValues on its own thread and
 * then reports the result through an IOPCDataCallback passed in as a marshaled stream. The write
 * task's cancel flag is shared with SetItemsValues, so the writer can see a cancel while it is
 * still running.
 */
#include "servers/opcda/AsyncTasks.h"

#include <utility>

#include "foundation/Logs.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/GroupImpl.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerImpl.h"

namespace zorvu {

namespace {

FILETIME ServerNow() {
  FILETIME now{};
  GetItemServer().GetServerTime(now);
  return now;
}

}  // namespace

TAsyncTask::TAsyncTask(TGroupImpl& AGroup, uint32_t ATransactionID)
    : TransactionID(ATransactionID), CancelID(NewServerHandle()), FGroup(&AGroup) {}

// Processing happens at most once: Deleted is set, and the task leaves the group's list first, so
// a second call does nothing. A blocked task is still removed but sends nothing.
void TAsyncTask::DoProcess() {
  if (Deleted) return;
  FGroup->RemoveTask(this);
  Deleted = true;
  if (!BlockProcess) Process();
}

// Unknown handles get OPC_E_INVALIDHANDLE and S_FALSE and are skipped. If no handle is valid, no
// callback is sent. With max ages the server time is taken now, so ages are measured from the
// request and not from processing.
TAsyncReadTask::TAsyncReadTask(TGroupImpl& AGroup, uint32_t ATransactionID, uint32_t ACount,
                               const OPCHANDLE* AHandles, const uint32_t* AMaxAges, HRESULT* AErrors,
                               HRESULT& AResult)
    : TAsyncTask(AGroup, ATransactionID), FMaxAge(AMaxAges != nullptr) {
  AResult = S_OK;
  for (uint32_t i = 0; i < ACount; ++i) {
    TGroupItemImpl* item = AGroup.FindItemOrNull(AHandles[i]);
    if (!item) {
      if (AErrors) AErrors[i] = OPC_E_INVALIDHANDLE;
      AResult = S_FALSE;
      continue;
    }
    FItems.push_back(TAsyncItemRef{item->hServer(), item->hClient(), AMaxAges ? AMaxAges[i] : 0});
  }
  if (FItems.empty()) BlockProcess = true;
  if (FMaxAge) FActualTimestamp = ServerNow();
}

// Without a server or a DA2 callback connection the read is dropped silently.
void TAsyncReadTask::Process() {
  TServerImpl* server = FGroup->Server();
  if (!server || !FGroup->DA2Connected()) return;
  const uint32_t count = static_cast<uint32_t>(FItems.size());
  auto operation = std::make_unique<TAsyncCallbackOnDataChange>(FGroup->DataCallbackCookie(), FGroup->GroupRef(), 1,
                                                                count);
  operation->TransactionID = TransactionID;
  operation->hClientGroup = FGroup->ClientGroupHandle();
  for (uint32_t i = 0; i < count; ++i) {
    operation->ClientHandles[i] = FItems[i].hClient;
    try {
      // Looked up again: an item removed since the request is reported, never touched.
      TGroupItemImpl* item = FGroup->FindItemOrNull(FItems[i].hServer);
      if (!item) throw EOpcError(OPC_E_INVALIDHANDLE);
      operation->ClientHandles[i] = item->hClient();
      // With max ages an item may answer from its cache no older than its age; otherwise it reads
      // from the device.
      const TVqt vqt = FMaxAge ? item->GetMaxAgeVQT(FItems[i].MaxAge, FActualTimestamp) : item->GetDeviceVQT();
      const HRESULT hr = item->ToClient(vqt, &operation->Values[i]);
      // A failed conversion may leave a partly filled VARIANT, so it is cleared before the slot
      // carries the error.
      if (FAILED(hr)) {
        VariantClear(&operation->Values[i]);
        throw EOpcError(hr);
      }
      operation->Qualities[i] = vqt.Quality;
      operation->Timestamps[i] = vqt.Time;
    } catch (const EOpcError& e) {
      operation->Errors[i] = e.ErrorCode();
    }
    // Quality bits 0xC0 mean good; e.g. an uncertain quality 0x40 makes the master quality S_FALSE
    // even though the item has no error.
    if (operation->Errors[i] != S_OK) operation->MasterError = S_FALSE;
    if ((operation->Qualities[i] & 0xC0) != 0xC0) operation->MasterQuality = S_FALSE;
  }
  server->CallbackThread().Invoke(std::move(operation));
}

TRefreshTask::TRefreshTask(TGroupImpl& AGroup, uint32_t ATransactionID, OPCDATASOURCE ASource, bool AMaxAge,
                           uint32_t AAge)
    : TAsyncTask(AGroup, ATransactionID), FSource(ASource), FMaxAge(AMaxAge), FAge(AAge) {
  // Only items active at request time are kept. A group with none raises E_FAIL from the
  // constructor, so no task is created.
  for (size_t i = 0; i < AGroup.ItemCount(); ++i)
    if (AGroup.Item(i)->Active()) FActiveList.push_back(AGroup.Item(i)->hServer());
  if (FActiveList.empty()) throw EOpcError(E_FAIL);
  if (FMaxAge) FActualTimestamp = ServerNow();
}

void TRefreshTask::Process() {
  // Items removed since the request are left out.
  std::vector<TGroupItemImpl*> items;
  for (OPCHANDLE handle : FActiveList)
    if (TGroupItemImpl* item = FGroup->FindItemOrNull(handle)) items.push_back(item);
  if (items.empty()) return;
  if (FMaxAge) FGroup->SendDataChangeMaxAge(FAge, FActualTimestamp, TransactionID, items);
  else FGroup->SendDataChange(FSource, TransactionID, items);
}

TDAWriteAsynchTask::TDAWriteAsynchTask(OPCHANDLE AhGroup, uint32_t ATransactionID)
    : FhGroup(AhGroup), FTransactionID(ATransactionID), FCancelID(NewServerHandle()) {}

// Joining first guarantees DoWork has finished. A stream it never consumed, because the task was
// silenced, is unmarshaled here and released so its reference is not leaked.
TDAWriteAsynchTask::~TDAWriteAsynchTask() {
  Join();
  if (FEventStream) {
    ComPtr<IOPCDataCallback> dropped;
    CoGetInterfaceAndReleaseStream(FEventStream, IOPCDataCallback::IID_, dropped.PutVoid());
  }
}

// The four arrays stay parallel. Each error starts at S_OK, so SetItemsValues writes every added
// value.
void TDAWriteAsynchTask::AddValue(uint32_t AServerHandle, OPCHANDLE AClientHandle, Value AValue) {
  FServerHandles.push_back(AServerHandle);
  FClientHandles.push_back(AClientHandle);
  FValues.push_back(std::move(AValue));
  FErrors.push_back(S_OK);
}

// The stream is stored before the thread starts because DoWork reads it. The thread captures this,
// and the destructor's Join keeps the object alive until DoWork returns.
void TDAWriteAsynchTask::Start(IStream* AEventStream) {
  FEventStream = AEventStream;
  FThread = std::jthread([this] { DoWork(); });
}

// A cancel after completion is ignored, so an already finished write is not reported as canceled.
void TDAWriteAsynchTask::Cancel() {
  if (!Done()) FCanceled->store(true, std::memory_order_release);
}

// Silencing suppresses any completion callback; the cancel flag also asks a write that is still
// running to stop.
void TDAWriteAsynchTask::Finish() {
  FSilenced.store(true, std::memory_order_release);
  FCanceled->store(true, std::memory_order_release);
}

void TDAWriteAsynchTask::Join() {
  if (FThread.joinable()) FThread.join();
}

// If SetItemsValues throws, the master result stays E_FAIL and the error is only logged.
void TDAWriteAsynchTask::DoWork() {
  HRESULT master = E_FAIL;
  try {
    master = GetItemServer().SetItemsValues(FServerHandles, FValues, FErrors, FCanceled);
  } catch (const std::exception& e) {
    AddLog(std::string("Ошибка в потоке асинхронной записи: ") + e.what());
  }
  if (!FSilenced.load(std::memory_order_acquire)) {
    ComPtr<IOPCDataCallback> sink;
    IStream* stream = std::exchange(FEventStream, nullptr);
    // The interface is unmarshaled on this thread, which also releases the stream; std::exchange
    // leaves nothing for the destructor to release.
    if (stream) CoGetInterfaceAndReleaseStream(stream, IOPCDataCallback::IID_, sink.PutVoid());
    if (sink) {
      // A cancel flag set before the callback selects OnCancelComplete instead of OnWriteComplete,
      // even if SetItemsValues already wrote the values.
      const bool canceled = IsCanceled(FCanceled);
      const char* name = canceled ? "OnCancelComplete" : "OnWriteComplete";
      try {
        const HRESULT hr = canceled ? sink->OnCancelComplete(FTransactionID, FhGroup)
                                    : sink->OnWriteComplete(FTransactionID, FhGroup, master, Count(),
                                                            FClientHandles.data(), FErrors.data());
        // A failing HRESULT is turned into an exception so that it is logged together with the
        // callback's name.
        if (FAILED(hr)) throw EOleError(hr, GetOpcErrorName(hr));
      } catch (const std::exception& e) {
        AddLog(std::string("Ошибка при вызове callback функции ") + name + " " + e.what());
      }
    }
  }
  // Set last, so Cancel stays effective until the client has been notified.
  FDone.store(true, std::memory_order_release);
}

}  // namespace zorvu
