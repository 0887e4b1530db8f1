/*
 * Keeps the node bridge child running and talks to it from two threads. The reader thread spawns
 * and restarts the child with backoff, polls a wake eventfd, the socket and the child's output,
 * and dispatches frames. The writer thread sends urgent frames, then queued ones, then a batch
 * taken from the listener once the bridge is ready. Both threads share queues, the request map and
 * flags under FLock, with FChanged as the one condition variable. FGeneration, bumped at each
 * loss, lets the writer drop work meant for a dead child.
 */
#include "platform/opcua/OpcUaBridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/ThreadUnit.h"

namespace zorvu {

namespace {

// Reply status given to requests ended by the child's loss; Request turns it into no reply.
constexpr uint32_t LostStatus = 0xFFFFFFFF;
constexpr int ReadyTimeoutMs = 60000;   // loading node-opcua takes seconds on a slow machine
constexpr int QuickDeathMs = 10000;     // a process that dies sooner counts as failing to start
constexpr int MaxRestartDelayMs = 10000;
constexpr int ExitGraceMs = 1000;       // a bridge asked to stop ends by itself once its socket closes

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TOpcUaBridge::TOpcUaBridge(IBridgeListener& AListener) : FListener(AListener) {}

TOpcUaBridge::~TOpcUaBridge() { Stop(); }

// A second Start while running does nothing and returns true. The eventfd lets Stop break the
// reader out of poll.
bool TOpcUaBridge::Start() {
  if (FWanted.load()) return true;
  FLocation = LocateBridge();
  if (!FLocation.Error.empty()) {
    FListener.OnBridgeLog(FLocation.Error);
    return false;
  }
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = false;
  }
  FWanted.store(true);
  FReader = std::thread([this] { ReaderLoop(); });
  FWriter = std::thread([this] { WriterLoop(); });
  return true;
}

// FStopping wakes the writer through FChanged, and the eventfd write wakes the reader's poll. The
// eventfd is closed only after both threads have joined.
void TOpcUaBridge::Stop() {
  if (!FReader.joinable() && !FWriter.joinable()) return;
  FWanted.store(false);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof(one));
  if (FReader.joinable()) FReader.join();
  if (FWriter.joinable()) FWriter.join();
  close(FWake);
  FWake = -1;
}

void TOpcUaBridge::Send(std::vector<uint8_t> AFrame) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Frames are dropped while no child is connected. SpawnChild also empties the queues, so
    // nothing queued for one child reaches the next.
    if (FChannel < 0 || FStopping) return;
    FOutgoing.push_back(std::move(AFrame));
  }
  FChanged.notify_all();
}

void TOpcUaBridge::SendFirst(std::vector<uint8_t> AFrame) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FChannel < 0 || FStopping) return;
    FUrgent.push_back(std::move(AFrame));
  }
  FChanged.notify_all();
}

void TOpcUaBridge::WakeWriter() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FBatchWanted = true;
  }
  FChanged.notify_all();
}

bool TOpcUaBridge::WaitReady(int ATimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  // Stopping ends the wait early, but only readiness makes the result true.
  return FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                           [this] { return FReady.load() || FStopping; }) &&
         FReady.load();
}

std::optional<TBridgeReply> TOpcUaBridge::Request(TToBridge AType, const TBridgeWriter& AFields, int ATimeoutMs) {
  auto pending = std::make_shared<TPending>();
  uint32_t id;
  {
    std::unique_lock<std::mutex> lock(FLock);
    // Unlike Post, this needs the bridge to be ready.
    if (FChannel < 0 || FStopping || !FReady.load()) return std::nullopt;
    id = FNextRequest++;
    // Ids skip 0: after 0xFFFFFFFF the counter wraps to 0 and is then set to 1.
    if (FNextRequest == 0) FNextRequest = 1;
    FRequests[id] = pending;
    FOutgoing.push_back(AFields.Frame(static_cast<uint8_t>(AType), id));
    FChanged.notify_all();
    // wait_for releases FLock so the reader thread can fill in the reply. The waiter removes its
    // own entry, whether answered, timed out or lost, and a late reply then finds no entry.
    const bool done = FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return pending->Done; });
    FRequests.erase(id);
    if (!done || pending->Reply.Status == LostStatus) return std::nullopt;
  }
  return pending->Reply;
}

