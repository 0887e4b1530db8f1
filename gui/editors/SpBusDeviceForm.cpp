/*
 * Builds the device editor of the SPbus flow computers and moves its fields to and from a
 * TSpBusDevice. The constructor lays out three pages: the device, the link with the channel
 * picker, and MQTT. It wires the numeric edits so that typing only marks a value outside its
 * storage type's range. ShowSettings fills every control with FFilling set and clears the marks.
 * ApplySettings writes the fields back only after the base class accepts, and SpBusDeviceCaption
 * picks the window caption per kind from a table.
 */
#include "gui/editors/SpBusDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/logika/SpBusDevice.h"
#include "gui/editors/EditorRows.h"
#include "gui/editors/SpBusSelfAddress.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

struct TCaptionRow {
  TDeviceType Type;
  const char* Caption;
};

// There is one caption per SPbus kind; a kind missing here gets the empty caption.
constexpr TCaptionRow CAPTIONS[] = {
    {dtSPT961_1, "Настройка СПТ 961 мод. 1,2"},   {dtSPG761, "Настройка СПГ 761"},
    {dtSPG761_1, "Настройка СПГ 761 мод. 1,2"},   {dtSPG762, "Настройка СПГ 762"},
    {dtSPG762_1, "Настройка СПГ 762 мод. 1,2"},   {dtSPG763, "Настройка СПГ 763"},
    {dtSPG763_1, "Настройка СПГ 763 мод. 1,2"},   {dtSPT961, "Настройка СПТ 961"},
    {dtSPT961M, "Настройка СПТ 961М"},            {dtSPT961_1M, "Настройка СПТ 961 мод. 1М/2М"},
    {dtSPT962, "Настройка СПТ 962"},
};

}  // namespace

const char* SpBusDeviceCaption(TDeviceType AType) {
  for (const TCaptionRow& row : CAPTIONS)
    if (row.Type == AType) return row.Caption;
  return "";
}

TSpBusDeviceForm::TSpBusDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("SpBusDeviceForm");
  PageControl = AddPageControl(*MainPanel);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  // Items are added in SpBusSelfAddressText order, so a box index is exactly the list item that
  // SpBusSelfIDOfItem and SpBusItemOfSelfID convert.
  SelfAddressBox = AddLabelledCombo(*device, TabSheet1, "SelfAddressBox", "Label1", "Собственный адрес");
  for (int item = 0; item < SPBUS_SELF_ADDRESS_ITEMS; ++item)
    SelfAddressBox->addItem(QString::fromUtf8(SpBusSelfAddressText(item)));
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "ID");
  EnableBlockCheckBox = AddCheckRow(*device, TabSheet1, "EnableBlockCheckBox", "Разрешить опрос");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  // The numeric link fields are appended to the form layout that AddChannelsPage returns, below
  // the channel group box.
  TLinkControls link = AddChannelsPage(*TabSheet2);
  ChannelsGroupBox = link.ChannelsGroupBox;
  QFormLayout* numbers = link.Layout;
  ParamsCountEdit =
      AddLabelledEdit(*numbers, TabSheet2, "ParamsCountEdit", "Максимально количество параметров в пакете");
  TryCountEdit = AddLabelledEdit(*numbers, TabSheet2, "TryCountEdit", "Макс. количество отказов");
  TryDelayEdit = AddLabelledEdit(*numbers, TabSheet2, "TryDelayEdit", "Ожидание после отказа, мс");
  // Index 0 of this box means AllTagsBad is true and any other index means false, as ShowSettings
  // and ApplySettings read it.
  AllTagsComboBox = AddConnectionLossBox(*numbers, TabSheet2);

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "MQTT");
  new QVBoxLayout(TabSheet3);

  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  // The numbers are taken on OK; while typing a refused one is only marked.
  for (QLineEdit* edit : {IDEdit, ParamsCountEdit, TryCountEdit, TryDelayEdit}) {
    MarkTakenOnOk(*edit);
    connect(edit, &QLineEdit::textChanged, this, [this] {
      if (!FFilling) CheckNumbers();
    });
  }
  resize(460, 380);
}

TSpBusDeviceForm::~TSpBusDeviceForm() = default;

