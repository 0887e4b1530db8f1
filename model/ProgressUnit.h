#pragma once
// The progress of a long configuration job (load, save, CSV import and export, device
// templates, building the tree): a status text and a gauge that advances one step per
// device handled. The window itself belongs to the desktop part, which registers a
// view; without one (a headless run, a service session, a start by COM) every call is a
// no-op. Steps reach the view at most about PROGRESS_UPDATES times per status, so a
// configuration with 100 000 tags does not make 100 000 window updates.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zorvu {

constexpr uint32_t PROGRESS_UPDATES = 100;
constexpr const char* PROGRESS_CAPTION = "Статус операции";

// The window, as the desktop part provides it. Show and Hide are called on the main
// thread; SetStatus on either (a load sets its step count on its worker) and SetPosition
// on the worker that advances the gauge; both return only after the window has shown them.
class IProgressView {
 public:
  virtual ~IProgressView() = default;
  virtual void Show() = 0;
  virtual void SetStatus(const std::string& AText, uint32_t AMax) = 0;
  virtual void SetPosition(uint32_t APosition) = 0;
  virtual void Hide() = 0;
};

class TProgress {
 public:
  void SetView(std::shared_ptr<IProgressView> AView);

  void ShowProgress(const std::string& AText, uint32_t AMax);
  void SetProgressStatus(const std::string& AText, uint32_t AMax);
  // The gauge restarts at 0 towards AMax under the same text.
  void SetProgressMax(uint32_t AMax);
  void StepProgress();
  void HideProgress();

  bool Shown() const;
  uint32_t Counter() const { return FCounter.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<IProgressView> FView;
  bool FShown = false;
  std::string FText;
  // The view that steps go to while a status is set (null otherwise).
  std::shared_ptr<IProgressView> FTarget;
  std::atomic<bool> FHasTarget{false};
  std::atomic<uint32_t> FCounter{0};
  std::atomic<uint32_t> FMax{0};
  std::atomic<uint32_t> FStride{1};
};

// The progress of the current runtime, and the system's global names for it.
TProgress& Progress();
void ShowProgress(const std::string& AText, uint32_t AMax);
void SetProgressStatus(const std::string& AText, uint32_t AMax);
void SetProgressMax(uint32_t AMax);
void StepProgress();
void HideProgress();

// Steps on the calling thread leave the gauge as it is while one lives: work that reads what
// the operation has already counted (a save's check of what it wrote) counts nothing more.
class TProgressPause {
 public:
  TProgressPause();
  ~TProgressPause();
  TProgressPause(const TProgressPause&) = delete;
  TProgressPause& operator=(const TProgressPause&) = delete;

 private:
  bool FOld;
};

}  // namespace zorvu