void TOpcUaBridge::Post(TToBridge AType, const TBridgeWriter& AFields, TReplyHandler AOnReply) {
  auto pending = std::make_shared<TPending>();
  pending->OnReply = std::move(AOnReply);
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FChannel < 0 || FStopping) return;
    const uint32_t id = FNextRequest++;
    if (FNextRequest == 0) FNextRequest = 1;
    FRequests[id] = pending;
    FOutgoing.push_back(AFields.Frame(static_cast<uint8_t>(AType), id));
  }
  FChanged.notify_all();
}

bool TOpcUaBridge::SpawnChild() {
  std::string error;
  if (!FProcess.Spawn(FLocation, error)) {
    FListener.OnBridgeLog("OPC UA: " + error);
    return false;
  }
  FChildPid.store(FProcess.Pid());
  {
    std::lock_guard<std::mutex> lock(FLock);
    FChannel = FProcess.Channel();
    FUrgent.clear();
    FOutgoing.clear();
  }
  FOutputLine.clear();
  return true;
}

void TOpcUaBridge::FailRequests() {
  std::vector<std::shared_ptr<TPending>> handlers;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FRequests.begin(); it != FRequests.end();) {
      // Entries with a handler are removed, and their handlers run after FLock is released, so a
      // handler may call Send or Post. Entries without a handler stay for their waiting Request to
      // erase.
      it->second->Done = true;
      it->second->Reply = {LostStatus, "the OPC UA bridge process ended"};
      if (it->second->OnReply) {
        handlers.push_back(it->second);
        it = FRequests.erase(it);
      } else {
        ++it;
      }
    }
  }
  FChanged.notify_all();
  for (auto& pending : handlers) pending->OnReply(pending->Reply);
}

void TOpcUaBridge::LoseChild(const std::string& AWhy) {
  const bool wasReady = FReady.exchange(false);
  const int fd = FProcess.Channel();
  {
    std::lock_guard<std::mutex> batch(FBatchLock);
    std::unique_lock<std::mutex> lock(FLock);
    FChannel = -1;
    FGeneration++;
    FUrgent.clear();
    FOutgoing.clear();
    FBatchWanted = false;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);  // unblocks a writer stuck in send
    FChanged.wait(lock, [this] { return !FWriting; });
  }
  ReadOutput();
  // A process still loading cannot hear the close yet: it is ended at once.
  const std::string how = FProcess.Finish(FWanted.load() || !wasReady ? 0 : ExitGraceMs);
  FChildPid.store(-1);
  FailRequests();
  if (FWanted.load()) FListener.OnBridgeLost(AWhy.empty() ? how : AWhy + ", " + how);
}

// Drains what the output pipe holds without blocking: true when nothing more is waiting, false at
// end-of-file or error. A partial line carries over in FOutputLine. Characters past 2000 in one
// line are dropped until its newline, and empty lines are skipped.
bool TOpcUaBridge::ReadOutput() {
  const int fd = FProcess.Output();
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return true;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!FOutputLine.empty()) FListener.OnBridgeLog("OPC UA bridge: " + FOutputLine);
        FOutputLine.clear();
      } else if (FOutputLine.size() < 2000) {
        FOutputLine += buffer[i];
      }
    }
  }
}

void TOpcUaBridge::HandleFrame(TBridgeFrame& AFrame) {
  const auto type = static_cast<TFromBridge>(AFrame.Type);
  if (type == TFromBridge::Reply) {
    // A short body throws EBridgeFrame here, before FLock is taken; the reader loop logs it and
    // keeps the stream.
    TBridgeReader reader = AFrame.Reader();
    TBridgeReply reply;
    reply.Status = reader.U32();
    reply.Text = reader.Str();
    std::shared_ptr<TPending> pending;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FRequests.find(AFrame.RequestId);
      if (it == FRequests.end()) return;  // its waiter gave up
      pending = it->second;
      pending->Done = true;
      pending->Reply = reply;
      // A Post entry is removed here and its handler is called after the lock is released. A
      // Request entry stays for its waiter.
      if (pending->OnReply) FRequests.erase(it);
    }
    FChanged.notify_all();
    if (pending->OnReply) pending->OnReply(reply);
    return;
  }
  if (type == TFromBridge::Ready) {
    FListener.OnBridgeReady();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReady.store(true);
      // Asks for the first batch after readiness, so a new child receives the whole state.
      FBatchWanted = true;
    }
    FChanged.notify_all();
    return;
  }
  FListener.OnBridgeFrame(AFrame);
}

