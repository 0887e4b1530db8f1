/*
 * Builds the SNMP device editor: a device page with name, description and poll switch, a link page
 * holding the channel box plus try delay, try count, connection-loss choice and packet size, and
 * an empty MQTT page. The name goes through DeviceNameEditChanged as it is typed. The three
 * numbers are only checked while typing, by TakeNumbers(false), and are stored by ApplySettings
 * through TakeNumbers(true). FFilling keeps these handlers quiet while ShowSettings loads the
 * device.
 */
#include "gui/editors/SNMPDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <limits>

#include "drivers/equipment/snmp/SnmpDevice.h"
#include "gui/editors/EditorRows.h"
#include "model/Config.h"

namespace zorvu::gui {

TSNMPDeviceForm::TSNMPDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("SNMPDeviceForm");
  PageControl = AddPageControl(*MainPanel);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnableCheckBox = AddCheckRow(*device, TabSheet1, "EnableCheckBox", "Разрешить опрос");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  TLinkControls link = AddChannelsPage(*TabSheet2);
  ChannelsGroupBox = link.ChannelsGroupBox;
  QFormLayout* numbers = link.Layout;
  TryDelayEdit = AddLabelledEdit(*numbers, TabSheet2, "TryDelayEdit", "Ожидание после отказа, мс");
  TryCountEdit = AddLabelledEdit(*numbers, TabSheet2, "TryCountEdit", "Макс. количество отказов");
  // Row 0 stands for AllTagsBad true and row 1 for false, the mapping that ShowSettings and
  // ApplySettings both use.
  AllTagsComboBox = AddConnectionLossBox(*numbers, TabSheet2);
  ParamsCountEdit = AddLabelledEdit(*numbers, TabSheet2, "ParamsCountEdit", "Максимальное кол-во параметров в пакете");

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  new QVBoxLayout(TabSheet3);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  // Taken on OK; a refusal shows while typing.
  for (QLineEdit* edit : {TryDelayEdit, TryCountEdit, ParamsCountEdit}) {
    MarkTakenOnOk(*edit);
    connect(edit, &QLineEdit::textChanged, this, [this] {
      if (!FFilling) TakeNumbers(false);
    });
  }
  resize(460, 380);
}

TSNMPDeviceForm::~TSNMPDeviceForm() = default;

TSNMPDevice& TSNMPDeviceForm::SNMPDevice() const { return static_cast<TSNMPDevice&>(*FDevice); }

void TSNMPDeviceForm::CreateEditedDevice(TDeviceType AType) {
  MakeEditedDevice(AType, "Настройка SNMP устройства");
}

bool TSNMPDeviceForm::TakeNumbers(bool AStore) {
  // Each setting is taken only above 0, so 0 is refused (and marked) like any bad text.
  TSNMPDevice& device = SNMPDevice();
  // Each value starts as the device's current one, so a refused field is neither changed nor
  // stored.
  int size = device.MaxBlockSize();
  uint32_t tries = device.TryCount(), delay = device.TryDelay();
  // All three checks are run as separate statements with no short-circuit, so every bad field is
  // marked at once, not only the first.
  const bool sizeOk = CheckEditInt(*ParamsCountEdit, size, RangeCheck(SNMP_PACKET_SIZE_RANGE));
  const bool triesOk = CheckEditInt(*TryCountEdit, tries, WidthRange<uint32_t>(1));
  const bool delayOk = CheckEditInt(*TryDelayEdit, delay, WidthRange<uint32_t>(1));
  // With AStore each accepted field is stored on its own; for example, a refused packet size
  // together with a valid try count of 3 stores only the try count.
  if (AStore) {
    if (sizeOk) device.SetMaxBlockSize(size);
    if (triesOk) device.SetTryCount(tries);
    if (delayOk) device.SetTryDelay(delay);
  }
  return sizeOk && triesOk && delayOk;
}

QWidget* TSNMPDeviceForm::GetChannelsParent() { return ChannelsGroupBox; }

void TSNMPDeviceForm::ShowSettings() {
  FFilling = true;
  const TSNMPDevice& device = SNMPDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  ParamsCountEdit->setText(QString::number(device.MaxBlockSize()));
  EnableCheckBox->setChecked(device.EnablePoll());
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.TryDelay()));
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // Marks left from earlier typing are cleared, since the loaded values are the device's own.
  for (QLineEdit* edit : {DeviceNameEdit, ParamsCountEdit, TryCountEdit, TryDelayEdit}) UnmarkEdit(*edit);
  FFilling = false;
}

bool TSNMPDeviceForm::ApplySettings() {
  if (!TDeviceForm::ApplySettings()) return false;
  TSNMPDevice& device = SNMPDevice();
  device.SetDescription(DescrEdit->text().toStdString());
  // The result is not used: ApplySettings still returns true when a number is refused, and the
  // refused field keeps the device's value.
  TakeNumbers(true);
  device.SetAllTagsBad(AllTagsComboBox->currentIndex() == 0);
  device.SetEnablePoll(EnableCheckBox->isChecked());
  return true;
}

void TSNMPDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  EnablePageControls(*TabSheet1, !AReadOnly);
  EnablePageControls(*TabSheet2, !AReadOnly);
}

// Makes this form the device editor for devices of type dtSNMP.
void RegisterSNMPDeviceForm() { TDeviceForm::AddFormCreator(dtSNMP, NewDeviceForm<TSNMPDeviceForm>); }

}  // namespace zorvu::gui
