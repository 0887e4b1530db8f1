#include "gui/editors/FrameTabOrder.h"

#include <QtWidgets/QWidget>
#include <algorithm>
#include <vector>

namespace zorvu::gui {

namespace {

bool TakesTab(const QWidget& AWidget) { return (AWidget.focusPolicy() & Qt::TabFocus) != 0; }

}  // namespace

void FollowHostInTabOrder(QWidget& AFrame) {
  QWidget* host = AFrame.parentWidget();
  QWidget* window = AFrame.window();
  if (!host || window == &AFrame) return;
  // The anchor: the nearest control before the host (Qt links a tab order only between
  // controls that take focus); none means the host leads the window and the chain may stay.
  QWidget* anchor = host->previousInFocusChain();
  while (anchor != host && (AFrame.isAncestorOf(anchor) || !TakesTab(*anchor))) {
    if (anchor == window) return;
    anchor = anchor->previousInFocusChain();
  }
  if (anchor == host) return;
  std::vector<QWidget*> inside;
  for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
    if (AFrame.isAncestorOf(w) && TakesTab(*w)) inside.push_back(w);
  for (QWidget* w : inside) {
    QWidget::setTabOrder(anchor, w);
    anchor = w;
  }
}

QWidget* LastTabControl(QWidget& AContainer, std::initializer_list<QWidget*> AExcept) {
  QWidget* window = AContainer.window();
  QWidget* last = nullptr;
  for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
    if (AContainer.isAncestorOf(w) && TakesTab(*w) && std::find(AExcept.begin(), AExcept.end(), w) == AExcept.end())
      last = w;
  return last;
}

void FollowInTabOrder(QWidget* AAfter, std::initializer_list<QWidget*> AControls) {
  for (QWidget* w : AControls) {
    if (!AAfter || !w) return;
    QWidget::setTabOrder(AAfter, w);
    AAfter = w;
  }
}

}  // namespace zorvu::gui
