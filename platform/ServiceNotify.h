#pragma once
// The service manager's side of a daemon's life: readiness and stopping reported to systemd
// (Type=notify), and the stop signals (SIGTERM, SIGINT) taken over by one waiting thread.
#include <string>

namespace zorvu {

// Sends a state line ("READY=1", "STOPPING=1", "STATUS=...") to systemd. Does nothing, and
// gives false, when the process was not started by systemd with a notify socket.
bool NotifyServiceManager(const std::string& AState);

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts afterwards, so
// that only WaitForStopSignal receives them. Called first thing in main.
void BlockStopSignals();
// Waits until SIGTERM or SIGINT arrives (blocked beforehand); gives the signal's number.
int WaitForStopSignal();

}  // namespace zorvu
