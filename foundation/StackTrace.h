#pragma once
// Stacks for exception reports: the stack of the calling thread, of another thread of the
// process (asked for by a signal), and the stack at the point where the exception being
// handled was raised (recorded by every throw while tracking is on).
#include <sys/types.h>

#include <exception>
#include <string>
#include <vector>

namespace zorvu {

struct TStackTrace {
  std::vector<void*> Frames;  // the innermost first
};

// The stack of the calling thread, without this routine's own frame and Skip more.
TStackTrace CaptureStackTrace(int Skip = 0);

// The stack of another thread of this process, interrupted by a signal; nothing when it
// does not answer within TimeoutMs. System calls that the thread was blocked in resume
// (SA_RESTART) or, for those the kernel never restarts (poll, epoll_wait, sleeps),
// return EINTR, as they may for any signal.
bool CaptureThreadStack(pid_t ThreadID, TStackTrace& Trace, int TimeoutMs = 500);

// One line per frame: "function + 0xoffset (file:line)"; no module names, no addresses.
std::vector<std::string> FormatStackTrace(const TStackTrace& Trace);

// While on, every throw records the thrower's stack for its thread (the last few throws).
void SetRaiseTracking(bool Enabled);
bool RaiseTracking();
// The stack recorded when the exception was raised; the latest recorded throw of this
// thread when that exception is not among them; nothing when none was recorded.
bool RaisedStackTrace(const std::exception_ptr& E, TStackTrace& Trace);

}  // namespace zorvu
