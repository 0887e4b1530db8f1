/*
 * Builds the RT-2010 regulator editor on the catalogue device form: a device page, a link page
 * with try count and try delay, and an MQTT frame. Only the name is bound live; the ID, try count
 * and try delay are checked and marked as they are typed but are written into the device only by
 * ApplySettings. There a refused text keeps the device's current value.
 */
#include "gui/editors/RT2010DeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/flow/wake/Rt2010Device.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

constexpr TEditCheck ID_RANGE = WidthRange<uint8_t>();
constexpr TEditCheck TRIES_RANGE = WidthRange<uint32_t>();

// The edit's number when it is one of ARange; the edit shows the refusal either way.
template <class T>
void TakeOnOk(QLineEdit& AEdit, const TEditCheck& ARange, T& AValue) {
  // AValue is written only when the check accepts the text, so a refused or empty text leaves the
  // caller's value as it was.
  int64_t value = 0;
  if (CheckEditInt(AEdit, value, ARange)) AValue = static_cast<T>(value);
}

}  // namespace

TRT2010DeviceForm::TRT2010DeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  setObjectName("RT2010DeviceForm");
  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* page1 = new QVBoxLayout(TabSheet1);
  auto* device = new QFormLayout;
  page1->addLayout(device);
  page1->addStretch(1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "ID");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnablePollCheckBox = AddCheckRow(*device, TabSheet1, "EnablePollCheckBox", "Разрешить опрос");
  ReadTagsAfterWriteBox = AddCheckRow(*device, TabSheet1, "ReadTagsAfterWriteBox", "Опрашивать теги после записи");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  Link = AddLinkPage(*TabSheet2, false);
  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  MakeFrameHost(*MQTT);

  // Only the name goes in at once; the numbers show their refusal while typed and are taken
  // on OK.
  BindName(DeviceNameEdit);
  const auto watch = [this](QLineEdit* AEdit, TEditCheck ARange) {
    MarkTakenOnOk(*AEdit);
    // The setter does nothing: the binding is only there to check and mark the text while it is
    // typed.
    BindInt(AEdit, ARange, [](int64_t) {});
  };
  watch(IDEdit, ID_RANGE);
  watch(Link.TryCountEdit, TRIES_RANGE);
  watch(Link.TryDelayEdit, TRIES_RANGE);
  resize(440, 380);
}

TRT2010DeviceForm::~TRT2010DeviceForm() = default;

TRT2010Device& TRT2010DeviceForm::Regulator() const { return static_cast<TRT2010Device&>(*FDevice); }

void TRT2010DeviceForm::CreateEditedDevice(TDeviceType AType) {
  // The configuration makes the device from AType; Regulator() then casts it to TRT2010Device.
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Настройка терморегулятора РТ2010"));
}

void TRT2010DeviceForm::ShowSettings() {
  Fill([this] {
    TRT2010Device& device = Regulator();
    ShowDeviceRows();
    IDEdit->setText(QString::number(device.ID()));
    ReadTagsAfterWriteBox->setChecked(device.PollAfterWrite());
    ShowTries(Link, device.TryCount(), device.TryDelay());
  });
}

bool TRT2010DeviceForm::ApplySettings() {
  // The typed name is stored before the base class's ApplySettings runs, and it stays stored even
  // when that call refuses.
  FDevice->SetName(DeviceNameEdit->text().toStdString());
  if (!TCatalogueDeviceForm::ApplySettings()) return false;
  TRT2010Device& device = Regulator();
  device.SetDescription(DescrEdit->text().toStdString());
  // Each number starts from the device's value, so a refused text writes the old value back; for
  // example an ID text outside ID_RANGE leaves the ID unchanged.
  uint8_t id = device.ID();
  TakeOnOk(*IDEdit, ID_RANGE, id);
  device.SetID(id);
  device.SetEnablePoll(EnablePollCheckBox->isChecked());
  device.SetPollAfterWrite(ReadTagsAfterWriteBox->isChecked());
  uint32_t count = device.TryCount(), delay = device.TryDelay();
  TakeOnOk(*Link.TryCountEdit, TRIES_RANGE, count);
  TakeOnOk(*Link.TryDelayEdit, TRIES_RANGE, delay);
  device.SetTryCount(count);
  device.SetTryDelay(delay);
  return true;
}

void TRT2010DeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // Only the device and link pages are switched here; this override leaves the MQTT page alone.
  for (QWidget* page : {TabSheet1, TabSheet2}) EnableControlsInBoxes(*page, !AReadOnly);
}

// Makes this form the device editor for devices of type dtRT2010.
void RegisterRT2010DeviceForm() { TDeviceForm::AddFormCreator(dtRT2010, NewDeviceForm<TRT2010DeviceForm>); }

}  // namespace zorvu::gui
