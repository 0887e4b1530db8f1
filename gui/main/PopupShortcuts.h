#pragma once
// The keys a context menu shows beside its items ("Удалить (Del)", "Дубликат (Ctrl+D)") on the
// widget the menu belongs to: a key runs the item of the menu the selection chose, under the
// same visibility and enabling as a click on that item would.
#include <QtCore/QObject>
#include <functional>

class QAction;
class QKeyEvent;
class QMenu;
class QWidget;

namespace zorvu::gui {

class TPopupShortcuts : public QObject {
 public:
  // AMenu: the widget's menu now (null: none).
  TPopupShortcuts(QWidget& AWidget, std::function<QMenu*()> AMenu);
  // The item of AMenu a key stands for: visible, enabled, its shortcut the key; null when none.
  static QAction* ItemFor(const QMenu* AMenu, const QKeyEvent& AKey);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  std::function<QMenu*()> FMenu;
};

}  // namespace zorvu::gui
