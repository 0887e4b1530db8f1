#pragma once
// Calls a worker thread hands to the window's thread: each runs there by a queued call while
// the worker waits for it. Cancel releases every waiting worker at once and runs nothing
// more, so the window can stop and wait for a worker that is waiting on it without a
// deadlock (a call already running finishes on the window's thread on its own).
#include <QtCore/QPointer>
#include <functional>
#include <memory>

class QObject;

namespace zorvu::gui {

class TMainThreadCalls {
 public:
  using TDispatcher = std::function<void(std::function<void()>)>;
  // AContext: the object whose thread runs the calls; it must outlive every worker.
  explicit TMainThreadCalls(QObject* AContext);
  ~TMainThreadCalls();
  // A dispatcher for one worker; Reset gives the next worker fresh ones.
  TDispatcher Dispatcher();
  void Cancel();
  void Reset();

 private:
  struct TState;
  QObject* FContext;
  std::shared_ptr<TState> FState;
};

}  // namespace zorvu::gui
