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
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/LogsClasses.h"
#include "model/WriteTaskUnit.h"
#include "servers/opcua/OpcUaLibrary.h"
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

// The InitServer settings of one settings object: the program's version and PKI folder,
// the accounts only with password login on.
TOpcUaServerSettings OpcUaServerSettingsOf(const TOPCUAServer& ASettings, bool AIdentsSaved);

class TOPCUaServerThread {
 public:
  // ALibrary: the OPC UA library it serves through (tests give a recording one).
  explicit TOPCUaServerThread(IOpcUaServer& ALibrary);
  virtual ~TOPCUaServerThread();
  TOPCUaServerThread(const TOPCUaServerThread&) = delete;
  TOPCUaServerThread& operator=(const TOPCUaServerThread&) = delete;

  void Start();
  void Stop();
  // A client's write (a library thread): the items become write tasks; each item's Status
  // tells the client what came of it.
  void OnTagWrite(std::vector<TOpcUaWriteItem>& AItems);
  // A session was activated: every tag's OPC UA value once, on this thread.
  void SendAllValues();

  // Tasks of writes nobody waits for, not yet freed.
  int NoWaitTasksCount() const;
  // The tag the library knows by this handle; null when none.
  TTag* TagOfHandle(int64_t AHandle) const;

 private:
  void AddTags(TConfiguration& AConfig, int64_t AServerHandle);
  // The added tags in the order they were added (a copy: no lock is held while they send).
  std::vector<TTag*> Tags() const;

  IOpcUaServer& FLibrary;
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
  explicit TOpcUaServerHooks(IOpcUaServer& ALibrary) : FLibrary(ALibrary) {}
  int GetSessionCount() const override;
  void UpdateTagValue(const TOpcUaTagValue& AValue) override;
  void Start() override;
  void Stop() override;

 private:
  IOpcUaServer& FLibrary;
  // Started and stopped on the thread of the start and stop sequences.
  std::unique_ptr<TOPCUaServerThread> FServer;
};

// Registers the OPC UA part of the tags' update events, the server's start/stop step and
// the library calls of the start-up.
void RegisterOpcUaServer();

}  // namespace zorvu
