/*
 * Shared base of the module device editors, shaped by a TModuleFormKind: the constructor builds
 * the device page and, only when the kind lists models, one radio button per model. ShowSettings
 * fills the controls under FFilling and leaves the rest to ShowModuleSettings; ApplySettings
 * stores name, description and an accepted ID, then calls ApplyModuleSettings. The subclass
 * supplies the module's ID, its model and its own settings through the virtual methods.
 */
#include "gui/editors/ModuleDeviceForm.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "model/Config.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

// FKind binds to AKind by reference, so the kind passed must outlive the form.
TModuleDeviceForm::TModuleDeviceForm(QWidget* AOwner, const TModuleFormKind& AKind)
    : TDeviceForm(AOwner), FKind(AKind) {
  PageControl = AddPageControl(*MainPanel);
  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  DeviceLayout = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*DeviceLayout, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*DeviceLayout, TabSheet1, "IDEdit", "ID");
  DescrEdit = AddLabelledEdit(*DeviceLayout, TabSheet1, "DescrEdit", "Описание устройства");
  if (!FKind.Models.empty()) {
    ModelGroupBox = new QGroupBox(TabSheet1);
    ModelGroupBox->setObjectName("ModelGroupBox");
    auto* models = new QVBoxLayout(ModelGroupBox);
    auto* group = new QButtonGroup(ModelGroupBox);
    // ModelButtons[i] is made from FKind.Models[i], an index pairing that ShowSettings relies on.
    for (const TModuleModelButton& model : FKind.Models) {
      auto* button = new QRadioButton(QString::fromUtf8(model.Caption), ModelGroupBox);
      button->setObjectName(model.Name);
      group->addButton(button);
      models->addWidget(button);
      ModelButtons.push_back(button);
      // Only a click that leaves the button checked counts; showing the model is no click.
      connect(button, &QRadioButton::clicked, this, [this, button, value = model.Value] {
        if (!FFilling && button->isChecked()) ModelClicked(value);
      });
    }
    DeviceLayout->addRow(ModelGroupBox);
  }

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  // Taken on OK; a refusal shows while typing.
  MarkTakenOnOk(*IDEdit);
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    int64_t id = 0;
    // The ID is only checked here; the device takes it in ApplySettings.
    if (!FFilling) CheckEditInt(*IDEdit, id, IDCheck());
  });
  resize(480, 420);
}

TModuleDeviceForm::~TModuleDeviceForm() = default;

// Accepts whole numbers from 0 to the kind's MaxID.
TEditCheck TModuleDeviceForm::IDCheck() const {
  TEditCheck check;
  check.PositiveOnly = true;
  check.Min = 0;
  check.Max = static_cast<double>(FKind.MaxID);
  return check;
}

QGroupBox* TModuleDeviceForm::AddChannelsBox(QWidget* APage) {
  ChannelsGroupBox = new QGroupBox(QString::fromUtf8(" Каналы связи "), APage);
  ChannelsGroupBox->setObjectName("ChannelsGroupBox");
  new QVBoxLayout(ChannelsGroupBox);
  return ChannelsGroupBox;
}

void TModuleDeviceForm::AddMQTTPage() {
  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  new QVBoxLayout(TabSheet3);
}

void TModuleDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8(FKind.Caption));
}

void TModuleDeviceForm::ShowSettings() {
  FFilling = true;
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(FDevice->Name())));
  DescrEdit->setText(QString::fromStdString(FDevice->Description()));
  IDEdit->setText(QString::number(ModuleID()));
  UnmarkEdit(*IDEdit);
  // A model outside the buttons checks none.
  const int model = ModelValue();
  // Only the matching button and a checked one are touched; exclusivity is lifted so the checked
  // one can be cleared when no button matches.
  for (size_t i = 0; i < ModelButtons.size(); ++i) {
    const bool current = FKind.Models[i].Value == model;
    if (current || ModelButtons[i]->isChecked()) {
      ModelButtons[i]->group()->setExclusive(false);
      ModelButtons[i]->setChecked(current);
      ModelButtons[i]->group()->setExclusive(true);
    }
  }
  ShowModuleSettings();
  FFilling = false;
  // Runs after FFilling is cleared.
  ApplyNameRule(*DeviceNameEdit, INVALID_NAME_TEXT);
}

bool TModuleDeviceForm::ApplySettings() {
  if (!TDeviceForm::ApplySettings()) return false;
  FDevice->SetName(DeviceNameEdit->text().toStdString());
  FDevice->SetDescription(DescrEdit->text().toStdString());
  // A refused ID leaves the module's ID as it was.
  int64_t id = ModuleID();
  if (CheckEditInt(*IDEdit, id, IDCheck())) SetModuleID(id);
  ApplyModuleSettings();
  return true;
}

}  // namespace zorvu::gui
