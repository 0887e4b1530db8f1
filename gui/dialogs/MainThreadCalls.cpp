/*
 * Runs functions handed in by other threads on the event loop of the context object's thread, and
 * blocks each caller until its function has run or the calls are cancelled.
 */
#include "gui/dialogs/MainThreadCalls.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <condition_variable>
#include <mutex>

namespace zorvu::gui {

struct TMainThreadCalls::TState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Cancelled = false;
};

TMainThreadCalls::TMainThreadCalls(QObject* AContext) : FContext(AContext), FState(std::make_shared<TState>()) {}

TMainThreadCalls::~TMainThreadCalls() { Cancel(); }

TMainThreadCalls::TDispatcher TMainThreadCalls::Dispatcher() {
  return [state = FState, context = FContext](std::function<void()> AFunction) {
    struct TCall {
      std::function<void()> Function;
      bool Done = false;
    };
    auto call = std::make_shared<TCall>();
    call->Function = std::move(AFunction);
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      // After a cancel, a dispatch returns at once without queueing anything.
      if (state->Cancelled) return;
    }
    QMetaObject::invokeMethod(
        context,
        [state, call] {
          {
            std::lock_guard<std::mutex> lock(state->Lock);
            // A call queued before a cancel is skipped, and Cancel has already woken its waiter.
            if (state->Cancelled) return;
          }
          call->Function();
          std::lock_guard<std::mutex> lock(state->Lock);
          call->Done = true;
          state->Changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state->Lock);
    // The call record is shared, so it lives until both the queued lambda and this waiter are done
    // with it.
    state->Changed.wait(lock, [&] { return call->Done || state->Cancelled; });
  };
}

void TMainThreadCalls::Cancel() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Cancelled = true;
  FState->Changed.notify_all();
}

void TMainThreadCalls::Reset() {
  Cancel();
  // Old dispatchers keep the cancelled state and do nothing; only dispatchers obtained after this
  // use the new state.
  FState = std::make_shared<TState>();
}

}  // namespace zorvu::gui
