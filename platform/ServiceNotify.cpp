#include "platform/ServiceNotify.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

namespace zorvu {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool NotifyServiceManager(const std::string& AState) { return sd_notify(0, AState.c_str()) > 0; }

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  sigset_t set = StopSignals();
  int signal = 0;
  // sigwait may be interrupted by the signals that exception reports send to threads.
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace zorvu
