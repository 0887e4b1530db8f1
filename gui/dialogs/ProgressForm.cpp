#include "gui/dialogs/ProgressForm.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <atomic>

#include "model/ConfigWorkers.h"

namespace zorvu::gui {

TProgressForm::TProgressForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("ProgressForm");
  setWindowTitle(QString::fromUtf8(PROGRESS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  FStatus = new QLabel(this);
  FStatus->setObjectName("StatusLabel");
  FGauge = new QProgressBar(this);
  FGauge->setObjectName("Gauge");
  layout->addWidget(FStatus);
  layout->addWidget(FGauge);
  resize(360, 90);
  // It only reports: the window the user works in keeps the focus.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowFlag(Qt::WindowDoesNotAcceptFocus);
}

void TProgressForm::Show() {
  FEnableClose = false;
  show();
  raise();
}

void TProgressForm::SetStatus(const std::string& AText, uint32_t AMax) {
  if (QThread::currentThread() != thread()) {
    // A load learns its step count on the worker, once it has read the document.
    QMetaObject::invokeMethod(this, [this, AText, AMax] { SetStatus(AText, AMax); }, Qt::BlockingQueuedConnection);
    return;
  }
  FStatus->setText(QString::fromStdString(AText));
  FGauge->setRange(0, static_cast<int>(AMax));
  FGauge->setValue(0);
  repaint();
}

void TProgressForm::SetPosition(uint32_t APosition) {
  if (QThread::currentThread() == thread()) {
    Apply(APosition);
    return;
  }
  // The worker waits until the window has painted the step; the window's thread keeps
  // delivering events while it waits for the worker.
  QMetaObject::invokeMethod(this, [this, APosition] { Apply(APosition); }, Qt::BlockingQueuedConnection);
}

void TProgressForm::Apply(uint32_t APosition) {
  FGauge->setValue(static_cast<int>(APosition));
  FGauge->repaint();
}

void TProgressForm::Hide() {
  FEnableClose = true;
  close();
}

void TProgressForm::closeEvent(QCloseEvent* AEvent) {
  if (FEnableClose)
    AEvent->accept();
  else
    AEvent->ignore();
}

void TProgressForm::reject() {
  if (FEnableClose) QDialog::reject();
}

void WaitKeepingEvents(TConfigWorker& AWorker) {
  // Not a nested QEventLoop: an application exit meanwhile would end it while the worker
  // still runs, and the worker may be waiting for this thread to show a step.
  auto done = std::make_shared<std::atomic<bool>>(false);
  AWorker.SetOnFinished([done] {
    done->store(true);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  AWorker.Start();
  while (!done->load())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

TProgressWindowScope::TProgressWindowScope() : FForm(std::make_shared<TProgressForm>()) {
  Progress().SetView(FForm);
  SetConfigWorkerWait(WaitKeepingEvents);
}

TProgressWindowScope::~TProgressWindowScope() {
  SetConfigWorkerWait(nullptr);
  Progress().SetView(nullptr);
}

}  // namespace zorvu::gui
