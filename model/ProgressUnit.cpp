/*
 * Progress state is shared between two paths: the show, status and hide calls take FLock, and the
 * hot StepProgress path reads atomics and only takes the lock when a step must reach the view.
 * ShowProgress needs a registered view and sets FShown. SetProgressStatus and SetProgressMax act
 * only while FShown is set. Steps count only once a status has set FHasTarget. HideProgress clears
 * both. Each thread can also mute its own steps with a TProgressPause.
 */
#include "model/ProgressUnit.h"

#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"

namespace zorvu {

namespace {
// Thread-local, so a pause on one thread leaves steps from other threads counting.
thread_local bool GPaused = false;
}  // namespace

// The previous flag is kept, so nested pauses restore the outer state when they end.
TProgressPause::TProgressPause() : FOld(GPaused) { GPaused = true; }
TProgressPause::~TProgressPause() { GPaused = FOld; }

void TProgress::SetView(std::shared_ptr<IProgressView> AView) {
  std::lock_guard<std::mutex> lock(FLock);
  FView = std::move(AView);
}

bool TProgress::Shown() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FShown;
}

void TProgress::ShowProgress(const std::string& AText, uint32_t AMax) {
  // Returning here leaves FShown false, so every later status, step and hide call is also a no-op.
  if (IsServiceSession() || AppState().StartedByCom()) return;
  std::shared_ptr<IProgressView> view;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FView) return;
    view = FView;
    FShown = true;
  }
  view->Show();
  SetProgressStatus(AText, AMax);
}

void TProgress::SetProgressStatus(const std::string& AText, uint32_t AMax) {
  std::shared_ptr<IProgressView> view;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FShown) return;
    view = FView;
    FText = AText;
    FTarget = view;
    FCounter.store(0, std::memory_order_relaxed);
    FMax.store(AMax, std::memory_order_relaxed);
    // Example: AMax 100000 gives stride 1000, so position updates go out at 1000, 2000 and so on.
    // AMax 150 or 0 gives stride 1, which also keeps the modulo in StepProgress from dividing by
    // zero.
    FStride.store(AMax / PROGRESS_UPDATES > 1 ? AMax / PROGRESS_UPDATES : 1, std::memory_order_relaxed);
    FHasTarget.store(true, std::memory_order_release);
  }
  // The view is called outside the lock, so a view that waits for its window never holds up steps.
  view->SetStatus(AText, AMax);
}

void TProgress::SetProgressMax(uint32_t AMax) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FShown) return;
    text = FText;
  }
  SetProgressStatus(text, AMax);
}

void TProgress::StepProgress() {
  // The atomic flag lets steps skip the mutex entirely while no status is set.
  if (GPaused || !FHasTarget.load(std::memory_order_acquire)) return;  // headless: nothing more
  const uint32_t counter = FCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  // The final step is reported even off the stride. Example: AMax 1055 gives stride 10, and step
  // 1055 still reaches the view.
  if (counter % FStride.load(std::memory_order_relaxed) != 0 && counter != FMax.load(std::memory_order_relaxed))
    return;
  std::shared_ptr<IProgressView> target;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The shared copy keeps the view alive through SetPosition even if HideProgress resets FTarget
    // meanwhile.
    target = FTarget;
  }
  if (target) target->SetPosition(counter);
}

void TProgress::HideProgress() {
  std::shared_ptr<IProgressView> view;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FShown) return;
    FShown = false;
    FHasTarget.store(false, std::memory_order_release);
    FTarget.reset();
    view = FView;
  }
  view->Hide();
}

TProgress& Progress() { return Runtime().Service<TProgress>(); }
void ShowProgress(const std::string& AText, uint32_t AMax) { Progress().ShowProgress(AText, AMax); }
void SetProgressStatus(const std::string& AText, uint32_t AMax) { Progress().SetProgressStatus(AText, AMax); }
void SetProgressMax(uint32_t AMax) { Progress().SetProgressMax(AMax); }
void StepProgress() { Progress().StepProgress(); }
void HideProgress() { Progress().HideProgress(); }

}  // namespace zorvu
