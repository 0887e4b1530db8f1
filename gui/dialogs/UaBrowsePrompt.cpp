/*
 * Lets any thread show a message box on the Qt main thread and wait a bounded time for the answer.
 * AskOnMainThread calls the prompt service directly when it already runs on the main thread.
 * Otherwise it queues the call to the application object and blocks on a condition variable. The
 * bridge maps certificate trust and errors onto it, and the scope object installs a bridge for its
 * lifetime and clears it when destroyed.
 */
#include "gui/dialogs/UaBrowsePrompt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace {

// Held by shared_ptr in both the waiter and the queued lambda, so a box answered after the waiter
// gave up still writes into live memory.
struct TAnswer {
  std::mutex Lock;
  std::condition_variable Done;
  bool Given = false;
  TPromptAnswer Answer = TPromptAnswer::paNo;
};

// The box on the main thread; the answer, or paNo when none came within the limit (or there
// is no application to show it).
TPromptAnswer AskOnMainThread(TPromptKind AKind, const std::string& AText, const std::string& ACaption,
                              TPromptButtons AButtons, int ALimitMs) {
  auto ask = [=] {
    auto prompts = UiServices().Prompts;
    return prompts ? prompts->Ask(ACaption, AKind, AText, AButtons) : TPromptAnswer::paNo;
  };
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return TPromptAnswer::paNo;
  // On the main thread a queued call could not run while this thread waits, so the box is shown
  // directly, with no time limit.
  if (QThread::currentThread() == application->thread()) return ask();
  auto answer = std::make_shared<TAnswer>();
  QMetaObject::invokeMethod(
      application,
      [answer, ask] {
        const TPromptAnswer given = ask();
        std::lock_guard<std::mutex> lock(answer->Lock);
        answer->Answer = given;
        answer->Given = true;
        answer->Done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(answer->Lock);
  // The predicate ignores spurious wakeups; on timeout the result is paNo even though the box may
  // still be on screen.
  if (!answer->Done.wait_for(lock, std::chrono::milliseconds(ALimitMs), [&] { return answer->Given; }))
    return TPromptAnswer::paNo;
  return answer->Answer;
}

}  // namespace

bool TUaBrowsePromptBridge::TrustCertificate(const std::string& AText, const std::string& ACaption) {
  // Only an explicit Yes trusts; No, a timeout, no application or no prompt service all give
  // false.
  return AskOnMainThread(TPromptKind::pkWarning, AText, ACaption, TPromptButtons::pbYesNo, FTimeLimitMs) ==
         TPromptAnswer::paYes;
}

void TUaBrowsePromptBridge::ShowError(const std::string& AText, const std::string& ACaption) {
  // The answer is dropped, but the caller still blocks until the box closes or the limit passes.
  AskOnMainThread(TPromptKind::pkError, AText, ACaption, TPromptButtons::pbOk, FTimeLimitMs);
}

TUaBrowsePromptScope::TUaBrowsePromptScope() { SetUaBrowsePrompt(std::make_shared<TUaBrowsePromptBridge>()); }

TUaBrowsePromptScope::~TUaBrowsePromptScope() { SetUaBrowsePrompt(nullptr); }

}  // namespace zorvu::gui
