#pragma once
// Spin buttons beside a line edit: up and down step the edit's number within their range and
// write it into the edit as text, so the edit's own change handler takes it. Typing in the
// edit is not limited by them.
#include <QtWidgets/QWidget>

class QLineEdit;
class QToolButton;

namespace zorvu::gui {

class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QWidget* AParent, QLineEdit& AAssociate, int AMin, int AMax, int AStep = 1);
  void StepBy(int ASteps);
  QToolButton* UpButton() const { return FUp; }
  QToolButton* DownButton() const { return FDown; }

 private:
  QLineEdit& FAssociate;
  int FMin, FMax, FStep;
  QToolButton *FUp, *FDown;
};

}  // namespace zorvu::gui
