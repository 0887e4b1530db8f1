#include "platform/LogsPipe.h"

#include <exception>
#include <mutex>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/PipeServer.h"

namespace zorvu {

namespace {

struct TLogsPipeService {
  std::mutex Lock;
  std::shared_ptr<TLogsPipeServer> Server;
  TLogPipeSources Sources;

  ~TLogsPipeService() {
    // The readers go before the rest of the runtime.
    std::shared_ptr<TLogsPipeServer> server;
    {
      std::lock_guard<std::mutex> lock(Lock);
      server = std::move(Server);
    }
    if (server) server->Close();
  }
};

TLogsPipeService& Service() { return Runtime().Service<TLogsPipeService>(); }

}  // namespace

bool StartLogsPipe(std::string* error) {
  TLogsPipeService& service = Service();
  TLogPipeSources sources;
  {
    std::lock_guard<std::mutex> lock(service.Lock);
    if (service.Server) return true;
    sources = service.Sources;
  }
  // Opened outside our lock: it reaches other runtime services, whose lock is held while
  // the runtime ends and frees us.
  std::shared_ptr<TLogsPipeServer> server;
  try {
    server = TLogsPipeServer::Create(std::make_unique<TPipeServer>(PipeRunFolder()), sources);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(service.Lock);
    if (service.Server) return true;  // another start came first; ours closes as it goes
    service.Server = server;
    if (!(service.Sources == sources)) server->UpdateSources(service.Sources);
  }
  std::weak_ptr<TLogsPipeServer> weak = server;
  Logs().SetPipeConsumerFactory([weak]() -> ILogsConsumerPtr {
    std::shared_ptr<TLogsPipeServer> current = weak.lock();
    if (!current) return nullptr;
    return std::make_shared<TLogsPipeConsumer>(current);
  });
  return true;
}

void StopLogsPipe() {
  TLogsPipeService& service = Service();
  std::shared_ptr<TLogsPipeServer> server;
  {
    std::lock_guard<std::mutex> lock(service.Lock);
    server = std::move(service.Server);
  }
  Logs().SetPipeConsumerFactory(nullptr);
  // The hub's consumer may still hold the server for a moment; the readers go now.
  if (server) server->Close();
}

void UpdateLogsPipeSources(const TLogPipeSources& sources) {
  TLogsPipeService& service = Service();
  // Held through the update, so two updates reach the readers in the order they came.
  std::lock_guard<std::mutex> lock(service.Lock);
  service.Sources = sources;
  if (service.Server) service.Server->UpdateSources(sources);
}

bool UpdateLogsPipeSourcesIfChanged(const TLogPipeSources& sources) {
  TLogsPipeService& service = Service();
  std::lock_guard<std::mutex> lock(service.Lock);
  if (service.Sources == sources) return false;
  service.Sources = sources;
  if (service.Server) service.Server->UpdateSources(sources);
  return true;
}

std::shared_ptr<TLogsPipeServer> LogsPipeServer() {
  TLogsPipeService& service = Service();
  std::lock_guard<std::mutex> lock(service.Lock);
  return service.Server;
}

}  // namespace zorvu
