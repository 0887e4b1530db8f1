/*
 * Steps the number in a line edit by FStep within FMin..FMax and writes it back as text. Two
 * auto-repeating arrow buttons call StepBy(1) and StepBy(-1).
 */
#include "gui/editors/UpDownButtons.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

namespace zorvu::gui {

TUpDown::TUpDown(QWidget* AParent, QLineEdit& AAssociate, int AMin, int AMax, int AStep)
    : QWidget(AParent), FAssociate(AAssociate), FMin(AMin), FMax(AMax), FStep(AStep) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FUp = new QToolButton(this);
  FUp->setArrowType(Qt::UpArrow);
  FDown = new QToolButton(this);
  FDown->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {FUp, FDown}) {
    button->setFixedSize(18, 11);
    button->setAutoRepeat(true);
    // Without focus, the buttons leave the caret and focus in the edit while they are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
  }
  connect(FUp, &QToolButton::clicked, this, [this] { StepBy(1); });
  connect(FDown, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void TUpDown::StepBy(int ASteps) {
  bool ok = false;
  const qlonglong shown = FAssociate.text().trimmed().toLongLong(&ok);
  // A text that is no integer starts from FMin, and a number out of range is first pulled into it.
  // With 1..64 and step 1, "70" stepped up gives 64, and "abc" stepped down gives 1 after clamping
  // 0.
  const qlonglong from = ok ? std::clamp<qlonglong>(shown, FMin, FMax) : FMin;
  // The product is taken in qlonglong, so a large step count cannot overflow int.
  const qlonglong to = std::clamp<qlonglong>(from + qlonglong(ASteps) * FStep, FMin, FMax);
  FAssociate.setText(QString::number(to));
}

}  // namespace zorvu::gui
