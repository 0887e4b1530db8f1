#pragma once
// The connection to the OPC UA bridge process: starts it, reads its frames on a reader
// thread, writes queued frames on a writer thread, answers requests with a time limit, and
// restarts the process when it dies while it is wanted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/opcua/BridgeFrames.h"
#include "platform/opcua/BridgeProcess.h"

namespace zorvu {

// What the owner of the connection hears. All calls come on the reader thread.
class IBridgeListener {
 public:
  virtual ~IBridgeListener() = default;
  // A fresh process is ready: send it the whole state (settings, tags, start, values).
  virtual void OnBridgeReady() = 0;
  // A frame that is not a reply.
  virtual void OnBridgeFrame(const TBridgeFrame& AFrame) = 0;
  // The process died while wanted (AReason says how); a new one follows.
  virtual void OnBridgeLost(const std::string& AReason) = 0;
  // A line the library logs itself (start failures, the child's own output).
  virtual void OnBridgeLog(const std::string& AText) = 0;
  // The next batch of queued values as a frame, or empty; called on the writer thread.
  virtual std::vector<uint8_t> TakeBatch() = 0;
};

struct TBridgeReply {
  uint32_t Status = 0;  // 0: done
  std::string Text;
};

class TOpcUaBridge {
 public:
  explicit TOpcUaBridge(IBridgeListener& AListener);
  ~TOpcUaBridge();
  TOpcUaBridge(const TOpcUaBridge&) = delete;
  TOpcUaBridge& operator=(const TOpcUaBridge&) = delete;

  // Starts the threads and the process; false when the bridge cannot run (logged).
  bool Start();
  // Ends the process and the threads; no listener call runs after it returns.
  void Stop();
  bool Connected() const { return FReady.load(std::memory_order_acquire); }

  // Queues a frame for the current process (dropped when there is none).
  void Send(std::vector<uint8_t> AFrame);
  // The same, ahead of every queued frame and value batch (answers to client writes).
  void SendFirst(std::vector<uint8_t> AFrame);
  // Sends a request and waits for its reply; none when the time ran out or the process died.
  std::optional<TBridgeReply> Request(TToBridge AType, const TBridgeWriter& AFields, int ATimeoutMs);
  // Sends a request whose reply comes to AOnReply on the reader thread (status 0xFFFFFFFF
  // when the process died first).
  using TReplyHandler = std::function<void(const TBridgeReply&)>;
  void Post(TToBridge AType, const TBridgeWriter& AFields, TReplyHandler AOnReply);
  // Wakes the writer to take a batch.
  void WakeWriter();
  // Waits until a process is ready; false after ATimeoutMs.
  bool WaitReady(int ATimeoutMs);

  // The current child's process id (tests kill it); -1 when none.
  pid_t ChildPid() const { return FChildPid.load(); }

 private:
  struct TPending {
    bool Done = false;
    TBridgeReply Reply;
    TReplyHandler OnReply;  // none for a waited request
  };

  void ReaderLoop();
  void WriterLoop();
  bool SpawnChild();
  void LoseChild(const std::string& AWhy);
  void HandleFrame(TBridgeFrame& AFrame);
  bool ReadOutput();  // false at the end of the output
  void FailRequests();

  IBridgeListener& FListener;
  TBridgeLocation FLocation;
  TBridgeProcess FProcess;  // reader thread only (after Start)
  std::atomic<pid_t> FChildPid{-1};
  std::atomic<bool> FWanted{false};
  std::atomic<bool> FReady{false};
  int FWake = -1;  // eventfd that interrupts the reader's poll
  std::thread FReader, FWriter;

  // Held by the writer while it takes a batch and by the reader while it drops a process, so a
  // batch is never taken for a process that is gone (taken before FLock, never inside it).
  std::mutex FBatchLock;
  std::mutex FLock;  // guards everything below
  std::condition_variable FChanged;
  int FChannel = -1;  // where the writer writes; -1 between processes
  uint64_t FGeneration = 0;
  std::deque<std::vector<uint8_t>> FUrgent;
  std::deque<std::vector<uint8_t>> FOutgoing;
  bool FBatchWanted = false;
  bool FWriting = false;
  bool FStopping = false;
  uint32_t FNextRequest = 1;
  std::map<uint32_t, std::shared_ptr<TPending>> FRequests;

  std::string FOutputLine;
};

}  // namespace zorvu
