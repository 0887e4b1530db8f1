/*
 * Runs the log pipe's protocol on top of a pipe component. TPipeProtocolServer hooks the
 * component's connect and disconnect events. Under one mutex, it greets each new reader and
 * registers it for broadcasts if AcceptClient agrees. TLogsPipeServer extends the connect path:
 * the sources document decides acceptance, then cached records are replayed. Send caches and
 * writes each record under that same lock, so live records never interleave with a connect. The
 * cache is capped per source by FDepth and in total by MaxCacheBytes. Consumers hold a weak
 * pointer and drop records once the server is gone.
 */
#include "foundation/LogsPipeServer.h"

#include <algorithm>

namespace zorvu {

// --- TPipeProtocolServer ---

TPipeProtocolServer::TPipeProtocolServer(std::unique_ptr<IPipeServer> pipeServer)
    : FPipeServer(std::move(pipeServer)) {}

// Once deactivation returns no event runs, so no handler capturing this can reach a destroyed
// object.
TPipeProtocolServer::~TPipeProtocolServer() { Close(); }

void TPipeProtocolServer::Open() {
  FPipeServer->SetPipeName(LOG_PIPE_NAME);
  // The handlers capture this and dispatch to the virtual DoPipeConnect, which is why Open must
  // follow complete construction.
  FPipeServer->SetOnPipeConnect([this](TPipeHandle pipe) { OnConnect(pipe); });
  FPipeServer->SetOnPipeDisconnect([this](TPipeHandle pipe) { OnDisconnect(pipe); });
  FPipeServer->SetActive(true);
}

void TPipeProtocolServer::Close() {
  if (FPipeServer) FPipeServer->SetActive(false);
}

std::vector<TPipeHandle> TPipeProtocolServer::Clients() const {
  auto lock = Lock();
  return FPipesClients;
}

bool TPipeProtocolServer::SendData(TPipeHandle pipe, const TPipeMessagePtr& message) {
  // A null message counts as a failed send without reaching the component.
  return message && FPipeServer->Write(pipe, message);
}

void TPipeProtocolServer::Broadcast(const std::function<TPipeMessagePtr()>& build) {
  auto lock = Lock();
  // With no reader registered, build is never called.
  if (FPipesClients.empty()) return;
  TPipeMessagePtr message = build();
  if (!message) return;
  for (TPipeHandle pipe : FPipesClients) SendData(pipe, message);
}

// The base accepts nobody, so only a derived class that overrides this ever gets broadcasts.
bool TPipeProtocolServer::AcceptClient(TPipeHandle) { return false; }

void TPipeProtocolServer::DoPipeConnect(TPipeHandle pipe) {
  // The && short-circuits: a reader whose greeting fails is never offered to AcceptClient and
  // never registered.
  if (SendData(pipe, PipeGreetingMessage()) && AcceptClient(pipe)) FPipesClients.push_back(pipe);
}

// The whole connection runs under the client-list lock, so no live record slips in
// between the greeting, the sources and the replay of a new reader.
void TPipeProtocolServer::OnConnect(TPipeHandle pipe) {
  auto lock = Lock();
  DoPipeConnect(pipe);
}

void TPipeProtocolServer::OnDisconnect(TPipeHandle pipe) {
  auto lock = Lock();
  // Removes every copy of the handle; an unknown handle leaves the list unchanged.
  FPipesClients.erase(std::remove(FPipesClients.begin(), FPipesClients.end(), pipe), FPipesClients.end());
}

// --- TLogsPipeServer ---

std::shared_ptr<TLogsPipeServer> TLogsPipeServer::Create(std::unique_ptr<IPipeServer> pipeServer,
                                                         TLogPipeSources sources) {
  auto server = std::make_shared<TLogsPipeServer>(std::move(pipeServer), std::move(sources));
  // Opening after make_shared returns means a connect event always finds the complete object; if
  // activation throws, the server is released.
  server->Open();
  return server;
}

TLogsPipeServer::TLogsPipeServer(std::unique_ptr<IPipeServer> pipeServer, TLogPipeSources sources)
    : TPipeProtocolServer(std::move(pipeServer)), FSources(std::move(sources)) {}

// No event may reach the cache while it goes.
TLogsPipeServer::~TLogsPipeServer() { Close(); }

bool TLogsPipeServer::AcceptClient(TPipeHandle pipe) {
  return SendData(pipe, PrepareSourcesMessage(BuildLogSourcesDocument(FSources)));
}

void TLogsPipeServer::DoPipeConnect(TPipeHandle pipe) {
  // Replay follows even for an unregistered reader; it stops at the first write the component
  // refuses.
  TPipeProtocolServer::DoPipeConnect(pipe);
  ReplayCache(pipe);
}

void TLogsPipeServer::ReplayCache(TPipeHandle pipe) {
  // FCacheOrder rather than the unordered map gives first-logged source order; each source replays
  // oldest first.
  for (const std::string& name : FCacheOrder) {
    for (const TCachedRecord& cached : FLogsCache[name].Messages) {
      TPipeMessagePtr message = PrepareLogMessage(*cached.Record);
      if (message && !SendData(pipe, message)) return;
    }
  }
}

void TLogsPipeServer::Send(const ILogRecordPtr& record) {
  if (!record) return;
  const std::string name = record->GetSourceName();
  // Read before taking the lock.
  const size_t bytes = record->HeldBytes();
  auto lock = Lock();
  auto [it, added] = FLogsCache.try_emplace(name);
  if (added) FCacheOrder.push_back(name);
  TCachedSource& cached = it->second;
  cached.Messages.push_back({record, bytes});
  cached.Bytes += bytes;
  FCacheBytes += bytes;
  // With FDepth 100, a source's 101st record drops its oldest, keeping both byte totals in step.
  if (cached.Messages.size() > static_cast<size_t>(FDepth)) {
    cached.Bytes -= cached.Messages.front().Bytes;
    FCacheBytes -= cached.Messages.front().Bytes;
    cached.Messages.pop_front();
  }
  TrimCache();
  // With no reader, the record is only cached and no message is built.
  if (LockedClients().empty()) return;
  TPipeMessagePtr message = PrepareLogMessage(*record);
  if (!message) return;
  for (TPipeHandle pipe : LockedClients()) SendData(pipe, message);
}

void TLogsPipeServer::TrimCache() {
  // Sources holding 10 and 7 MiB exceed 16 MiB: the 10 MiB source loses oldest records until the
  // total fits, switching to the other if it becomes larger.
  while (FCacheBytes > MaxCacheBytes) {
    TCachedSource* largest = nullptr;
    for (auto& [name, cached] : FLogsCache) {
      if (!largest || cached.Bytes > largest->Bytes) largest = &cached;
    }
    // Stops if even the largest source holds nothing, so the loop cannot spin.
    if (!largest || largest->Messages.empty()) return;
    largest->Bytes -= largest->Messages.front().Bytes;
    FCacheBytes -= largest->Messages.front().Bytes;
    largest->Messages.pop_front();
  }
}

void TLogsPipeServer::UpdateSources(const TLogPipeSources& sources) {
  // Built once, outside the lock.
  TPipeMessagePtr message = PrepareSourcesMessage(BuildLogSourcesDocument(sources));
  auto lock = Lock();
  FSources = sources;
  for (TPipeHandle pipe : LockedClients()) {
    SendData(pipe, message);
    // Each reader receives the whole cache again, including records it already had.
    ReplayCache(pipe);
  }
}

size_t TLogsPipeServer::CachedCount(const std::string& sourceName) const {
  auto lock = Lock();
  auto it = FLogsCache.find(sourceName);
  // find rather than operator[], so an unknown name yields 0 without adding an entry.
  return it == FLogsCache.end() ? 0 : it->second.Messages.size();
}

size_t TLogsPipeServer::CachedBytes() const {
  auto lock = Lock();
  return FCacheBytes;
}

// --- consumers ---

TPipeLogsConsumer::TPipeLogsConsumer(std::weak_ptr<TPipeProtocolServer> pipeServer)
    : FPipeServer(std::move(pipeServer)) {}

void TPipeLogsConsumer::Consume(const ILogRecordPtr& record) {
  std::shared_ptr<TPipeProtocolServer> server = Server();
  if (!server || !record) return;
  // Capturing record by reference works because Broadcast calls the builder before returning.
  server->Broadcast([&] { return PrepareLogMessage(*record); });
}

TLogsPipeConsumer::TLogsPipeConsumer(const std::shared_ptr<TLogsPipeServer>& pipeServer)
    : TPipeLogsConsumer(pipeServer) {}

void TLogsPipeConsumer::Consume(const ILogRecordPtr& record) {
  std::shared_ptr<TPipeProtocolServer> server = Server();
  // The constructor accepts only a TLogsPipeServer, which keeps this cast valid.
  if (record && server) static_cast<TLogsPipeServer&>(*server).Send(record);
}

}  // namespace zorvu