// Precondition: FDevice holds a TSpBusDevice; static_cast does not check this.
TSpBusDevice& TSpBusDeviceForm::SpBusDevice() const { return static_cast<TSpBusDevice&>(*FDevice); }

void TSpBusDeviceForm::CreateEditedDevice(TDeviceType AType) {
  // A kind missing from CAPTIONS passes an empty caption.
  MakeEditedDevice(AType, SpBusDeviceCaption(AType));
}

// Each check starts from the device's current value, and its result stays in a local that is
// dropped, so only the edit's mark changes. The ranges follow each field's storage type: uint8_t
// for ID, uint16_t for the parameter count, and uint32_t for tries and delay.
void TSpBusDeviceForm::CheckNumbers() {
  TSpBusDevice& device = SpBusDevice();
  uint8_t id = device.ID();
  uint16_t count = device.MaxParamsCount();
  uint32_t tries = device.TryCount(), delay = device.ErrorDelay();
  CheckEditInt(*IDEdit, id, WidthRange<uint8_t>());
  CheckEditInt(*ParamsCountEdit, count, WidthRange<uint16_t>());
  CheckEditInt(*TryCountEdit, tries, WidthRange<uint32_t>());
  CheckEditInt(*TryDelayEdit, delay, WidthRange<uint32_t>());
}

QWidget* TSpBusDeviceForm::GetChannelsParent() { return ChannelsGroupBox; }

void TSpBusDeviceForm::ShowSettings() {
  FFilling = true;
  const TSpBusDevice& device = SpBusDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  // An own address the list lacks shows item 0, so applying without a change then stores -1. For
  // example, own address 130 shows item 35.
  SelfAddressBox->setCurrentIndex(SpBusItemOfSelfID(device.SelfID()));
  ParamsCountEdit->setText(QString::number(device.MaxParamsCount()));
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.ErrorDelay()));
  EnableBlockCheckBox->setChecked(device.EnablePoll());
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // Marks left by earlier typing are cleared, because the values just shown come from the device.
  // DescrEdit is never checked, so it needs no unmarking.
  for (QLineEdit* edit : {DeviceNameEdit, IDEdit, ParamsCountEdit, TryCountEdit, TryDelayEdit}) UnmarkEdit(*edit);
  FFilling = false;
}

bool TSpBusDeviceForm::ApplySettings() {
  // If the base class refuses, nothing below is stored and OK fails.
  if (!TDeviceForm::ApplySettings()) return false;
  TSpBusDevice& device = SpBusDevice();
  device.SetDescription(DescrEdit->text().toStdString());
  // A refused number keeps the device's value; the mark already told why.
  uint8_t id = device.ID();
  if (CheckEditInt(*IDEdit, id, WidthRange<uint8_t>())) device.SetID(id);
  // The own address is always written: item 0 and a box with no selection (-1) both store -1.
  device.SetSelfID(SpBusSelfIDOfItem(SelfAddressBox->currentIndex()));
  uint16_t count = device.MaxParamsCount();
  if (CheckEditInt(*ParamsCountEdit, count, WidthRange<uint16_t>())) device.SetMaxParamsCount(count);
  uint32_t tries = device.TryCount();
  if (CheckEditInt(*TryCountEdit, tries, WidthRange<uint32_t>())) device.SetTryCount(tries);
  uint32_t delay = device.ErrorDelay();
  if (CheckEditInt(*TryDelayEdit, delay, WidthRange<uint32_t>())) device.SetErrorDelay(delay);
  device.SetEnablePoll(EnableBlockCheckBox->isChecked());
  device.SetAllTagsBad(AllTagsComboBox->currentIndex() == 0);
  return true;
}

void TSpBusDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // Only the first two pages are toggled here; TabSheet3 is left as it is.
  EnablePageControls(*TabSheet1, !AReadOnly);
  EnablePageControls(*TabSheet2, !AReadOnly);
}

void RegisterSpBusDeviceForm() {
  // Every SPbus kind registers this same form, and the caption is what tells the kinds apart.
  for (TDeviceType type : SPBUS_EDITOR_TYPES) TDeviceForm::AddFormCreator(type, NewDeviceForm<TSpBusDeviceForm>);
}

}  // namespace zorvu::gui
