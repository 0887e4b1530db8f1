/*
 * Tests the exception reports. Saved reports are named by day and by the first free number of that
 * day, written with CRLF lines, and give an empty name on failure, even when written at once from
 * several threads. The tests also check the sections and stack a report is built from, the message
 * text for any exception type, and the tracker writing one report when an unregistered or
 * registered thread fails. Registered threads get a thread list with each thread's stack; without
 * a tracker no report is written.
 */
#include "foundation/ExceptionReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ZorvuVersion.h"
#include "foundation/Runtime.h"
#include "foundation/StackTrace.h"
#include "foundation/ThreadUnit.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using testing::TTempFolder;

// Reports mark their sections with lines of 92 '=' characters. The count tells a report with a
// thread list (5) from one without (4).
int CountSeparators(const std::vector<std::string>& Lines) {
  return static_cast<int>(std::count(Lines.begin(), Lines.end(), std::string(92, '=')));
}

bool AnyLineHas(const std::vector<std::string>& Lines, const std::string& Part) {
  return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.find(Part) != std::string::npos; });
}

TDateTime LocalNoon(int Year, int Month, int Day) { return EncodeDateTime(Year, Month, Day, 12, 0, 0, 0); }

TEST(ExceptionReport, ReportsTakeTheFirstFreeNumberOfTheirDay) {
  TTempFolder folder;
  const std::vector<std::string> lines = {"a", "b"};
  const auto day = LocalNoon(2024, 3, 5);
  const auto next = LocalNoon(2024, 3, 6);
  struct Step {
    TDateTime time;
    const char* expected;
  };
  // The second report of 5 March is _2, 6 March starts again at 1, and back on 5 March the next
  // free number is 3.
  const Step steps[] = {
      {day, "05.03.2024_1.txt"},
      {day, "05.03.2024_2.txt"},
      {next, "06.03.2024_1.txt"},
      {day, "05.03.2024_3.txt"},
  };
  for (const auto& s : steps) EXPECT_EQ(SaveExceptionReport(folder.Path(), s.time, lines), folder / s.expected);
  // Each line is written with CRLF, including the last.
  EXPECT_EQ(testing::ReadTextFile(folder / "05.03.2024_1.txt"), "a\r\nb\r\n");

  // A gap left by a deleted report is filled first.
  std::filesystem::remove(folder / "05.03.2024_2.txt");
  EXPECT_EQ(SaveExceptionReport(folder.Path(), day, lines), folder / "05.03.2024_2.txt");

  EXPECT_EQ(SaveExceptionReport(folder / "missing", day, lines), "") << "a failure is no report, not a raise";
}

