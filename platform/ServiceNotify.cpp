#include "platform/ServiceNotify.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

namespace zorvu {

namespace {

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Their default action would end the process without its stop sequence.
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

bool NotifyServiceManager(const std::string& AState) { return sd_notify(0, AState.c_str()) > 0; }

void BlockStopSignals() {
  sigset_t set = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal(const std::function<void(int ASignal)>& AOnIgnored) {
  sigset_t set = HandledSignals();
  for (;;) {
    int signal = 0;
    // sigwait may be interrupted by the signals that exception reports send to threads.
    if (sigwait(&set, &signal) != 0) continue;
    if (signal == SIGTERM || signal == SIGINT) return signal;
    if (AOnIgnored) AOnIgnored(signal);
  }
}

}  // namespace zorvu