void TOpcUaBridge::ReaderLoop() {
  SetCurrentThreadName("OPC UA bridge");
  int failures = 0;
  int64_t started = 0;
  bool outputOpen = false;
  TFrameSplitter splitter;
  while (FWanted.load()) {
    if (!FProcess.Running()) {
      if (failures > 0) {
        // After 1, 2, 3, 4 and 5 failures the backoff is 500, 1000, 2000, 4000 and 8000 ms, and
        // beyond that it is capped at 10000. The wait is on the eventfd, so Stop cuts it short.
        const int delay = std::min(MaxRestartDelayMs, 500 << std::min(failures - 1, 5));
        pollfd p{FWake, POLLIN, 0};
        if (poll(&p, 1, delay) < 0 && errno != EINTR) break;
        if (!FWanted.load()) break;
      }
      if (!SpawnChild()) {
        failures++;
        continue;
      }
      started = SteadyMs();
      outputOpen = true;
      // A fresh splitter, so bytes left over from the previous child never join the new stream.
      splitter = TFrameSplitter();
    }
    // poll ignores a descriptor of -1, which is how a closed output stops being watched.
    pollfd fds[3] = {{FWake, POLLIN, 0}, {FProcess.Channel(), POLLIN, 0}, {outputOpen ? FProcess.Output() : -1, POLLIN, 0}};
    // Until the bridge is ready, poll wakes every second so the ready deadline is checked even
    // without traffic.
    const int timeout = FReady.load() ? -1 : 1000;
    const int rc = poll(fds, 3, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = read(FWake, &value, sizeof(value));
      continue;
    }
    if (!FReady.load() && SteadyMs() - started > ReadyTimeoutMs) {
      FListener.OnBridgeLog("OPC UA: the bridge process did not get ready in time");
      failures++;
      LoseChild("not ready in time");
      continue;
    }
    if (outputOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) outputOpen = ReadOutput();
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buffer[65536];
      const ssize_t n = recv(FProcess.Channel(), buffer, sizeof(buffer), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // A child that dies within QuickDeathMs of its start counts as one more failure. One that
        // ran longer resets the count, so it restarts without delay.
        failures = SteadyMs() - started < QuickDeathMs ? failures + 1 : 0;
        LoseChild("");
        continue;
      }
      try {
        splitter.Push(buffer, static_cast<size_t>(n));
        while (auto frame = splitter.Next()) {
          // A bad single message is logged and skipped. A bad length from the splitter ends the
          // child, since the stream can no longer be cut.
          try {
            HandleFrame(*frame);
          } catch (const EBridgeFrame& e) {
            FListener.OnBridgeLog(std::string("OPC UA: bad message from the bridge: ") + e.what());
          }
        }
      } catch (const EBridgeFrame& e) {
        FListener.OnBridgeLog(std::string("OPC UA: broken stream from the bridge: ") + e.what());
        failures++;
        LoseChild("broken stream");
      }
    }
  }
  // On Stop, a child still running is ended and every remaining request is failed.
  if (FProcess.Running()) LoseChild("");
  FailRequests();
}

void TOpcUaBridge::WriterLoop() {
  SetCurrentThreadName("OPC UA writer");
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] {
      return FStopping ||
             (FChannel >= 0 && (!FUrgent.empty() || !FOutgoing.empty() || (FBatchWanted && FReady.load())));
    });
    if (FStopping) break;
    const int fd = FChannel;
    const uint64_t generation = FGeneration;
    std::vector<uint8_t> frame;
    if (!FUrgent.empty()) {
      frame = std::move(FUrgent.front());
      FUrgent.pop_front();
    } else if (!FOutgoing.empty()) {
      frame = std::move(FOutgoing.front());
      FOutgoing.pop_front();
    } else {
      // Cleared before unlocking, so a WakeWriter call during TakeBatch asks for one more batch.
      FBatchWanted = false;
      lock.unlock();
      {
        std::lock_guard<std::mutex> batch(FBatchLock);
        lock.lock();
        const bool current = generation == FGeneration && FChannel >= 0;
        lock.unlock();
        // A batch for a process already gone would be lost: the new one gets the whole state.
        if (current) frame = FListener.TakeBatch();
      }
      lock.lock();
      // The child changed while the batch was being taken, so the batch is discarded.
      if (generation != FGeneration || FChannel < 0) continue;
    }
    if (frame.empty()) continue;
    // fd was captured under FLock. FWriting tells LoseChild to wait before the descriptor is
    // closed.
    FWriting = true;
    lock.unlock();
    size_t done = 0;
    while (done < frame.size()) {
      // Partial sends continue from where they stopped. MSG_NOSIGNAL keeps a closed peer from
      // raising SIGPIPE.
      const ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader sees the process go
      done += static_cast<size_t>(n);
    }
    lock.lock();
    FWriting = false;
    FChanged.notify_all();
  }
}

}  // namespace zorvu
