/*
 * Runs client callbacks on one worker thread per server object. Invoke appends an operation to a
 * locked deque and wakes the thread, and Execute takes operations out one at a time and performs
 * each outside the lock. Each operation looks up its sink in the process Global Interface Table by
 * cookie when it runs, so a sink revoked in the meantime is skipped. ClearOperationsOnInterface
 * drops one sink's pending calls, and Terminate or the destructor ends the loop without performing
 * what is still queued.
 */
#include "servers/opcda/CallbackThread.h"

#include "foundation/Logs.h"
#include "platform/com/ComRuntime.h"

namespace zorvu {

// A count of 0, as the keep-alive sends, still gets one slot in each array, so every data() handed
// to the client points at storage while Count says there are no items.
TAsyncCallbackOnDataChange::TAsyncCallbackOnDataChange(uint32_t ACookie, TOpcGroupRef AGroup, int AKind,
                                                       uint32_t ACount)
    : TAsyncCallbackOperation(ACookie),
      Count(ACount),
      ClientHandles(ACount ? ACount : 1, 0),
      Values(ACount ? ACount : 1),
      Qualities(ACount ? ACount : 1, 0),
      Timestamps(ACount ? ACount : 1, FILETIME{}),
      Errors(ACount ? ACount : 1, S_OK),
      FGroup(std::move(AGroup)),
      FKind(AKind) {
  // Every slot starts as VT_EMPTY, so the destructor can clear slots that were never filled.
  for (VARIANT& value : Values) VariantInit(&value);
}

TAsyncCallbackOnDataChange::~TAsyncCallbackOnDataChange() {
  for (VARIANT& value : Values) VariantClear(&value);
}

void TAsyncCallbackOnDataChange::Perform() {
  try {
    ComPtr<IOPCDataCallback> sink;
    // The sink is unmarshalled onto this thread on every call, so the cookie alone ties the
    // operation to its client.
    HRESULT hr = ProcessGlobalInterfaceTable()->GetInterfaceFromGlobal(InterfaceCookie, IOPCDataCallback::IID_,
                                                                       sink.PutVoid());
    // The client unadvised its sink after this call was queued: nobody waits for it, and the
    // client has done nothing wrong.
    if (hr == E_INVALIDARG) return;
    if (FAILED(hr)) throw EOleError(hr, "IOPCDataCallback is not available");
    hr = FKind == 0 ? sink->OnDataChange(TransactionID, hClientGroup, MasterQuality, MasterError, Count,
                                         ClientHandles.data(), Values.data(), Qualities.data(), Timestamps.data(),
                                         Errors.data())
                    : sink->OnReadComplete(TransactionID, hClientGroup, MasterQuality, MasterError, Count,
                                           ClientHandles.data(), Values.data(), Qualities.data(),
                                           Timestamps.data(), Errors.data());
    if (FAILED(hr)) throw EOleError(hr, "IOPCDataCallback failed");
  } catch (const EOleError& e) {
    // Failures go to the item server with the group and the kind; any other exception escapes to
    // Execute, which drops it.
    if (HasItemServer()) GetItemServer().OnCallbackError(e, FGroup, FKind);
  }
}

void TAsyncCallbackOnCancelComplete::Perform() {
  ComPtr<IOPCDataCallback> sink;
  // A sink that can no longer be fetched ends the call silently, and the result of
  // OnCancelComplete is not checked.
  if (FAILED(ProcessGlobalInterfaceTable()->GetInterfaceFromGlobal(InterfaceCookie, IOPCDataCallback::IID_,
                                                                  sink.PutVoid())))
    return;
  sink->OnCancelComplete(FTransactionID, FhClientGroup);
}

TAsyncCallbackThread::TAsyncCallbackThread() : FThread([this](std::stop_token AStop) { Execute(AStop); }) {}

TAsyncCallbackThread::~TAsyncCallbackThread() {
  Terminate();
  // std::jthread cannot join its own thread (it throws), so when the last owner goes on the
  // callback thread itself, the thread is detached.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  else if (FThread.joinable()) FThread.detach();
}

void TAsyncCallbackThread::Terminate() {
  FThread.request_stop();
  FTrigger.notify_all();
}

void TAsyncCallbackThread::Invoke(std::unique_ptr<TAsyncCallbackOperation> AOperation) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FOperationList.push_back(std::move(AOperation));
  }
  FTrigger.notify_all();
}

void TAsyncCallbackThread::ClearOperationsOnInterface(uint32_t ACookie) {
  // Declared before the lock, so the removed operations are destroyed after FLock is released and
  // their variants are cleared outside it.
  std::deque<std::unique_ptr<TAsyncCallbackOperation>> dropped;
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FOperationList.begin(); it != FOperationList.end();) {
    if ((*it)->InterfaceCookie == ACookie) {
      dropped.push_back(std::move(*it));
      it = FOperationList.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TAsyncCallbackThread::Queued() {
  std::lock_guard<std::mutex> lock(FLock);
  return FOperationList.size();
}

void TAsyncCallbackThread::Execute(std::stop_token AStop) {
  try {
    while (!AStop.stop_requested()) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        // Wakes when something is queued, on a stop request, or after 100 ms at the latest.
        FTrigger.wait_for(lock, AStop, std::chrono::milliseconds(100), [&] { return !FOperationList.empty(); });
      }
      while (!AStop.stop_requested()) {
        std::unique_ptr<TAsyncCallbackOperation> operation;
        {
          std::lock_guard<std::mutex> lock(FLock);
          // Taking each operation under the lock and calling it outside keeps Invoke from waiting
          // on a slow client.
          if (FOperationList.empty()) break;
          operation = std::move(FOperationList.front());
          FOperationList.pop_front();
        }
        if (operation->InterfaceCookie == NO_CALLBACK_COOKIE) continue;
        try {
          operation->Perform();
        } catch (...) {
          // any other failure of one callback: the next goes on
        }
      }
    }
  } catch (const std::exception& e) {
    // Only an exception from the loop itself reaches here; it is logged and the thread ends.
    AddLog(std::string("Ошибка в потоке асинхронных задач: ") + e.what());
  }
}

}  // namespace zorvu
