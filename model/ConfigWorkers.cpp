/*
 * Runs a configuration load, save, export or import on its own thread and makes it look like a
 * blocking call. Run takes the wait installed in the runtime, or just starts the thread, then
 * joins. Execute runs Work, keeps any exception and calls the finish callback. Run rethrows that
 * exception on the calling thread.
 */
#include "model/ConfigWorkers.h"

#include <exception>
#include <mutex>
#include <utility>

#include "foundation/Runtime.h"
#include "model/ImportCSVDevice.h"

namespace zorvu {

namespace {

struct TConfigWorkerWaitHolder {
  std::mutex Lock;
  TConfigWorkerWait Wait;
};

}  // namespace

TConfigWorker::TConfigWorker(TConfiguration& AConfig) : FConfig(AConfig) {
  SetPriority(TThreadPriority::tpHigher);
}

// Joining here keeps the thread from running Work after the worker's members are gone.
TConfigWorker::~TConfigWorker() { WaitFor(); }

void TConfigWorker::Run() {
  TConfigWorkerWait wait;
  {
    auto& holder = Runtime().Service<TConfigWorkerWaitHolder>();
    std::lock_guard<std::mutex> lock(holder.Lock);
    // The wait is copied under the lock and called outside it, so a wait that runs a long event
    // loop never blocks SetConfigWorkerWait.
    wait = holder.Wait;
  }
  if (wait) {
    wait(*this);
  } else {
    Start();
  }
  // Joins even when the installed wait returned early, so FError is read only after Execute ended.
  WaitFor();
  // What the work raised is the caller's, as when it ran on the caller's own thread.
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
}

void TConfigWorker::Execute() {
  // The callback runs from a destructor at the end of Execute. Since Work's exceptions are caught,
  // it runs after both success and failure.
  struct TFinished {
    std::function<void()>& OnFinished;
    ~TFinished() {
      if (OnFinished) OnFinished();
    }
  } finished{FOnFinished};
  try {
    Work();
  } catch (...) {
    FError = std::current_exception();
  }
}

void TConfigLoader::Work() { FConfig.LoadFile(FPath); }

void TConfigSaveWorker::Work() { FConfig.SaveFile(FPath, FSaveType); }

void TConfigExport::Work() { FDevice.ExportTo(FPath); }

void TConfigImport::Work() { FDevice.ImportFrom(FPath); }

void SetConfigWorkerWait(TConfigWorkerWait AWait) {
  auto& holder = Runtime().Service<TConfigWorkerWaitHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  holder.Wait = std::move(AWait);
}

}  // namespace zorvu
