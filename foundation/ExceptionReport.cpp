/*
 * Builds and saves plain-text exception reports. BuildExceptionReport assembles sections, each
 * opened by a line of '=': the local time; the version, system and user; the message from
 * ExceptionMessage; the stack recorded where the exception was raised; and optionally
 * ThreadListLines. ThreadListLines merges the thread registry with the kernel's list under
 * /proc/self/task. SaveExceptionReport writes the lines to a new numbered file.
 * TExceptionTracker's constructor switches raise tracking on and routes the registry's exception
 * callback into ProcessExceptionEvent, and its destructor undoes both in reverse order.
 */
#include "foundation/ExceptionReport.h"

#include <cxxabi.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "foundation/DataFolder.h"
#include "foundation/FormatSettings.h"
#include "foundation/OSInfo.h"
#include "foundation/StackTrace.h"
#include "foundation/ThreadUnit.h"
#include "foundation/VersionInfo.h"

namespace zorvu {

namespace {

const std::string kSeparator(92, '=');

// The local time of a moment of the system clock.
TDateTime LocalDateTime(std::chrono::system_clock::time_point Time) {
  // Milliseconds since the Unix epoch become a UTC TDateTime, which is then shifted to local time.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
  return UtcToLocal(UnixMsToDateTime(ms));
}

// Gives the empty text when the file cannot be opened. For a comm file the line is the kernel's
// thread name without its newline.
std::string ReadFirstLine(const std::string& Path) {
  std::ifstream in(Path);
  std::string line;
  std::getline(in, line);
  return line;
}

void AppendStack(std::vector<std::string>& Lines, const TStackTrace& Trace, const char* Indent) {
  for (auto& frame : FormatStackTrace(Trace)) Lines.push_back(Indent + frame);
}

}  // namespace

// Rethrowing is how the held exception is examined. A standard exception gives what(). Anything
// else is named by its demangled type, or by the raw mangled name when demangling fails.
std::string ExceptionMessage(std::exception_ptr E) {
  if (!E) return std::string();
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "Unknown exception";
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string text = "Exception of type " + std::string(status == 0 && name ? name : type->name());
    // __cxa_demangle returns malloc'd memory, hence free; a null name is fine for free.
    std::free(name);
    return text;
  }
}

std::vector<std::string> ThreadListLines() {
  // Every thread of the process, by kernel id.
  std::map<pid_t, std::string> kernelNames;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      // Entries that do not start with a digit ("." and "..") are skipped; the rest are thread
      // ids.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      kernelNames[tid] = ReadFirstLine(std::string("/proc/self/task/") + entry->d_name + "/comm");
    }
    closedir(dir);
  }
  const pid_t current = static_cast<pid_t>(gettid());
  std::vector<std::string> lines;
  auto threadLine = [&](pid_t tid, const std::string& text) {
    lines.push_back("Thread ID: " + std::to_string(tid) + (tid == current ? " (current)" : "") + ", " + text);
  };
  auto stack = [&](pid_t tid) {
    TStackTrace trace;
    // The comma expression makes the current thread's branch always succeed: it records its own
    // stack. Other threads go through CaptureThreadStack, which can fail and then produce the
    // placeholder line.
    if (tid == current ? (trace = CaptureStackTrace(2), true) : CaptureThreadStack(tid, trace))
      AppendStack(lines, trace, "  ");
    else
      lines.push_back("  (the stack could not be read)");
  };
  // Registered threads come first and are erased from the kernel map. What remains afterwards are
  // threads the registry does not know, and only the current one among them gets a stack. A
  // registered thread that has ended is listed with ", ended" and no stack.
  for (const TThreadRecord& record : ThreadRegistry().Threads()) {
    if (record.ThreadID == 0) continue;  // created, not started
    kernelNames.erase(record.ThreadID);
    threadLine(record.ThreadID, "Name: " + record.Name + ", Created: " + DateTimeToStr(LocalDateTime(record.CreationTime)) +
                                    (record.Alive ? "" : ", ended"));
    if (record.Alive) stack(record.ThreadID);
    lines.push_back("");
  }
  for (const auto& [tid, name] : kernelNames) {
    threadLine(tid, "Not registered, Kernel name: " + name);
    if (tid == current) stack(tid);
    lines.push_back("");
  }
  return lines;
}

