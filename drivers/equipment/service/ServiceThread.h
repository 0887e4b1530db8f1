#pragma once
// TServiceThread: the one worker of a service-control device. It runs the device's start,
// stop and restart commands in order, each holding the device's command lock from start to
// end (the state query only tries it), and hands the results back to the device thread.
// Waiting for a unit that is between states is bounded: SERVICE_PENDING_LIMIT_MS per
// command, on the runtime's clock.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServiceManager.h"

namespace zorvu {

class TTag;

// The longest a command waits for its unit to leave the pending states, ms.
constexpr uint64_t SERVICE_PENDING_LIMIT_MS = 90'000;
// Between two looks at a pending unit, ms.
constexpr uint64_t SERVICE_PENDING_POLL_MS = 50;

// Set of scStart and scStop: "Run" is start, "Stop" stop, "Restart" both (stop first).
enum TServiceCmd : uint8_t { scStart = 1, scStop = 2 };

struct TServiceCommand {
  uint8_t Cmd = 0;
  TTag* Tag = nullptr;        // the command tag whose write this answers
  const void* Task = nullptr;  // the write task it came in
};

struct TServiceResult {
  TServiceCommand Command;
  bool Success = false;
  std::string Error;  // "CmdError": empty after success
};

class TServiceThread {
 public:
  // AManager and ALock belong to the device and outlive the thread.
  TServiceThread(IServiceManager& AManager, std::mutex& ALock, std::string AUnit);
  // Stops waiting, drops the commands not begun and joins.
  ~TServiceThread();
  TServiceThread(const TServiceThread&) = delete;
  TServiceThread& operator=(const TServiceThread&) = delete;

  void Post(const TServiceCommand& ACommand);
  // The results of the commands finished since the last call.
  std::vector<TServiceResult> TakeResults();
  // Commands posted and not yet answered by TakeResults.
  bool Idle() const;
  // Set by the worker after each command: the state is to be asked again at once.
  bool TakeStateDirty();

 private:
  void Run(std::stop_token AStop);
  TServiceResult Execute(const TServiceCommand& ACommand, std::stop_token AStop);
  bool WaitPending(std::stop_token AStop, uint64_t ADeadline, std::string& AError);
  bool StopService(std::string& AError);
  bool StartService(std::string& AError);
  void ReportError(const std::string& AText) const;

  IServiceManager& FManager;
  std::mutex& FDeviceLock;
  const std::string FUnit;
  mutable std::mutex FQueueLock;
  std::condition_variable_any FWake;
  std::deque<TServiceCommand> FQueue;
  std::vector<TServiceResult> FResults;
  int FOutstanding = 0;
  bool FStateDirty = false;
  std::jthread FThread;  // last: joined before the rest is destroyed
};

}  // namespace zorvu
