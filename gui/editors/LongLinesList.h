#pragma once
// A drop-down list whose lines are far wider than the box (catalogue texts of up to ~150
// characters): the closed box may cut them, the opened list may not. Qt opens the list as wide
// as its longest line but no wider than the screen, and elides what the screen cuts.
class QComboBox;

namespace zorvu::gui {

// Call after filling ABox: every line carries its whole text as its tool tip, so a line that a
// narrow screen elides in the opened list can still be read whole.
void SetLineToolTips(QComboBox& ABox);

}  // namespace zorvu::gui
