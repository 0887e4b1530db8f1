/*
 * Test-side OPC DA client helpers. CreateServerByProgID makes the server object, AddGroup returns
 * a group's IOPCItemMgt, AddItems fills it, and As queries further interfaces. A TRecordingSink
 * from MakeSink is advised on a connection point, and the server's callbacks then land in it. Data
 * changes and completions (read, write, cancel) are kept in two lists that share one mutex and
 * condition variable. WaitChanges and WaitCompletions block, up to a time limit, until enough
 * entries have arrived and then return a copy.
 */
#pragma once
// An in-process OPC DA client written only against the OPC interface declarations: it
// creates the server by ProgID, adds groups and items, and records what its sinks receive.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu::test {

// One callback's per-item arrays copied into vectors, where index i of every vector is the same
// item. Write and cancel completions leave the value, quality and time vectors empty.
struct TDataChange {
  uint32_t TransactionID;
  OPCHANDLE Group;
  std::vector<OPCHANDLE> Handles;
  std::vector<Value> Values;
  std::vector<uint16_t> Qualities;
  std::vector<FILETIME> Times;
  std::vector<HRESULT> Errors;
};

// A recording IOPCDataCallback and IOPCShutdown; it answers AFailWith when that is set.
class TRecordingSink : public TComImpl<IOPCDataCallback, IOPCShutdown> {
 public:
  // Copies the arrays before taking the lock, so the lock is held only for the push. Returning
  // FailWith lets a test make the server see its client fail.
  HRESULT OnDataChange(uint32_t ATransid, OPCHANDLE AGroup, HRESULT, HRESULT, uint32_t ACount, OPCHANDLE* AHandles,
                       VARIANT* AValues, uint16_t* AQualities, FILETIME* ATimes, HRESULT* AErrors) override {
    TDataChange change{ATransid, AGroup, {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < ACount; ++i) {
      change.Handles.push_back(AHandles[i]);
      // A value is converted only when that item's error is S_OK; otherwise a default Value keeps
      // the vectors aligned.
      change.Values.push_back(AErrors[i] == S_OK ? VariantToValue(AValues[i]) : Value());
      change.Qualities.push_back(AQualities[i]);
      change.Times.push_back(ATimes[i]);
      change.Errors.push_back(AErrors[i]);
    }
    std::lock_guard<std::mutex> lock(FLock);
    FChanges.push_back(std::move(change));
    // Wakes every WaitChanges and WaitCompletions caller, which then recheck their counts.
    FChanged.notify_all();
    return FailWith;
  }
  HRESULT OnReadComplete(uint32_t ATransid, OPCHANDLE AGroup, HRESULT, HRESULT, uint32_t ACount, OPCHANDLE* AHandles,
                         VARIANT* AValues, uint16_t* AQualities, FILETIME* ATimes, HRESULT* AErrors) override {
    TDataChange change{ATransid, AGroup, {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < ACount; ++i) {
      change.Handles.push_back(AHandles[i]);
      change.Values.push_back(AErrors[i] == S_OK ? VariantToValue(AValues[i]) : Value());
      change.Qualities.push_back(AQualities[i]);
      change.Times.push_back(ATimes[i]);
      change.Errors.push_back(AErrors[i]);
    }
    // Recorded with the kind "read" in the shared completion list, so the order against writes and
    // cancels is kept.
    Record("read", std::move(change));
    return S_OK;
  }
  HRESULT OnWriteComplete(uint32_t ATransid, OPCHANDLE AGroup, HRESULT, uint32_t ACount, OPCHANDLE* AHandles,
                          HRESULT* AErrors) override {
    // A write completion carries only handles and per-item errors.
    TDataChange change{ATransid, AGroup, {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < ACount; ++i) {
      change.Handles.push_back(AHandles[i]);
      change.Errors.push_back(AErrors[i]);
    }
    Record("write", std::move(change));
    return S_OK;
  }
  HRESULT OnCancelComplete(uint32_t ATransid, OPCHANDLE AGroup) override {
    Record("cancel", TDataChange{ATransid, AGroup, {}, {}, {}, {}, {}});
    return S_OK;
  }
  // The completions (read, write, cancel) in their order of arrival.
  std::vector<std::pair<std::string, TDataChange>> WaitCompletions(size_t ACount,
                                                                   std::chrono::milliseconds ALimit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(FLock);
    // wait_for with a predicate also returns when the limit runs out, so the returned list can be
    // shorter than ACount and callers must check its size.
    FChanged.wait_for(lock, ALimit, [&] { return FCompletions.size() >= ACount; });
    return FCompletions;
  }
  HRESULT ShutdownRequest(LPCWSTR AReason) override {
    std::lock_guard<std::mutex> lock(FLock);
    // Written under FLock like the other lists.
    Shutdowns.push_back(WideToUtf8(AReason));
    return S_OK;
  }

  // Waits (bounded) until at least ACount changes came; all of them.
  std::vector<TDataChange> WaitChanges(size_t ACount, std::chrono::milliseconds ALimit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(FLock);
    // ACount 0 with a zero limit returns the current list at once without waiting.
    FChanged.wait_for(lock, ALimit, [&] { return FChanges.size() >= ACount; });
    return FChanges;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return FChanges.size();
  }

  // Only OnDataChange returns this value; the completions always answer S_OK.
  HRESULT FailWith = S_OK;
  std::vector<std::string> Shutdowns;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    // Built once and shared by all sinks: the two interfaces this object answers to.
    static const std::vector<TInterfaceEntry> table{ComEntry<TRecordingSink, IOPCDataCallback>(),
                                                    ComEntry<TRecordingSink, IOPCShutdown>()};
    return table;
  }

 private:
  // Shared by the three completion callbacks; the kind string tells them apart in FCompletions.
  void Record(const char* AKind, TDataChange AChange) {
    std::lock_guard<std::mutex> lock(FLock);
    FCompletions.emplace_back(AKind, std::move(AChange));
    FChanged.notify_all();
  }

  std::mutex FLock;
  // Notified on every recorded change or completion.
  std::condition_variable FChanged;
  std::vector<TDataChange> FChanges;
  std::vector<std::pair<std::string, TDataChange>> FCompletions;
};

// The sink is created through its IOPCDataCallback and cast back to the concrete class, so tests
// can set FailWith and read the recorded lists.
inline ComPtr<TRecordingSink> MakeSink(HRESULT AFailWith = S_OK) {
  auto sink = CreateComObject<TRecordingSink, IOPCDataCallback>();
  ComPtr<TRecordingSink> result(static_cast<TRecordingSink*>(sink.Get()));
  result->FailWith = AFailWith;
  return result;
}

// The server by ProgID; empty when it cannot be made.
inline ComPtr<IOPCServer> CreateServerByProgID(const std::string& AProgID = "Zorvu.ZorvuServer.1") {
  CLSID clsid{};
  ComPtr<IOPCServer> server;
  // An unknown ProgID returns the still-empty pointer; the HRESULT of CoCreateInstance is not
  // kept, so callers test the pointer itself.
  if (FAILED(CLSIDFromProgIDUtf8(AProgID, &clsid))) return server;
  CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IOPCServer::IID_, server.PutVoid());
  return server;
}

struct TAddedGroup {
  // E_FAIL until AddGroup writes the server's answer.
  HRESULT Result = E_FAIL;
  OPCHANDLE hServer = 0;
  uint32_t Rate = 0;
  ComPtr<IOPCItemMgt> Items;
};

// Passes no time bias and no deadband, locale 0x800, and client handle 7 unless one is given; Rate
// receives the server's revised rate.
inline TAddedGroup AddGroup(IOPCServer* AServer, const std::u16string& AName, uint32_t ARate, bool AActive = true,
                            OPCHANDLE AhClient = 7) {
  TAddedGroup group;
  IUnknown* unknown = nullptr;
  group.Result = AServer->AddGroup(AName.c_str(), AActive, ARate, AhClient, nullptr, nullptr, 0x800, &group.hServer,
                                   &group.Rate, IOPCItemMgt::IID_, &unknown);
  // Takes over the interface pointer the server returned through unknown.
  group.Items = ComPtr<IOPCItemMgt>::Attach(static_cast<IOPCItemMgt*>(unknown));
  return group;
}

// Parallel vectors indexed like the requested ids; empty when the server returned no result array.
struct TAddedItems {
  HRESULT Result = E_FAIL;
  std::vector<OPCHANDLE> Handles;
  std::vector<HRESULT> Errors;
  std::vector<VARTYPE> Types;
  std::vector<uint32_t> Rights;
};

inline TAddedItems AddItems(IOPCItemMgt* AGroup, const std::vector<std::u16string>& AIds, VARTYPE ARequested = 0,
                            bool AActive = true) {
  std::vector<OPCITEMDEF> defs(AIds.size());
  for (size_t i = 0; i < AIds.size(); ++i) {
    // Client handles are 100 + index; ARequested 0 asks for the canonical type.
    defs[i] = OPCITEMDEF{nullptr, const_cast<LPWSTR>(AIds[i].c_str()), AActive, static_cast<OPCHANDLE>(100 + i),
                         0, nullptr, ARequested, 0};
  }
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  TAddedItems added;
  added.Result = AGroup->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors);
  // With no result array the loop does not run and every vector stays empty.
  for (size_t i = 0; results && i < AIds.size(); ++i) {
    added.Handles.push_back(results[i].hServer);
    added.Errors.push_back(errors[i]);
    added.Types.push_back(results[i].vtCanonicalDataType);
    added.Rights.push_back(results[i].dwAccessRights);
  }
  // Frees the two outer arrays only.
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  return added;
}

template <class I>
ComPtr<I> As(IUnknown* AObject) {
  ComPtr<I> result;
  AObject->QueryInterface(I::IID_, result.PutVoid());
  return result;
}

}  // namespace zorvu::test
