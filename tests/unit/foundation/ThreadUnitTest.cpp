/*
 * Tests the thread unit. Threads register on construction and drop out on destruction, and a
 * thread's name becomes its kernel name, cut on a UTF-8 boundary. Auxiliary workers wake on their
 * event and stop on request. An exception escaping Execute reaches the registry's handler on the
 * failing thread and is kept as the fatal exception. Each test with threads opens its own
 * TRuntimeScope, and the registry count returns to zero afterwards.
 */
#include "foundation/ThreadUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// A thread body that waits until the test lets it go.
class TGateThread : public TThreadEx {
 public:
  explicit TGateThread(std::string AName = {}) : TThreadEx(std::move(AName)) {}
  // Opening the gate first lets a started body return; otherwise WaitFor would block forever.
  ~TGateThread() override {
    Gate.SetEvent();
    WaitFor();
  }
  // Both events are manual reset and start unset. Running says the body is inside, and Gate holds
  // it there.
  TEvent Running{true, false};
  TEvent Gate{true, false};
  std::string KernelName;

 protected:
  void Execute() override {
    // The base body runs first, and the kernel name is read after it.
    TThreadEx::Execute();
    char name[32] = {};
    // 32 bytes is more than the kernel's 16-byte name limit, terminator included.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    KernelName = name;
    Running.SetEvent();
    Gate.WaitFor();
  }
};

TEST(ThreadUnit, RegistryListsThreadsFromCreationToDestruction) {
  TRuntimeScope scope;
  // Threads are listed in creation order; before Start they have a zero ID and are not alive.
  EXPECT_EQ(ThreadRegistry().Count(), 0);
  {
    TGateThread named("COM3");
    TGateThread unnamed;
    auto threads = ThreadRegistry().Threads();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].Name, "COM3");
    EXPECT_EQ(threads[0].ThreadID, 0) << "not started yet";
    EXPECT_FALSE(threads[0].Alive);
    EXPECT_EQ(threads[1].Name, "");

    named.Start();
    ASSERT_EQ(named.Running.WaitFor(5000), TWaitResult::wrSignaled);
    threads = ThreadRegistry().Threads();
    EXPECT_NE(threads[0].ThreadID, 0);
    // The started thread has its own ID, not the test thread's.
    EXPECT_NE(threads[0].ThreadID, gettid());
    EXPECT_TRUE(threads[0].Alive);
    EXPECT_EQ(named.KernelName, "COM3");
  }
  EXPECT_EQ(ThreadRegistry().Count(), 0);
}

TEST(ThreadUnit, KernelNameIsCutOnACharacterBoundary) {
  TRuntimeScope scope;
  TGateThread thread("Последовательный порт");  // 2 bytes a letter: 15 bytes would split one
  thread.Start();
  ASSERT_EQ(thread.Running.WaitFor(5000), TWaitResult::wrSignaled);
  // Seven letters take 14 bytes; an eighth would need 16, past the 15 bytes allowed.
  EXPECT_EQ(thread.KernelName, "Последо");
  EXPECT_EQ(thread.Name(), "Последовательный порт") << "the registry keeps the whole name";
}

// A worker in the usual shape: wait on the event, reset it, work, loop until terminated.
class TCountingWorker : public TAuxilThread {
 public:
  // Stopping in the destructor ends a body that is still waiting on its event.
  ~TCountingWorker() override { StopThread(); }
  std::atomic<int> Passes{0};
  TEvent Passed{false, false};

 protected:
  void Execute() override {
    TAuxilThread::Execute();
    while (!Terminated()) {
      FEvent.WaitFor();
      // Resetting makes the next pass wait again. The Terminated check after waking lets
      // StopThread end the loop without counting a pass.
      FEvent.ResetEvent();
      if (Terminated()) break;
      ++Passes;
      Passed.SetEvent();
    }
  }
};

TEST(ThreadUnit, AuxilThreadWakesOnItsEventAndStopsAtOnce) {
  TRuntimeScope scope;
  auto worker = std::make_shared<TCountingWorker>();
  // A new worker has lower priority and waits for its owner to start it.
  EXPECT_EQ(worker->Priority(), TThreadPriority::tpLower);
  EXPECT_FALSE(worker->Started()) << "the owner starts it";
  worker->Start();
  for (int i = 1; i <= 3; ++i) {
    worker->Wake();
    ASSERT_EQ(worker->Passed.WaitFor(5000), TWaitResult::wrSignaled);
    EXPECT_EQ(worker->Passes.load(), i);
  }
  // The body waits without a time-out: only the event set by StopThread lets it end.
  worker->StopThread();
  EXPECT_TRUE(worker->Finished());
  EXPECT_EQ(worker->Passes.load(), 3);

  // The last reference frees the stopped thread; nothing is left registered.
  std::weak_ptr<TCountingWorker> weak = worker;
  // Dropping the only reference destroys the worker and unregisters it.
  worker.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ThreadRegistry().Count(), 0);
}

TEST(ThreadUnit, StoppingAThreadNeverStartedReturns) {
  TRuntimeScope scope;
  TCountingWorker worker;
  // Stopping a thread that never started returns at once and leaves Finished false.
  worker.StopThread();
  EXPECT_FALSE(worker.Finished());
}

class TFailingThread : public TThreadEx {
 protected:
  void Execute() override {
    TThreadEx::Execute();
    throw std::runtime_error("Ошибка опроса");
  }
};

TEST(ThreadUnit, EscapingExceptionIsHandledOnTheFailingThreadAndEndsIt) {
  TRuntimeScope scope;
  // Atomic because it is written on the worker thread. The plain fields are read only after
  // WaitFor.
  std::atomic<pid_t> handledOn{0};
  std::string message;
  const TThreadEx* sender = nullptr;
  ThreadRegistry().SetOnSyncException([&](TThreadEx& Sender, std::exception_ptr E) {
    handledOn = gettid();
    sender = &Sender;
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The handler itself throws. The thread still ends, and its fatal exception is the original
    // runtime_error.
    throw std::logic_error("a failing handler must not reach the thread");
  });
  TFailingThread thread;
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  // The handler ran on the failing thread, not on the test thread.
  EXPECT_EQ(handledOn.load(), thread.ThreadID());
  EXPECT_EQ(sender, &thread);
  EXPECT_EQ(message, "Ошибка опроса");
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

// The arguments are manual reset, then initial state. A zero time-out only polls the event.
TEST(ThreadUnit, EventWaitsTimeOutAndAutoResetReleasesOneWaiter) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled) << "manual reset stays set";
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout) << "the first wait took it";
}

}  // namespace
}  // namespace zorvu
