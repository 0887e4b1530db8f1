#pragma once
// A control made after a dialog's others (a docked frame, a row a kind adds once the later pages
// exist) joins the focus chain last, so Tab would reach it after OK and Cancel or after later
// pages. This puts the chain back in the order the window shows it.
#include <initializer_list>

class QWidget;

namespace zorvu::gui {

// Links the tab stops inside APanel in the order the window shows them, whatever order they were
// made in: each layout row by row, a page control's tab bar and then its pages in tab order, a
// docked frame where its host sits; AThen follow the last of them (the dialog's buttons).
void TabInShownOrder(QWidget& APanel, std::initializer_list<QWidget*> AThen);

}  // namespace zorvu::gui
