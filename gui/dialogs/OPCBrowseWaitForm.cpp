#include "gui/dialogs/OPCBrowseWaitForm.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <exception>

#include "clients/OPCServerClient.h"
#include "foundation/Clock.h"
#include "foundation/ExceptionReport.h"
#include "gui/dialogs/DialogsControl.h"

namespace zorvu::gui {

namespace {
constexpr int TIMER_MS = 100;
constexpr uint64_t ANIMATION_MS = 500;
}  // namespace

TOPCUABrowseWaitForm::TOPCUABrowseWaitForm(QWidget* AOwner, TOPCServerClient& AServer)
    : TModalForm(AOwner), FServerClient(&AServer), FTicks(GetTickCountMs()) {
  setObjectName("OPCUABrowseWaitForm");
  setWindowTitle(QString::fromUtf8(BROWSE_WAIT_CAPTION));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  WaitLabel = new QLabel(QString::fromUtf8(BROWSE_WAIT_TEXT) + ".", this);
  WaitLabel->setObjectName("WaitLabel");
  // Wide enough for three dots, so the window does not change its size as they cycle.
  WaitLabel->setMinimumWidth(WaitLabel->fontMetrics().horizontalAdvance(WaitLabel->text() + "...") + 8);
  layout->addWidget(WaitLabel);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setDefault(true);
  row->addWidget(CancelButton);
  row->addStretch(1);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  QObject::connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(TIMER_MS);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { TimerTick(); });
}

TOPCUABrowseWaitForm::~TOPCUABrowseWaitForm() {
  // Never leave with the task still at the browse tree.
  if (FBrowseFuture.valid()) {
    CancelOnce();
    FBrowseFuture.wait();
  }
}

bool TOPCUABrowseWaitForm::BrowseOPCServer(QWidget* AOwner, TOPCServerClient& AServer, TOPCItemsGroup* AParent,
                                           bool AForce, bool AFull, const std::string& APosition) {
  return Run(AOwner, AServer, [&AServer, AParent, AForce, AFull, APosition] {
    return AServer.BrowseOPCServer(AParent, AForce, AFull, APosition);
  });
}

bool TOPCUABrowseWaitForm::BrowseOPCServerRecursive(QWidget* AOwner, TOPCServerClient& AServer,
                                                    TOPCItemsGroup* AParent, const std::string& APosition) {
  return Run(AOwner, AServer, [&AServer, AParent, APosition] {
    return AServer.BrowseOPCServerRecursive(AParent, APosition);
  });
}

bool TOPCUABrowseWaitForm::Run(QWidget* AOwner, TOPCServerClient& AServer, std::function<bool()> ABrowse) {
  TOPCUABrowseWaitForm form(AOwner, AServer);
  // No COM apartment here: the DA connection gives each browse a client component of its own.
  form.FBrowseFuture = std::async(std::launch::async, std::move(ABrowse));
  form.Timer1->start();
  ExecRegistered(form);
  form.Timer1->stop();
  std::future<bool> future = std::move(form.FBrowseFuture);
  try {
    return future.get();
  } catch (...) {
    TExceptionTracker::ProcessExceptionFromUnHandledThreads(std::current_exception());
    return false;
  }
}

void TOPCUABrowseWaitForm::TimerTick() {
  if (FFinished) return;
  if (!FBrowseFuture.valid() ||
      FBrowseFuture.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
    FFinished = true;
    Timer1->stop();
    done(Accepted);
    return;
  }
  const uint64_t now = GetTickCountMs();
  if (now - FTicks < ANIMATION_MS) return;
  FTicks = now;
  // A recursive browse starts one request per group: a cancel that fell between two of them
  // is sent again, so it reaches the next one.
  if (FCancelled) FServerClient->CancelBrowse();
  if (FStep < 1 || FStep > 3) {
    WaitLabel->setText(QString::fromUtf8(BROWSE_WAIT_TEXT));
    FStep = 1;
  } else {
    WaitLabel->setText(WaitLabel->text() + ".");
    ++FStep;
  }
}

void TOPCUABrowseWaitForm::CancelButtonClick() { CancelOnce(); }

void TOPCUABrowseWaitForm::CancelOnce() {
  if (FCancelled || FFinished) return;
  FCancelled = true;
  FServerClient->CancelBrowse();
}

bool TOPCUABrowseWaitForm::CanClose(int) {
  if (FFinished) return true;
  // The browse is asked to stop; the timer closes the window when it has.
  CancelOnce();
  return false;
}

}  // namespace zorvu::gui
