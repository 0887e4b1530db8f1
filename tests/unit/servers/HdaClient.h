/*
 * A COM object implementing IOPCHDA_DataCallback that copies each data-change, read,
 * attribute-read and cancel callback into a THdaCallback record. Callbacks from the server's HDA
 * thread append under FLock and signal FChanged, while the test thread calls Wait to block, up to
 * a time limit, for a given number of records. Modified reads, annotations, playback and update
 * completions return S_OK without recording. MakeHdaSink gives the test a pointer typed as
 * THdaRecordingSink so it can set FailWith and call Wait.
 */
#pragma once
// An in-process OPC HDA client's sink: it records what the server's HDA thread delivers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "servers/opcda/OpcHdaIdl.h"

namespace zorvu::test {

struct THdaValueSeen {
  // The timestamp and quality of one value, with the variant converted to a Value. Attribute
  // values carry quality 0.
  FILETIME Time;
  uint32_t Quality;
  Value Data;
};

struct THdaCallback {
  std::string Kind;  // "data", "read", "attributes", "cancel"
  uint32_t TransactionID = 0;
  HRESULT Status = S_OK;
  std::vector<OPCHANDLE> Handles;
  std::vector<HRESULT> Errors;
  // Values[i] belongs to Handles[i] and Errors[i]. For attribute reads each index is one
  // attribute, and all of them share the one client handle.
  std::vector<std::vector<THdaValueSeen>> Values;  // per item (attributes: per attribute)
};

class THdaRecordingSink : public TComImpl<IOPCHDA_DataCallback> {
 public:
  HRESULT OnDataChange(uint32_t ATransaction, HRESULT AStatus, uint32_t ACount, OPCHDA_ITEM* AItems,
                       HRESULT* AErrors) override {
    Record(Items("data", ATransaction, AStatus, ACount, AItems, AErrors));
    // Returns FailWith so a test can make the sink report failure on data changes. The other
    // callbacks return S_OK.
    return FailWith;
  }
  HRESULT OnReadComplete(uint32_t ATransaction, HRESULT AStatus, uint32_t ACount, OPCHDA_ITEM* AItems,
                         HRESULT* AErrors) override {
    Record(Items("read", ATransaction, AStatus, ACount, AItems, AErrors));
    return S_OK;
  }
  HRESULT OnReadModifiedComplete(uint32_t, HRESULT, uint32_t, OPCHDA_MODIFIEDITEM*, HRESULT*) override { return S_OK; }
  HRESULT OnReadAttributeComplete(uint32_t ATransaction, HRESULT AStatus, OPCHANDLE AClient, uint32_t ACount,
                                  OPCHDA_ATTRIBUTE* AValues, HRESULT* AErrors) override {
    // Builds one entry per attribute, each with the same client handle, copying timestamps and
    // values out of the server's arrays during the call.
    THdaCallback call{"attributes", ATransaction, AStatus, {}, {}, {}};
    for (uint32_t i = 0; i < ACount; ++i) {
      call.Handles.push_back(AClient);
      call.Errors.push_back(AErrors[i]);
      std::vector<THdaValueSeen> values;
      for (uint32_t j = 0; j < AValues[i].dwNumValues; ++j)
        values.push_back({AValues[i].ftTimeStamps[j], 0, VariantToValue(AValues[i].vAttributeValues[j])});
      call.Values.push_back(std::move(values));
    }
    Record(std::move(call));
    return S_OK;
  }
  HRESULT OnReadAnnotations(uint32_t, HRESULT, uint32_t, OPCHDA_ANNOTATION*, HRESULT*) override { return S_OK; }
  HRESULT OnInsertAnnotations(uint32_t, HRESULT, uint32_t, OPCHANDLE*, HRESULT*) override { return S_OK; }
  HRESULT OnPlayback(uint32_t, HRESULT, uint32_t, OPCHDA_ITEM**, HRESULT*) override { return S_OK; }
  HRESULT OnUpdateComplete(uint32_t, HRESULT, uint32_t, OPCHANDLE*, HRESULT*) override { return S_OK; }
  HRESULT OnCancelComplete(uint32_t ACancelID) override {
    Record(THdaCallback{"cancel", ACancelID, S_OK, {}, {}, {}});
    return S_OK;
  }

  // Waits (bounded) until at least ACount calls came; all of them.
  std::vector<THdaCallback> Wait(size_t ACount, std::chrono::milliseconds ALimit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate covers records made before Wait was called and spurious wakeups. On timeout
    // the records so far are still returned, possibly fewer than ACount, so callers should check
    // the size.
    FChanged.wait_for(lock, ALimit, [&] { return FCalls.size() >= ACount; });
    return FCalls;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls.size();
  }

  HRESULT FailWith = S_OK;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    // The table lists only IOPCHDA_DataCallback.
    static const std::vector<TInterfaceEntry> table{ComEntry<THdaRecordingSink, IOPCHDA_DataCallback>()};
    return table;
  }

 private:
  // Copies ACount items, each with its dwCount timestamps, qualities and values, before the
  // server's arrays go out of scope after the callback.
  static THdaCallback Items(const char* AKind, uint32_t ATransaction, HRESULT AStatus, uint32_t ACount,
                            OPCHDA_ITEM* AItems, HRESULT* AErrors) {
    THdaCallback call{AKind, ATransaction, AStatus, {}, {}, {}};
    for (uint32_t i = 0; i < ACount; ++i) {
      call.Handles.push_back(AItems[i].hClient);
      call.Errors.push_back(AErrors[i]);
      std::vector<THdaValueSeen> values;
      for (uint32_t j = 0; j < AItems[i].dwCount; ++j)
        values.push_back({AItems[i].pftTimeStamps[j], AItems[i].pdwQualities[j],
                          VariantToValue(AItems[i].pvDataValues[j])});
      call.Values.push_back(std::move(values));
    }
    return call;
  }
  void Record(THdaCallback ACall) {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.push_back(std::move(ACall));
    // Every waiter is woken, and each rechecks its own count under the lock.
    FChanged.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<THdaCallback> FCalls;
};

inline ComPtr<THdaRecordingSink> MakeHdaSink() {
  auto sink = CreateComObject<THdaRecordingSink, IOPCHDA_DataCallback>();
  // The static_cast holds because the object CreateComObject built is a THdaRecordingSink.
  return ComPtr<THdaRecordingSink>(static_cast<THdaRecordingSink*>(sink.Get()));
}

}  // namespace zorvu::test
