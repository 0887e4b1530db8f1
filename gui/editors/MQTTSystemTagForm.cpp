/*
 * Shows a modal dialog that edits a clone of one system tag through the per-tag MQTT frame,
 * leaving the original untouched. The caller reads the clone back through Tag(). The clone gets
 * the original's owner and group, so the frame works with the same device.
 */
#include "gui/editors/MQTTSystemTagForm.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

TMQTTSystemTagForm::TMQTTSystemTagForm(QWidget* AOwner, const TTag& ATag)
    : TModalForm(AOwner), FTag(ATag.CloneSelf()) {
  setObjectName("MQTTSystemTagForm");
  setWindowTitle(QString::fromUtf8("Настройки MQTT"));
  FTag->SetOwner(ATag.Owner());
  FTag->SetGroup(ATag.Group());
  auto* layout = new QVBoxLayout(this);
  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  layout->addWidget(MainPanel, 1);
  ButtonsPanel = new QWidget(this);
  ButtonsPanel->setObjectName("ButtonsPanel");
  auto* buttons = new QVBoxLayout(ButtonsPanel);
  buttons->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ButtonsPanel);
  const TOkCancelButtons row = AddOkCancelRow(*this, *buttons, true);
  OkButton = row.Ok;
  CancelButton = row.Cancel;
  auto* device = dynamic_cast<TDevice*>(ATag.Owner());
  // The device is null when the owner is not a TDevice. The frame is built as neither new-tag nor
  // read-only.
  FSettingsForm = new TMQTTTagSettingsForm(MainPanel, device, *FTag, false, false);
}

TMQTTSystemTagForm::~TMQTTSystemTagForm() {
  // The frame holds the clone: it goes first.
  delete FSettingsForm;
}

}  // namespace zorvu::gui