// Each section opens with the separator and closes with an empty line. The stack section keeps
// both even when no raise stack was recorded for E.
std::vector<std::string> BuildExceptionReport(TDateTime Time, std::exception_ptr E,
                                              bool WithThreadList) {
  std::vector<std::string> lines;
  lines.push_back(kSeparator);
  lines.push_back("Curent time: " + DateTimeToStr(Time));
  lines.push_back("");

  lines.push_back(kSeparator);
  // A failure reading version texts drops only this line; the rest of the report is still built.
  try {
    lines.push_back("OPC server version: " + VersionInfo().FileVersion());
  } catch (...) {
    // Without version texts the line is left out.
  }
  if (IsRunningUnderWine()) lines.push_back("Wine enviroment");
  lines.push_back(GetOSDescription());
  lines.push_back("User name: " + GetUserNameStr());
  lines.push_back("");

  lines.push_back(kSeparator);
  lines.push_back(ExceptionMessage(E));
  lines.push_back("");

  lines.push_back(kSeparator);
  TStackTrace raised;
  if (RaisedStackTrace(E, raised)) AppendStack(lines, raised, "");
  lines.push_back("");

  if (WithThreadList) {
    lines.push_back(kSeparator);
    for (auto& line : ThreadListLines()) lines.push_back(std::move(line));
    lines.push_back("");
  }
  return lines;
}

// The whole text is built first with CR LF line ends. The name uses DateToStr(Time) and the first
// free number: "<date>_1.txt", then "<date>_2.txt" if the first exists.
std::string SaveExceptionReport(const std::string& Folder, TDateTime Time,
                                const std::vector<std::string>& Lines) {
  std::string text;
  for (const auto& line : Lines) text += line + "\r\n";
  const std::string date = DateToStr(Time);
  // Creating the file exclusively keeps two reports of the same moment apart.
  for (int number = 1; number < 1000000; ++number) {
    std::string name = Folder + "/" + date + "_" + std::to_string(number) + ".txt";
    // With O_EXCL, open fails with EEXIST when the name is taken, and the loop tries the next
    // number. Any other error gives up with the empty text.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    size_t written = 0;
    // Short writes continue from where they stopped, and EINTR retries. A zero or failed write
    // stops the loop; the result is then empty, while the partly written file stays on disk.
    while (written < text.size()) {
      ssize_t n = write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    // A failing close also makes the result empty.
    bool ok = close(fd) == 0 && written == text.size();
    return ok ? name : std::string();
  }
  return std::string();
}

// Tracking is on before the handler is installed, so exceptions raised from then on have a
// recorded stack when reported.
TExceptionTracker::TExceptionTracker() {
  SetRaiseTracking(true);
  ThreadRegistry().SetOnSyncException(
      [](TThreadEx& Sender, std::exception_ptr E) { ProcessExceptionEvent(&Sender, E); });
}

TExceptionTracker::~TExceptionTracker() {
  ThreadRegistry().SetOnSyncException(nullptr);
  SetRaiseTracking(false);
}

// Sender serves only as a flag: non-null adds the thread list. The saved file's name is not used
// here.
void TExceptionTracker::ProcessExceptionEvent(const void* Sender, std::exception_ptr E) {
  try {
    const TDateTime now = Now();  // taken once: for the first section and the file name
    auto lines = BuildExceptionReport(now, E, Sender != nullptr);
    SaveExceptionReport(GetExceptionsFolder(), now, lines);
  } catch (...) {
    // A report that cannot be made is dropped; the caller never sees a failure.
  }
}

void TExceptionTracker::ProcessExceptionFromUnHandledThreads(std::exception_ptr E) {
  ProcessExceptionEvent(nullptr, E);
}

}  // namespace zorvu
