#pragma once
// TPipeServer: the server side of a local message pipe, as a Unix domain socket of type
// SOCK_SEQPACKET (one message per packet) in the run folder. Readers only read; every
// reader has its own queue, written out by one epoll loop as the reader takes it, so a
// slow reader delays neither the writer nor the others. The connect and disconnect
// events run on that loop's thread.
//
// Memory is bounded: each reader's queue, all queues together (a message queued for
// several readers counts once) and the number of readers. A reader past a bound is
// dropped with a log line; the one furthest behind goes when all together are too much.
//
// Only the owner and its group may connect: the socket file has mode 0660 and lives in
// a folder nobody else may write to.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/LogsPipeServer.h"

namespace zorvu {

class TReactor;

struct TPipeLimits {
  // A reader whose queue would pass this many bytes is dropped: it stopped reading. Room
  // for the replay of a full cache of long traffic lines.
  size_t MaxPending = size_t(32) << 20;
  // What all queues together may hold; past it the reader furthest behind is dropped.
  size_t MaxTotalPending = size_t(64) << 20;
  // Readers beyond this many are refused at connection.
  size_t MaxReaders = 16;
};

class TPipeServer : public IPipeServer {
 public:
  // The socket goes into `folder`; empty: the run folder (PipeRunFolder, which reaches
  // the runtime: owners that are runtime services give the folder).
  explicit TPipeServer(std::string folder = {}, TPipeLimits limits = {});
  ~TPipeServer() override;

  void SetPipeName(const std::string& name) override;
  void SetOnPipeConnect(TPipeEvent handler) override;
  void SetOnPipeDisconnect(TPipeEvent handler) override;
  void SetActive(bool active) override;
  bool Active() const override;
  bool Write(TPipeHandle pipe, const TPipeMessagePtr& message) override;

  // The socket file while active, else empty.
  std::string SocketPath() const;
  size_t ReaderCount() const;
  // Bytes all queues hold, each message counted once.
  size_t QueuedBytes() const;
  // Bytes the reader's queue holds (0 for no connected reader).
  size_t QueuedBytes(TPipeHandle pipe) const;

 private:
  struct TReader;
  using TReaderPtr = std::shared_ptr<TReader>;

  void Open(const std::string& folder);
  void Shutdown();
  // Loop thread.
  void OnListener(uint32_t events);
  void OnReader(const TReaderPtr& reader, uint32_t events);
  void CloseReader(const TReaderPtr& reader);
  // Caller holds the reader's lock. False when the socket broke.
  bool FlushLocked(TReader& reader);
  // Caller holds the reader's lock: the loop closes it soon and logs `reason`.
  void BreakLocked(const TReaderPtr& reader, std::string reason);
  // Caller holds the reader's lock.
  void PushLocked(TReader& reader, TPipeMessagePtr packet);
  void PopLocked(TReader& reader);
  void ClearLocked(TReader& reader);
  // Drops the readers furthest behind until `message` fits the bound of all queues;
  // false when `pipe` itself had to go.
  bool MakeRoom(TPipeHandle pipe, const TPipeMessagePtr& message, size_t size);
  void FireEvent(const TPipeEvent& event, TPipeHandle pipe);

  const std::string FFolderOverride;
  const TPipeLimits FLimits;
  mutable std::mutex FStateLock;  // SetActive, the settings below
  std::string FName{LOG_PIPE_NAME};
  TPipeEvent FOnConnect, FOnDisconnect;
  std::atomic<bool> FActive{false};
  std::string FPath;
  ino_t FInode = 0;
  int FListener = -1;
  std::unique_ptr<TReactor> FReactor;

  mutable std::mutex FReadersLock;  // the map (each reader has its own lock)
  std::map<TPipeHandle, TReaderPtr> FReaders;
  TPipeHandle FNextHandle = 1;

  // Taken inside a reader's lock: how many queues hold each message, and the bytes of
  // the messages some queue holds.
  mutable std::mutex FTotalLock;
  std::unordered_map<const TPipeMessage*, uint32_t> FQueuedBy;
  size_t FTotalBytes = 0;
};

// The run folder: /run/zorvu when this process may write to /run, else
// $XDG_RUNTIME_DIR/zorvu, else <temp>/zorvu-<uid>; made when missing (0750 under /run,
// 0700 elsewhere) and refused when it is a link, belongs to another user than us or root,
// or is writable by everyone. Raises std::runtime_error with the reason.
std::string PipeRunFolder();
// Puts one folder in place of the choice above (tests); empty restores the choice.
void SetPipeRunFolder(std::string folder);

}  // namespace zorvu
