/*
 * Builds the Omni device editor with three pages: device, link and MQTT. The name and Modbus ID
 * edits write into the device while the user types, and FFilling keeps those writes off while
 * ShowSettings fills the controls. On OK, ApplySettings copies the remaining controls once the
 * base has accepted its own part. RegisterOmniDeviceForm makes this the editor that opens for
 * dtOmni devices.
 */
#include "gui/editors/OmniDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/omni/OmniDevice.h"
#include "gui/editors/EditorRows.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/Config.h"
#include "model/DeviceChannel.h"

namespace zorvu::gui {

TOmniDeviceForm::TOmniDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("OmniDeviceForm");
  PageControl = AddPageControl(*MainPanel);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "Modbus ID");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnableBlockCheckBox = AddCheckRow(*device, TabSheet1, "EnableBlockCheckBox", "Разрешить опрос");
  ModiconCheckBox = AddCheckRow(*device, TabSheet1, "ModiconCheckBox", "Modicon совместимый");
  WritePollBox = AddCheckRow(*device, TabSheet1, "WritePollBox", "Опрашивать теги после записи");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // The form is passed in as its own TRTULinkControls, which supplies the link controls used
  // later: the RTU-over-IP boxes, the try edits and the channel group.
  AddRTULinkPage(*TabSheet2, *this);

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  // This page is left empty; GetMQTTParent gives it to the base, which fills it.
  new QVBoxLayout(TabSheet3);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) TakeID();
  });
  // The device is looked up through the lambda on each call rather than held, so the try edits
  // always write to the device currently being edited.
  BindTryEdits(*this, *TryCountEdit, *TryDelayEdit, FFilling, [this]() -> auto& { return OmniDevice(); });
  resize(460, 420);
}

TOmniDeviceForm::~TOmniDeviceForm() = default;

// Precondition: FDevice is set and holds a TOmniDevice.
TOmniDevice& TOmniDeviceForm::OmniDevice() const { return static_cast<TOmniDevice&>(*FDevice); }

void TOmniDeviceForm::CreateEditedDevice(TDeviceType AType) {
  MakeEditedDevice(AType, "Настройка вычислителя OmniCom");
}

QWidget* TOmniDeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* frame = TDeviceForm::CreateChannelsFrame(AReadOnly);
  // Ties the RTU-over-IP boxes to the channel frame the base builds.
  FollowRTUOverIP(frame, AReadOnly, *RTUOverIPCheckBox, *ResRTUOverIPCheckBox);
  return frame;
}

bool TOmniDeviceForm::TakeID() {
  uint8_t id = OmniDevice().ID();
  // The check starts from the current ID, so a refused text returns false and leaves the device's
  // ID unchanged.
  if (!CheckEditInt(*IDEdit, id, RangeCheck(0, OMNI_MAX_ID))) return false;
  OmniDevice().SetID(id);
  return true;
}

void TOmniDeviceForm::ShowSettings() {
  FFilling = true;
  TOmniDevice& device = OmniDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  RTUOverIPCheckBox->setChecked(device.GetRTUOverIP(0));
  ResRTUOverIPCheckBox->setChecked(device.GetRTUOverIP(1));
  EnableBlockCheckBox->setChecked(device.EnablePoll());
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.TryDelay()));
  ModiconCheckBox->setChecked(device.Modicon());
  // Each box is shown only when its channel offers RTU over IP: box 0 for the main channel, box 1
  // for the reserve.
  RTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(device.GetChannel(0)));
  ResRTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(device.GetChannel(1)));
  WritePollBox->setChecked(device.PollAfterWrite());
  // Index 0 stands for "all tags bad"; ApplySettings reads the list back the same way.
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // Clears marks left from earlier typing, since the values just shown come from the device.
  for (QLineEdit* edit : {DeviceNameEdit, IDEdit, TryCountEdit, TryDelayEdit}) UnmarkEdit(*edit);
  FFilling = false;
}

bool TOmniDeviceForm::ApplySettings() {
  // The base's checks come first, and nothing here is written when they fail.
  if (!TDeviceForm::ApplySettings()) return false;
  TOmniDevice& device = OmniDevice();
  device.SetDescription(DescrEdit->text().toStdString());
  device.SetEnablePoll(EnableBlockCheckBox->isChecked());
  TakeID();
  device.SetRTUOverIP(0, RTUOverIPCheckBox->isChecked());
  device.SetRTUOverIP(1, ResRTUOverIPCheckBox->isChecked());
  device.SetPollAfterWrite(WritePollBox->isChecked());
  device.SetModicon(ModiconCheckBox->isChecked());
  device.SetAllTagsBad(AllTagsComboBox->currentIndex() == 0);
  return true;
}

void TOmniDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  EnablePageControls(*TabSheet1, !AReadOnly);
  // The group box stays enabled; its children follow the rule.
  EnablePageControls(*TabSheet2, !AReadOnly, ChannelsGroupBox);
  // The channel group's own children get the same state while the group itself stays enabled.
  EnablePageControls(*ChannelsGroupBox, !AReadOnly);
}

void RegisterOmniDeviceForm() { TDeviceForm::AddFormCreator(dtOmni, NewDeviceForm<TOmniDeviceForm>); }

}  // namespace zorvu::gui
