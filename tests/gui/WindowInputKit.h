#pragma once
// The main window driven as the user drives it: shown and active, nodes and rows clicked, menu
// items chosen from the menu bar, and a dialog's tabs, lists and buttons worked by mouse and keys.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeWidget>

#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"

namespace zorvu::guitest {

// The first node whose text is AText or starts with it and its type (device nodes carry their
// type after the name).
inline QTreeWidgetItem* NodeNamed(QTreeWidget& ATree, const QString& AText) {
  for (QTreeWidgetItemIterator it(&ATree); *it; ++it)
    if ((*it)->text(0) == AText || (*it)->text(0).startsWith(AText + " (")) return *it;
  return nullptr;
}

// The window shown and active, so its shortcuts and the tree's keys reach it.
inline bool ShowActive(gui::TMainForm& AForm) {
  AForm.resize(900, 600);
  AForm.show();
  AForm.activateWindow();
  return QTest::qWaitForWindowActive(&AForm);
}

// A click on the node as the user makes it: its ancestors opened first so it can be seen.
inline void ClickNode(gui::TMainForm& AForm, QTreeWidgetItem* ANode, bool ADouble = false) {
  for (QTreeWidgetItem* p = ANode->parent(); p; p = p->parent()) p->setExpanded(true);
  QTreeWidget& tree = AForm.Tree();
  tree.scrollToItem(ANode);
  const QPoint at = tree.visualItemRect(ANode).center();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
  if (ADouble) QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
  tree.setFocus();
}

inline void ClickRow(gui::TMainForm& AForm, int ARow, Qt::KeyboardModifiers AModifiers = {}, bool ADouble = false) {
  QTableView& view = AForm.RegsView();
  const QPoint at = view.visualRect(AForm.RegsModel().index(ARow, 0)).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, AModifiers, at);
  if (ADouble) QTest::mouseDClick(view.viewport(), Qt::LeftButton, AModifiers, at);
}

// The menu opened from the menu bar and its item clicked. False when the item is not shown.
inline bool ChooseMenuItem(gui::TMainForm& AForm, const char* AMenu, const char* AItem) {
  QMenu* menu = AForm.Menu(AMenu);
  QMenuBar* bar = AForm.menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  if (!QTest::qWaitFor([menu] { return menu->isVisible(); })) return false;
  QAction* item = AForm.Action(AItem);
  if (!item->isVisible() || menu->actionGeometry(item).isEmpty()) {
    menu->hide();
    return false;
  }
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  return true;
}

// The text typed into the widget key by key, Cyrillic too (QTest::keyClicks takes Latin-1 only):
// each character as the key of its capital letter with the character as its text.
inline void TypeText(QWidget* AWidget, const QString& AText) {
  for (const QChar c : AText)
    QTest::sendKeyEvent(QTest::Click, AWidget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// A click in the middle of a control (a button, a check box's box).
inline void Click(QWidget* AControl) {
  QVERIFY(AControl);
  QTest::mouseClick(AControl, Qt::LeftButton, {}, AControl->rect().center());
}

// The tab of that caption clicked.
inline bool ClickTab(QTabWidget& APages, const QString& ACaption) {
  QTabBar* bar = APages.tabBar();
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabText(i) == ACaption) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
      return APages.currentIndex() == i;
    }
  return false;
}

// The list stepped with the arrow keys, as on a closed drop-down list, until AWanted says the
// line shown is the one; false when no line is.
template <class TWanted>
bool KeyToItem(QComboBox& ABox, TWanted AWanted) {
  ABox.setFocus();
  QTest::keyClick(&ABox, Qt::Key_Home);
  for (int steps = 0; steps < ABox.count(); ++steps) {
    if (AWanted(ABox)) return true;
    QTest::keyClick(&ABox, Qt::Key_Down);
  }
  return AWanted(ABox);
}

inline bool KeyToText(QComboBox& ABox, const QString& AText) {
  return KeyToItem(ABox, [&AText](const QComboBox& ABox) { return ABox.currentText() == AText; });
}

}  // namespace zorvu::guitest
