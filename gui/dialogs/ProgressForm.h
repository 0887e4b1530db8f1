#pragma once
// The progress window of a long configuration job ("Статус операции"): a status text and a
// gauge. The user cannot close it; Hide does. A status or step from a worker thread waits
// until the window has shown it; on the window's own thread it repaints at once.
#include <QtWidgets/QDialog>
#include <memory>

#include "model/ProgressUnit.h"

class QLabel;
class QProgressBar;

namespace zorvu {
class TConfigWorker;
}

namespace zorvu::gui {

class TProgressForm : public QDialog, public IProgressView {
  Q_OBJECT
 public:
  explicit TProgressForm(QWidget* AParent = nullptr);
  void Show() override;
  void SetStatus(const std::string& AText, uint32_t AMax) override;
  void SetPosition(uint32_t APosition) override;
  void Hide() override;
  QProgressBar& Gauge() const { return *FGauge; }
  QLabel& StatusLabel() const { return *FStatus; }

 protected:
  void closeEvent(class QCloseEvent* AEvent) override;
  void reject() override;

 private:
  void Apply(uint32_t APosition);
  QProgressBar* FGauge;
  QLabel* FStatus;
  bool FEnableClose = false;
};

// The window's wait for a configuration worker: the window's events keep running (it
// repaints, the progress window takes the worker's steps), the user's input waits.
void WaitKeepingEvents(TConfigWorker& AWorker);

// The program's progress window and that wait, both in place for the scope's lifetime.
class TProgressWindowScope {
 public:
  TProgressWindowScope();
  ~TProgressWindowScope();
  TProgressWindowScope(const TProgressWindowScope&) = delete;
  TProgressWindowScope& operator=(const TProgressWindowScope&) = delete;
  TProgressForm& Form() const { return *FForm; }

 private:
  std::shared_ptr<TProgressForm> FForm;
};

}  // namespace zorvu::gui
