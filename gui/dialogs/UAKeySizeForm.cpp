/*
 * Builds the dialog that chooses the key size. Both radio buttons share one parent, so Qt keeps
 * exactly one of them checked, with 2048 preselected. The caller reads the choice through the
 * header's accessors after the OK/Cancel row closes the dialog.
 */
#include "gui/dialogs/UAKeySizeForm.h"

#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

TUAKeySizeForm::TUAKeySizeForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("UAKeySizeForm");
  setWindowTitle(QString::fromUtf8("Выбор размера ключа шифрования"));
  auto* layout = new QVBoxLayout(this);
  FKey2048 = new QRadioButton(QString::fromUtf8("Ключ размером 2048 бит (рекомендуется)"), this);
  FKey2048->setObjectName("Key2048RadioButton");
  FKey2048->setToolTip(QString::fromUtf8("Оптимальный баланс между защитой и производительностью"));
  FKey2048->setChecked(true);
  FKey4096 = new QRadioButton(QString::fromUtf8("Ключ размером 4096 бит"), this);
  FKey4096->setObjectName("Key4096RadioButton");
  FKey4096->setToolTip(QString::fromUtf8("Максимальная защита, низкая производительность"));
  layout->addWidget(FKey2048);
  layout->addWidget(FKey4096);
  AddOkCancelRow(*this, *layout, true, "Ok");
  // SetFixedSize pins the window to the layout's size hint, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zorvu::gui
