/*
 * Copies each item's text into its tool-tip role, so hovering a line shows it whole.
 */
#include "gui/editors/LongLinesList.h"

#include <QtWidgets/QComboBox>

namespace zorvu::gui {

void SetLineToolTips(QComboBox& ABox) {
  for (int i = 0; i < ABox.count(); ++i) ABox.setItemData(i, ABox.itemText(i), Qt::ToolTipRole);
}

}  // namespace zorvu::gui
