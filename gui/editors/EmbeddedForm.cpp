/*
 * Docks the frame into its parent's layout, first giving a parent without a layout a vertical one
 * with zero margins; without a parent nothing is docked.
 */
#include "gui/editors/EmbeddedForm.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>

namespace zorvu::gui {

TEmbeddedForm::TEmbeddedForm(QWidget* AParent) : QWidget(AParent), FAsChild(AParent != nullptr) {
  if (!AParent) return;
  QLayout* layout = AParent->layout();
  if (!layout) {
    layout = new QVBoxLayout(AParent);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(this);
  setAutoFillBackground(false);
}

}  // namespace zorvu::gui
