/*
 * Edits an OPC client group through a clone, so Cancel leaves the real group untouched. The
 * constructor clones AGroup into FGroup, and every control handler writes into that clone, guarded
 * by FFilling while showEvent loads the controls. OK goes to the virtual OKButtonClick, which
 * assigns the clone back into FSourceGroup and closes the dialog as accepted. The OPC UA form also
 * pushes a changed update rate to the group's tags and child groups through the device.
 */
#include "gui/editors/OPCClientGroupEditForm.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCUAClientDevice.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/OPCClientEditorKit.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TOPCClientGroupEditForm::TOPCClientGroupEditForm(QWidget* AOwner, TOPCClientGroup& AGroup, bool AWithDeadband)
    : TModalForm(AOwner), FSourceGroup(AGroup) {
  std::unique_ptr<TGroup> clone = AGroup.CloneSelf();
  // release passes ownership from clone to FGroup, so the copy is freed exactly once, when the
  // form is destroyed.
  FGroup.reset(static_cast<TOPCClientGroup*>(clone.release()));
  setWindowTitle(QString::fromUtf8("Настройки группы"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  auto* form = new QFormLayout(MainPanel);
  form->setContentsMargins(0, 0, 0, 0);
  GroupNameEdit = AddLabelledEdit(*form, MainPanel, "GroupNameEdit", "Название группы");
  UpdateRateEdit = AddLabelledEdit(*form, MainPanel, "UpdateRateEdit", "Период обновления, мс");
  if (AWithDeadband) DeadbandEdit = AddLabelledEdit(*form, MainPanel, "DeadbandEdit", "Зона нечувствительности, %");
  layout->addWidget(MainPanel);
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true);
  OKButton = buttons.Ok;
  OKButton->setObjectName("OKButton");
  CancelButton = buttons.Cancel;
  // OK copies first; the row's own accept is replaced.
  OKButton->disconnect(this);
  // OKButtonClick is virtual, so the OPC UA form can extend what OK does before the dialog closes.
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  // The width is fixed at 340 and the height follows the layout, which already knows whether it
  // has a deadband row.
  resize(340, sizeHint().height());

  connect(GroupNameEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // An invalid name is not taken: the clone keeps its last valid one.
    if (ApplyNameRule(*GroupNameEdit, INVALID_NAME_TEXT)) FGroup->SetName(GroupNameEdit->text().toStdString());
  });
  connect(UpdateRateEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The clone's rate is the starting value and is replaced only when CheckEditInt accepts the
    // text.
    uint32_t rate = FGroup->UpdateRate();
    if (CheckEditInt(*UpdateRateEdit, rate)) FGroup->SetUpdateRate(rate);
  });
  if (DeadbandEdit)
    connect(DeadbandEdit, &QLineEdit::textChanged, this, [this] {
      if (FFilling) return;
      TEditCheck check;
      check.PositiveOnly = EDITORS_POSITIVE_ONLY;
      // Runs only on the OPC DA form, where DeadbandEdit exists; a deadband that fails the check
      // is not stored.
      double deadband = FGroup->DeadBand();
      if (CheckEditFloat(*DeadbandEdit, deadband, check)) FGroup->SetDeadBand(deadband);
    });
}

TOPCClientGroupEditForm::~TOPCClientGroupEditForm() = default;

void TOPCClientGroupEditForm::SetReadOnly(bool AReadOnly) {
  for (QWidget* control : MainPanel->findChildren<QWidget*>()) control->setEnabled(!AReadOnly);
  // Only OK is disabled, so Cancel can still close a read-only dialog.
  OKButton->setEnabled(!AReadOnly);
}

void TOPCClientGroupEditForm::showEvent(QShowEvent* AEvent) {
  // Loading with FFilling set keeps the handlers from checking the values just read and writing
  // them back into the clone.
  FFilling = true;
  GroupNameEdit->setText(QString::fromStdString(FGroup->Name()));
  if (DeadbandEdit) DeadbandEdit->setText(QString::fromStdString(DeadbandText(FGroup->DeadBand())));
  UpdateRateEdit->setText(QString::number(FGroup->UpdateRate()));
  FFilling = false;
  TModalForm::showEvent(AEvent);
}

void TOPCClientGroupEditForm::OKButtonClick() {
  // The source group takes every setting of the clone, and only then is the dialog closed as
  // accepted.
  FSourceGroup.Assign(*FGroup);
  done(QDialog::Accepted);
}

TOPCDAGroupEditForm::TOPCDAGroupEditForm(QWidget* AOwner, TOPCDAClientGroup& AGroup)
    : TOPCClientGroupEditForm(AOwner, AGroup, true) {
  setObjectName("OPCDAGroupEditForm");
}

TOPCUAGroupEditForm::TOPCUAGroupEditForm(QWidget* AOwner, TDevice* ADevice, TOPCUaClientGroup& AGroup)
    : TOPCClientGroupEditForm(AOwner, AGroup, false), FDevice(ADevice) {
  setObjectName("OPCUAGroupEditForm");
}

void TOPCUAGroupEditForm::OKButtonClick() {
  // The old rate is read before Assign overwrites it, so a change can be detected afterwards.
  const uint32_t oldRate = FSourceGroup.UpdateRate();
  FSourceGroup.Assign(*FGroup);
  const uint32_t rate = FSourceGroup.UpdateRate();
  // Intervals set per tag stay unless the group's rate itself changed.
  if (FDevice && rate != oldRate) {
    std::vector<TTag*> tags;
    // Example: changing the rate from 1000 to 500 sets each OPC UA tag of the group to a sampling
    // interval of 500 and each OPC client child group to a rate of 500. With FDevice null, only
    // the group itself changes.
    FDevice->GetTagsByGroup(&FSourceGroup, tags);
    for (TTag* tag : tags)
      if (auto* uaTag = dynamic_cast<TOPCUAClientTag*>(tag)) uaTag->SetSamplingInterval(rate);
    std::vector<TGroup*> children;
    FDevice->Groups().GetGroupChilds(&FSourceGroup, children);
    for (TGroup* child : children)
      if (auto* group = dynamic_cast<TOPCClientGroup*>(child)) group->SetUpdateRate(rate);
  }
  done(QDialog::Accepted);
}

}  // namespace zorvu::gui
