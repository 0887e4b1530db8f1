#pragma once
// The log pipe's protocol side: greets every reader, sends it the log-sources document
// and the newest records of every source, then every record as it is logged. The pipe
// component underneath (IPipeServer) only carries messages; ours is a Unix socket in
// platform/PipeServer.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/LogPipe.h"
#include "foundation/LogsClasses.h"

namespace zorvu {

using TPipeHandle = uint64_t;

// What the protocol needs of the pipe component.
class IPipeServer {
 public:
  using TPipeEvent = std::function<void(TPipeHandle pipe)>;
  virtual ~IPipeServer() = default;
  virtual void SetPipeName(const std::string& name) = 0;
  // Connect and disconnect events; set before activating.
  virtual void SetOnPipeConnect(TPipeEvent handler) = 0;
  virtual void SetOnPipeDisconnect(TPipeEvent handler) = 0;
  // True: start listening (raises std::runtime_error with the reason when it cannot);
  // false: disconnect every reader and stop. No event runs after deactivation returns.
  virtual void SetActive(bool active) = 0;
  virtual bool Active() const = 0;
  // Queues the message for that reader; false when it is no connected reader. Never
  // waits for the reader.
  virtual bool Write(TPipeHandle pipe, const TPipeMessagePtr& message) = 0;
};

// Made in two steps: construct, then Open (a connect event dispatches to the derived
// class, which must exist by then). A derived class calls Close first in its destructor.
class TPipeProtocolServer {
 public:
  explicit TPipeProtocolServer(std::unique_ptr<IPipeServer> pipeServer);
  virtual ~TPipeProtocolServer();
  TPipeProtocolServer(const TPipeProtocolServer&) = delete;
  TPipeProtocolServer& operator=(const TPipeProtocolServer&) = delete;

  // Names the pipe "zorvupipe", sets the events and activates the component.
  void Open();
  // Deactivates the component; the readers are disconnected.
  void Close();

  // The client-list lock. Also guards what derived classes keep for their readers.
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(FLock); }
  // The readers that receive broadcasts, in connection order (a copy).
  std::vector<TPipeHandle> Clients() const;

  bool SendData(TPipeHandle pipe, const TPipeMessagePtr& message);
  // Under the client-list lock: when some reader is registered, builds the message once
  // and writes it to every registered reader; nothing is built for nobody.
  void Broadcast(const std::function<TPipeMessagePtr()>& build);

 protected:
  // Whether a greeted reader is to receive broadcasts. Called under the client-list lock.
  virtual bool AcceptClient(TPipeHandle pipe);
  // The connect event: greeting, then AcceptClient. Called under the client-list lock.
  virtual void DoPipeConnect(TPipeHandle pipe);
  // Callers hold the lock.
  const std::vector<TPipeHandle>& LockedClients() const { return FPipesClients; }

 private:
  void OnConnect(TPipeHandle pipe);
  void OnDisconnect(TPipeHandle pipe);

  mutable std::mutex FLock;
  std::vector<TPipeHandle> FPipesClients;
  std::unique_ptr<IPipeServer> FPipeServer;
};

// The log pipe server: keeps the newest FDepth records of every source name and replays
// them to every reader that connects. It keeps the records, not their messages: a message
// (and a traffic record's text) is made only when a reader is there to get it. Long
// traffic frames of many channels would still make that hundreds of megabytes, so the
// cache also keeps within MaxCacheBytes of the records' own bytes: past it, the source
// holding the most gives up its oldest records.
class TLogsPipeServer : public TPipeProtocolServer {
 public:
  static constexpr size_t MaxCacheBytes = size_t(16) << 20;

  // Constructs and opens; raises when the component cannot be activated.
  static std::shared_ptr<TLogsPipeServer> Create(std::unique_ptr<IPipeServer> pipeServer,
                                                 TLogPipeSources sources = {});
  explicit TLogsPipeServer(std::unique_ptr<IPipeServer> pipeServer, TLogPipeSources sources = {});
  ~TLogsPipeServer() override;

  // One record: cached, and written to every reader (its message built once). Runs under
  // the hub lock.
  void Send(const ILogRecordPtr& record);
  // After a configuration load: every reader gets the new sources message and the whole
  // cache again.
  void UpdateSources(const TLogPipeSources& sources);

  int Depth() const { return FDepth; }
  // How many records the cache holds for a source name.
  size_t CachedCount(const std::string& sourceName) const;
  // The bytes every cached record holds.
  size_t CachedBytes() const;

 protected:
  bool AcceptClient(TPipeHandle pipe) override;
  void DoPipeConnect(TPipeHandle pipe) override;

 private:
  // Callers hold the lock. Stops at the first failed write.
  void ReplayCache(TPipeHandle pipe);
  // Callers hold the lock.
  void TrimCache();

  struct TCachedRecord {
    ILogRecordPtr Record;
    size_t Bytes = 0;
  };
  struct TCachedSource {
    std::deque<TCachedRecord> Messages;
    size_t Bytes = 0;
  };

  const int FDepth = 100;
  TLogPipeSources FSources;  // under the lock
  // Under the lock. Source names in the order they first logged, so a replay goes
  // through them in a stable order.
  std::unordered_map<std::string, TCachedSource> FLogsCache;
  std::vector<std::string> FCacheOrder;
  size_t FCacheBytes = 0;
};

// A consumer that writes every record to the readers of a protocol server, and only
// while some reader is there.
class TPipeLogsConsumer : public ILogsConsumer {
 public:
  explicit TPipeLogsConsumer(std::weak_ptr<TPipeProtocolServer> pipeServer);

  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override;
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }

 protected:
  // The server, or nullptr once it is gone.
  std::shared_ptr<TPipeProtocolServer> Server() const { return FPipeServer.lock(); }

 private:
  std::weak_ptr<TPipeProtocolServer> FPipeServer;
};

// The consumer the log hub gets: every record goes to the log pipe server's Send.
class TLogsPipeConsumer : public TPipeLogsConsumer {
 public:
  explicit TLogsPipeConsumer(const std::shared_ptr<TLogsPipeServer>& pipeServer);
  void Consume(const ILogRecordPtr& record) override;
};

}  // namespace zorvu