TEST(ExceptionReport, ReportsOfTheSameMomentGetDistinctFiles) {
  TTempFolder folder;
  const auto day = LocalNoon(2024, 3, 5);
  std::vector<std::string> names(8);
  std::vector<std::thread> writers;
  // Eight threads save at the same moment into one folder. Distinct, non-empty names, with each
  // file holding its own line, show that no two writers took the same number.
  for (size_t i = 0; i < names.size(); ++i)
    writers.emplace_back([&, i] { names[i] = SaveExceptionReport(folder.Path(), day, {std::to_string(i)}); });
  for (auto& w : writers) w.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  EXPECT_EQ(distinct.count(""), 0u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(testing::ReadTextFile(names[i]), std::to_string(i) + "\r\n");
}

// A fresh runtime whose data folder is a temporary one, with raise tracking on.
class ExceptionReportTest : public ::testing::Test {
 protected:
  // The variable is set before the runtime is made, so the data folder, and with it the exceptions
  // folder, lands in the temporary root.
  void SetUp() override {
    const char* old = std::getenv("ALLUSERSPROFILE");
    if (old) FOld = old;
    FHadOld = old != nullptr;
    ::setenv("ALLUSERSPROFILE", FRoot.Path().c_str(), 1);
    FScope = std::make_unique<TRuntimeScope>();
    FTracker = std::make_unique<TExceptionTracker>();
  }
  // Undoes SetUp in reverse: tracker, then runtime, then the variable is restored.
  void TearDown() override {
    FTracker.reset();
    FScope.reset();
    if (FHadOld)
      ::setenv("ALLUSERSPROFILE", FOld.c_str(), 1);
    else
      ::unsetenv("ALLUSERSPROFILE");
  }
  // Lists the files in the exceptions folder under the temporary root, or returns nothing if the
  // folder does not exist.
  std::vector<std::string> Reports() {
    std::vector<std::string> files;
    std::string folder = FRoot.Path() + "/Zorvu/exceptions";
    if (std::filesystem::exists(folder))
      for (auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
    return files;
  }
  // Splits on CRLF and drops text after the last CRLF, which loses nothing because every written
  // line ends with one.
  static std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    size_t pos = 0, end;
    while ((end = Text.find("\r\n", pos)) != std::string::npos) {
      lines.push_back(Text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  TTempFolder FRoot;
  std::string FOld;
  bool FHadOld = false;
  std::unique_ptr<TRuntimeScope> FScope;
  std::unique_ptr<TExceptionTracker> FTracker;
};

// Kept out of line so each thrower has its own named frame on the recorded stack.
__attribute__((noinline)) void RaiseDivisionFault() { throw std::runtime_error("Деление на ноль"); }
__attribute__((noinline)) void RaiseOtherFault() { throw std::logic_error("другая ошибка"); }

TEST_F(ExceptionReportTest, ReportHoldsItsSectionsAndTheStackOfTheRaise) {
  std::exception_ptr error;
  try {
    RaiseDivisionFault();
  } catch (...) {
    error = std::current_exception();
    // A second exception raised and handled meanwhile must not take the first one's place.
    try {
      RaiseOtherFault();
    } catch (...) {
    }
  }
  // The report must describe the captured exception, not the one handled afterwards.
  auto lines = BuildExceptionReport(Now(), error, false);
  EXPECT_EQ(CountSeparators(lines), 4) << "no thread list without a sender";
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[1].rfind("Curent time: ", 0), 0u);
  EXPECT_EQ(lines[4], std::string("OPC server version: ") + ZORVU_VERSION_TEXT);
  EXPECT_TRUE(AnyLineHas(lines, "User name: "));
  EXPECT_FALSE(AnyLineHas(lines, "Wine enviroment"));
  EXPECT_TRUE(AnyLineHas(lines, "Деление на ноль"));

  // The stack of the raise starts three lines after the message line, with the throwing function
  // first.
  auto stackStart = std::find(lines.begin(), lines.end(), "Деление на ноль") + 3;
  ASSERT_LT(stackStart, lines.end());
  EXPECT_NE(stackStart->find("RaiseDivisionFault()"), std::string::npos) << "the thrower comes first: " << *stackStart;
  // Each frame shows the symbol with an offset and the source file, but no raw addresses.
  EXPECT_NE(stackStart->find(" + 0x"), std::string::npos) << *stackStart;
  EXPECT_NE(stackStart->find("ExceptionReportTest.cpp:"), std::string::npos) << *stackStart;
  EXPECT_FALSE(AnyLineHas(lines, "RaiseOtherFault"));
  EXPECT_FALSE(AnyLineHas(lines, "[0x")) << "no addresses";
}

TEST_F(ExceptionReportTest, MessagesOfExceptionsOfAnyType) {
  struct Case {
    std::exception_ptr error;
    const char* message;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("Ошибка")), "Ошибка"},
      {std::make_exception_ptr(42), "Exception of type int"},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExceptionMessage(c.error), c.message);
}

TEST_F(ExceptionReportTest, ReportOutsideRegisteredThreadsHasNoThreadList) {
  try {
    RaiseDivisionFault();
  } catch (...) {
    // Called from a thread that was never registered: exactly one report, with four separators and
    // no thread entries.
    TExceptionTracker::ProcessExceptionFromUnHandledThreads(std::current_exception());
  }
  auto files = Reports();
  ASSERT_EQ(files.size(), 1u);
  auto lines = Lines(testing::ReadTextFile(files[0]));
  EXPECT_EQ(CountSeparators(lines), 4);
  EXPECT_FALSE(AnyLineHas(lines, "Thread ID: "));
}

// A registered channel worker that idles until stopped: its stack must show in the list.
class TIdleWorker : public TAuxilThread {
 public:
  // Stopping in the destructor ends the thread before members such as Running are destroyed.
  ~TIdleWorker() override { StopThread(); }
  TEvent Running{true, false};

 protected:
  void Execute() override {
    // Signalled once Execute runs, so the test can wait until the worker is inside its loop.
    Running.SetEvent();
    while (!Terminated()) {
      // Waits on the inherited event until StopThread ends the loop; this is where the report
      // finds the worker.
      FEvent.WaitFor();
      FEvent.ResetEvent();
    }
  }
};

class TBrokenWorker : public TThreadEx {
 public:
  // This name is what the thread list shows for this worker.
  TBrokenWorker() : TThreadEx("COM7") {}

 protected:
  void Execute() override { RaiseDivisionFault(); }
};

TEST_F(ExceptionReportTest, FailingRegisteredThreadReportsWithTheThreadList) {
  TIdleWorker idle;
  idle.Start();
  // The report must find the worker already waiting, so the test waits for Running, up to 5000.
  ASSERT_EQ(idle.Running.WaitFor(5000), TWaitResult::wrSignaled);
  TBrokenWorker broken;
  broken.Start();
  // The report is already written when WaitFor returns, since the checks below read it directly.
  broken.WaitFor();
  ASSERT_TRUE(broken.FatalException());

  auto files = Reports();
  ASSERT_EQ(files.size(), 1u);
  auto lines = Lines(testing::ReadTextFile(files[0]));
  // One section more than a report made without registered threads: the thread list.
  EXPECT_EQ(CountSeparators(lines), 5);
  EXPECT_TRUE(AnyLineHas(lines, "Деление на ноль"));
  const std::string failing = "Thread ID: " + std::to_string(broken.ThreadID()) + " (current), Name: COM7, Created: ";
  const std::string waiting = "Thread ID: " + std::to_string(idle.ThreadID()) + ", Name: , Created: ";
  // The test's own thread is listed by its kernel id even though it was never registered.
  const std::string main = "Thread ID: " + std::to_string(gettid()) + ", Not registered";
  auto at = [&](const std::string& head) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  };
  ASSERT_NE(at(failing), lines.end());
  ASSERT_NE(at(main), lines.end());
  auto idleLine = at(waiting);
  ASSERT_NE(idleLine, lines.end());
  // The idle worker was interrupted where it waits: its body shows on its stack.
  auto stackEnd = std::find(idleLine, lines.end(), "");
  EXPECT_TRUE(std::any_of(idleLine + 1, stackEnd,
                          [](const std::string& l) { return l.find("TIdleWorker::Execute") != std::string::npos; }))
      << "idle worker stack missing";
  // On failure the whole report is printed so the differences can be seen.
  if (::testing::Test::HasFailure()) std::cerr << testing::ReadTextFile(files[0]);
  idle.StopThread();
}

TEST_F(ExceptionReportTest, WithoutTrackerNoReportIsWritten) {
  // Without a tracker the failing thread still records its exception, but no report file appears.
  FTracker.reset();
  TBrokenWorker broken;
  broken.Start();
  broken.WaitFor();
  EXPECT_TRUE(broken.FatalException());
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace zorvu
