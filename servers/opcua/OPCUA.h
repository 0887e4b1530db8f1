#pragma once
// The program's side of the OPC UA server: it starts the library's server with the first
// OPC UA settings object, adds every tag as a variable, and takes the library's callbacks
// (client writes become device write tasks, sessions gate value updates, log lines go to
// the log hub). Started as the last step of the start sequence and stopped as the last
// step of the stop sequence; its callbacks arrive on the library's threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/LogsClasses.h"
#include "foundation/Value.h"
#include "model/WriteTaskUnit.h"
#include "platform/opcua/OpcUaLibrary.h"
#include "servers/opcua/OpcUaTagUpdates.h"

namespace zorvu {

class TConfiguration;
class TOPCUAServer;
class TTag;

// A line of the OPC UA library's own log (source code 16, the OPC UA bit of the filter).
class TOPCUALogRecord : public TLogRecord {
 public:
  TOPCUALogRecord(std::string ASourceName, std::string ALogString, TDateTime ALogTime)
      : TLogRecord(std::move(ASourceName), std::move(ALogString), ALogTime, lscOPCUA) {}
};

// The library's type code of a tag type (a scaled tag counts as 5); none for a type the
// library has no value type for.
std::optional<uint32_t> OpcUaTypeCodeOf(uint16_t AVarType);
std::optional<uint32_t> OpcUaTypeCodeOf(const TTag& ATag);
// A written value read as its type code says; Null when there is no value, the code is
// unknown or the bytes do not convert.
Value UAValueToVariant(const TOpcUaWriteItem& AItem);

// A value of the tag model in the library's layout, kept alive for one UpdateTagValue call.
class TOpcUaValueLayout {
 public:
  explicit TOpcUaValueLayout(const TOpcUaTagValue::TData& AData);
  // Null when the value is left out.
  const void* Data() const { return FData; }

 private:
  alignas(8) unsigned char FBytes[8] = {};
  std::u16string FText;
  const void* FData = nullptr;
};

// The InitServer record and the texts it points to, built from one settings object.
class TInitServerRecord {
 public:
  TInitServerRecord(const TOPCUAServer& ASettings, bool AIdentsSaved);
  const TOpcUaInitServerRecord& Record() const { return FRecord; }

 private:
  std::u16string FFileVersion, FPKIFolder, FCertificatesPath, FRootNodeName;
  std::vector<std::u16string> FTexts;
  std::vector<TOpcUaAccountPair> FPairs;
  TOpcUaInitServerRecord FRecord{};
};

class TOPCUaServerThread {
 public:
  TOPCUaServerThread();
  virtual ~TOPCUaServerThread();
  TOPCUaServerThread(const TOPCUaServerThread&) = delete;
  TOPCUaServerThread& operator=(const TOPCUaServerThread&) = delete;

  void Start();
  void Stop();
  // A client's write of ACount items (a library thread): the items become write tasks;
  // each item's Status tells the client what came of it.
  void OnTagWrite(uint32_t ACount, TOpcUaWriteItem* AItems);
  // A session was activated: every tag's OPC UA value once, on this thread.
  void SendAllValues();

  // Tasks of writes nobody waits for, not yet freed.
  int NoWaitTasksCount() const;
  // The tag the library knows by this handle; null when none.
  TTag* TagOfHandle(int64_t AHandle) const;

 protected:
  // The library's server calls (tests put a recording library in their place).
  virtual int64_t LibInitServer(const TOpcUaInitServerRecord& ARecord) { return InitServer(&ARecord); }
  virtual int64_t LibAddTag(const TOpcUaAddTagRecord& ARecord, uint32_t& AIdentifier) {
    return AddOPCTag(&ARecord, &AIdentifier);
  }
  virtual void LibStartServers() { StartServers(); }
  virtual void LibStopServers() {
    StopServers();
    DeinitServers();
  }

 private:
  void AddTags(TConfiguration& AConfig, int64_t AServerHandle);
  // The added tags in the order they were added (a copy: no lock is held while they send).
  std::vector<TTag*> Tags() const;

  std::atomic<bool> FCancelTasks{false};
  mutable std::mutex FNoWaitLock;  // library threads write at once
  std::vector<TDeviceWriteTaskPtr> FNoWaitWriteTasks;
  mutable std::shared_mutex FTagsLock;
  std::unordered_map<int64_t, TTag*> FTags;
  std::atomic<bool> FRunning{false};
};

int GetOPCUASessionCountNow();
void EnableOPCUALog();
void DisableOPCUALog();

// The OPC UA server as the tags and the start sequence see it.
class TOpcUaServerHooks : public IOpcUaServerHooks {
 public:
  int GetSessionCount() const override;
  void UpdateTagValue(const TOpcUaTagValue& AValue) override;
  void Start() override;
  void Stop() override;

 private:
  // Started and stopped on the thread of the start and stop sequences.
  std::unique_ptr<TOPCUaServerThread> FServer;
};

// Registers the OPC UA part of the tags' update events, the server's start/stop step and
// the library calls of the start-up.
void RegisterOpcUaServer();

}  // namespace zorvu
