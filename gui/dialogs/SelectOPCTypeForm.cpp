/*
 * A fixed-size modal asks for the kind of OPC server from a two-item combo box.
 * CreateOPCServerClient runs the dialog and turns the chosen index into a new client of that kind,
 * or into nothing if the dialog was cancelled.
 */
#include "gui/dialogs/SelectOPCTypeForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "clients/OPCDAServerClient.h"
#include "clients/OPCUAServerClient.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

TSelectOPCTypeForm::TSelectOPCTypeForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("SelectOPCTypeForm");
  setWindowTitle(QString::fromUtf8(SELECT_OPC_TYPE_CAPTION));
  // Only the title and close button are shown, and the dialog cannot be resized.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* label = new QLabel(QString::fromUtf8("Тип OPC сервера"), this);
  label->setObjectName("ServerTypeLabel");
  ServerTypeBox = new QComboBox(this);
  ServerTypeBox->setObjectName("ServerTypeBox");
  ServerTypeBox->addItems({"OPC DA", "OPC UA"});
  ServerTypeBox->setCurrentIndex(0);
  label->setBuddy(ServerTypeBox);
  form->addRow(label, ServerTypeBox);
  layout->addLayout(form);
  AddOkCancelRow(*this, *layout, true);
  // At least 260 pixels wide. The height is taken from the layout's hint.
  setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
}

std::unique_ptr<TOPCServerClient> TSelectOPCTypeForm::CreateOPCServerClient(QWidget* AOwner) {
  TSelectOPCTypeForm form(AOwner);
  if (ExecRegistered(form) != QDialog::Accepted) return nullptr;
  // Index 1 is "OPC UA". Any other index, including the default 0, gives an OPC DA client.
  if (form.ServerTypeBox->currentIndex() == 1) return std::make_unique<TOPCUAServerClient>();
  return std::make_unique<TOPCDAServerClient>();
}

}  // namespace zorvu::gui
