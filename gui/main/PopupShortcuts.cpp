#include "gui/main/PopupShortcuts.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace zorvu::gui {

TPopupShortcuts::TPopupShortcuts(QWidget& AWidget, std::function<QMenu*()> AMenu)
    : QObject(&AWidget), FMenu(std::move(AMenu)) {
  AWidget.installEventFilter(this);
}

QAction* TPopupShortcuts::ItemFor(const QMenu* AMenu, const QKeyEvent& AKey) {
  if (!AMenu || AKey.key() == 0 || AKey.key() == Qt::Key_unknown) return nullptr;
  // Del of the keypad is the same Del.
  const QKeySequence pressed(QKeyCombination(AKey.modifiers() & ~Qt::KeypadModifier, Qt::Key(AKey.key())));
  for (QAction* item : AMenu->actions())
    if (!item->isSeparator() && item->isVisible() && item->isEnabled() && !item->shortcut().isEmpty() &&
        item->shortcut().matches(pressed) == QKeySequence::ExactMatch)
      return item;
  return nullptr;
}

bool TPopupShortcuts::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type type = AEvent->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(AWatched, AEvent);
  auto* key = static_cast<QKeyEvent*>(AEvent);
  QAction* item = ItemFor(FMenu ? FMenu() : nullptr, *key);
  if (!item) return QObject::eventFilter(AWatched, AEvent);
  // The menu's item takes the key before a window shortcut of the same key (Ctrl+E of "Файл").
  key->accept();
  if (type == QEvent::KeyPress) item->trigger();
  return true;
}

}  // namespace zorvu::gui
