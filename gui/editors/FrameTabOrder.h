#pragma once
// A frame docked into a dialog after the dialog's other controls were made joins the focus
// chain last, so Tab would reach it after OK and Cancel. This puts it back where its host sits.
#include <initializer_list>

class QWidget;

namespace zorvu::gui {

// Moves the focusable controls inside AFrame, in their own order, right after the last focusable
// control that precedes AFrame's host in the window's focus chain.
void FollowHostInTabOrder(QWidget& AFrame);

// Controls a form adds to a page after its later pages were made: the last focusable control
// inside AContainer other than AExcept (nullptr when none), and a chain of controls after it.
QWidget* LastTabControl(QWidget& AContainer, std::initializer_list<QWidget*> AExcept = {});
void FollowInTabOrder(QWidget* AAfter, std::initializer_list<QWidget*> AControls);

}  // namespace zorvu::gui
