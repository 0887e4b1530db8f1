#pragma once
// The service manager's side of a daemon's life: readiness and stopping reported to systemd
// (Type=notify), and the signals a daemon handles itself (SIGTERM, SIGINT to stop; SIGHUP,
// SIGUSR1 to be ignored rather than end the process) taken over by one waiting thread.
#include <functional>
#include <string>

namespace zorvu {

// Sends a state line ("READY=1", "STOPPING=1", "STATUS=...") to systemd. Does nothing, and
// gives false, when the process was not started by systemd with a notify socket.
bool NotifyServiceManager(const std::string& AState);

// Blocks those signals for the calling thread and every thread it starts afterwards, so
// that only WaitForStopSignal receives them. Called first thing in main.
void BlockStopSignals();
// Waits until SIGTERM or SIGINT arrives (blocked beforehand); gives the signal's number.
// SIGHUP and SIGUSR1 go to AOnIgnored, and the wait goes on.
int WaitForStopSignal(const std::function<void(int ASignal)>& AOnIgnored = {});

}  // namespace zorvu
