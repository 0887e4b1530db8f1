#pragma once
// Exception reports: when an exception escapes a worker thread, a task or a handler, a
// plain-text report goes to the "exceptions" folder of the data folder: when, which
// version and system, the message, the stack where it was raised and, for registered
// threads, the process's threads with their stacks.
#include <exception>
#include <string>
#include <vector>

#include "foundation/TimeUtils.h"

namespace zorvu {

class TExceptionTracker {
 public:
  // Switches raise tracking on (every throw records its stack) and makes the thread
  // registry's exception handling write reports. Created first thing at start-up.
  TExceptionTracker();
  ~TExceptionTracker();
  TExceptionTracker(const TExceptionTracker&) = delete;
  TExceptionTracker& operator=(const TExceptionTracker&) = delete;

  // One report for E, with the thread list when a sender is given. Never raises.
  static void ProcessExceptionEvent(const void* Sender, std::exception_ptr E);
  // A report without the thread list, for code outside registered threads.
  static void ProcessExceptionFromUnHandledThreads(std::exception_ptr E);
};

// The report's lines (sections 1-4, and the thread list when asked); Time is local.
std::vector<std::string> BuildExceptionReport(TDateTime Time, std::exception_ptr E,
                                              bool WithThreadList);
// The message of an exception: what() of a standard one, else its type's name.
std::string ExceptionMessage(std::exception_ptr E);
// The threads of the process: registered ones with name, creation time and stack, the
// others with their kernel name.
std::vector<std::string> ThreadListLines();
// Saves the lines (each ended by CR LF) as "<folder>/<dd.MM.yyyy>_<n>.txt" under the
// first free n from 1; returns the file's name, or the empty text when it fails.
std::string SaveExceptionReport(const std::string& Folder, TDateTime Time,
                                const std::vector<std::string>& Lines);

}  // namespace zorvu
