#pragma once
// The process's log pipe "zorvupipe": the socket server in the run folder, the cache of
// the newest records of every source, and the consumer the log hub takes. Start it
// before InitLogs (the hub asks for its consumer there); stop it after DoneLogs.
#include <memory>
#include <string>

#include "foundation/LogPipe.h"
#include "foundation/LogsPipeServer.h"

namespace zorvu {

// Opens the socket and registers the consumer factory with the log service. False, with
// the reason in `error`, when the socket cannot be opened; logging then goes on without
// the pipe. A second call while the pipe runs does nothing.
bool StartLogsPipe(std::string* error = nullptr);
// Disconnects the readers and removes the socket.
void StopLogsPipe();
// After a configuration was loaded (or changed): the sources readers are offered. Every
// connected reader gets the new sources and the cache again. Kept for a later start too.
void UpdateLogsPipeSources(const TLogPipeSources& sources);
// The same when the sources differ from the ones offered now; false when they do not.
bool UpdateLogsPipeSourcesIfChanged(const TLogPipeSources& sources);
// The running server, or nullptr.
std::shared_ptr<TLogsPipeServer> LogsPipeServer();

}  // namespace zorvu
