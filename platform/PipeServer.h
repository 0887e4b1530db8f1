#pragma once
// TPipeServer: the server side of a local message pipe, as a Unix domain socket of type
// SOCK_SEQPACKET (one message per packet) in the run folder. Readers only read; every
// reader has its own queue, written out by one epoll loop as the reader takes it, so a
// slow reader delays neither the writer nor the others. The connect and disconnect
// events run on that loop's thread.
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

#include "foundation/LogsPipeServer.h"

namespace zorvu {

class TReactor;

class TPipeServer : public IPipeServer {
 public:
  // A reader whose queue would pass this many bytes is dropped: it stopped reading. Room
  // for the replay of a full cache of long traffic lines.
  static constexpr size_t DefaultMaxPending = size_t(128) << 20;

  // The socket goes into `folder`; empty: the run folder (PipeRunFolder, which reaches
  // the runtime: owners that are runtime services give the folder).
  explicit TPipeServer(std::string folder = {}, size_t maxPending = DefaultMaxPending);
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
  // Caller holds the reader's lock: the loop closes it soon.
  void BreakLocked(const TReaderPtr& reader);
  void FireEvent(const TPipeEvent& event, TPipeHandle pipe);

  const std::string FFolderOverride;
  const size_t FMaxPending;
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
};

// The run folder: /run/zorvu when this process may write to /run, else
// $XDG_RUNTIME_DIR/zorvu, else <temp>/zorvu-<uid>; made when missing (0750 under /run,
// 0700 elsewhere) and refused when it is a link, belongs to another user than us or root,
// or is writable by everyone. Raises std::runtime_error with the reason.
std::string PipeRunFolder();
// Puts one folder in place of the choice above (tests); empty restores the choice.
void SetPipeRunFolder(std::string folder);

}  // namespace zorvu
