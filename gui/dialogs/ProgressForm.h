#pragma once
// The progress window of a long configuration job ("Статус операции"): a status text and a
// gauge. The user cannot close it; Hide does. A step from a worker thread waits until the
// window has shown it; on the window's own thread it repaints at once.
#include <QtWidgets/QDialog>

#include "model/ProgressUnit.h"

class QLabel;
class QProgressBar;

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

}  // namespace zorvu::gui
