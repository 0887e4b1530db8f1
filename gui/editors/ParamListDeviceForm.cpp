/*
 * Builds one editor shared by the parameter-list device kinds in the member table, and registers
 * it for each of them. A kind's row supplies the form name, caption, ID label, ID range, MQTT page
 * name, starting ID, typed get and set functions for the ID, and optional extras. The constructor
 * lays out only what all kinds share. CreateEditedDevice looks up the row, creates the device and
 * adds the extras, so it must run before ShowSettings, which reads FMember and the extra controls.
 * Try count and delay go to whichever of the two poll device classes the device belongs to.
 */
#include "gui/editors/ParamListDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <tuple>

#include "drivers/equipment/cryo/CryoDevice.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "drivers/flow/betar/BetarDevice.h"
#include "drivers/flow/pulsar/PulsarDevice.h"
#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// The caller must pass a device of class D; the table pairs each kind with its class.
template <class D>
int64_t GetID(const TDevice& ADevice) {
  return static_cast<int64_t>(static_cast<const D&>(ADevice).ID());
}

// V is the ID's stored width. The value has already passed WidthRange<V>, so the cast keeps it
// unchanged.
template <class D, class V>
void SetID(TDevice& ADevice, int64_t AValue) {
  static_cast<D&>(ADevice).SetID(static_cast<V>(AValue));
}

// The ID range and the setter's cast both come from V, so a kind's check and its storage agree.
// ANewID defaults to 1, and the serial-number kinds pass 0.
template <class D, class V>
TParamListMember Row(TDeviceType AKind, const char* AFormName, const char* ACaption, const char* AIDLabel,
                     TParamListExtras AExtras = TParamListExtras::None, const char* AMQTTPage = "MQTT",
                     int64_t ANewID = 1) {
  return {AKind, AFormName, ACaption, AIDLabel, WidthRange<V>(), AExtras, AMQTTPage, GetID<D>, SetID<D, V>, ANewID};
}

std::vector<TParamListMember> MakeMembers() {
  using E = TParamListExtras;
  // A null caption, as on the dtTRM138 row, makes CreateEditedDevice build the title from the
  // device's type string. The dtCryoPump row names its MQTT page TabSheet3.
  return {
      Row<TPulsarModbusCounter, uint8_t>(dtPulsarModbusCounter, "PulsarModbusDeviceForm",
                                         "Настройка счётчика импульсов Пульсар (Modbus)", "Modbus ID",
                                         E::PulsarModbus),
      Row<TOwenDevice, uint16_t>(dtTRM138, "OwenDeviceForm", nullptr, "Сетевой адрес", E::OwenAddress),
      Row<TTelevacDevice, uint8_t>(dtCC10, "TelevacDeviceForm", "Настройка CC-10", "Сетевой адрес"),
      Row<TTelevacDevice, uint8_t>(dtMX4A, "TelevacDeviceForm", "Настройка MX4A", "Сетевой адрес"),
      Row<TCryoDevice, uint8_t>(dtCryoPump, "CryopumpDeviceForm", "Настройка крионасоса KDCP-IC", "Сетевой номер",
                                E::None, "TabSheet3"),
      Row<TPulsarDevice, int32_t>(dtPulsarV4, "PulsarDeviceForm", "Настройка теплосчётчика Пульсар V4",
                                  "Серийный номер", E::None, "MQTT", 0),
      Row<TPulsarDevice, int32_t>(dtSANEXT, "PulsarDeviceForm", "Настройка теплосчётчика SANEXT mono RM",
                                  "Серийный номер", E::None, "MQTT", 0),
      Row<TPulsarDevice, int32_t>(dtPulsarWC, "PulsarDeviceForm", "Настройка счётчика воды Пульсар",
                                  "Серийный номер", E::None, "MQTT", 0),
      Row<TBetarDevice, uint32_t>(dtBetarWater, "BetarDeviceForm", "Настройка Бетар СХВЭ/СГВЭ", "Сетевой адрес"),
  };
}

}  // namespace

const std::vector<TParamListMember>& ParamListMembers() {
  // Built once on the first call, with thread-safe static initialisation, and never changed, so
  // pointers that ParamListMember returns stay valid.
  static const std::vector<TParamListMember> members = MakeMembers();
  return members;
}

// Returns null for a kind not in the table.
const TParamListMember* ParamListMember(TDeviceType AKind) {
  for (const TParamListMember& member : ParamListMembers())
    if (member.Kind == AKind) return &member;
  return nullptr;
}

TParamListDeviceForm::TParamListDeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {
  // The ID's label and range come with the kind (CreateEditedDevice).
  const TDevicePage page1 = AddDevicePage("TabSheet1", "Сетевой адрес", "EnablePollCheckBox");
  TabSheet1 = page1.Page;
  FDeviceLayout = page1.Rows;

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "Связь");
  Link = AddLinkPage(*TabSheet2, false);

  MQTT = AddNamedPage(*PageControl, "MQTT", "MQTT");
  MakeFrameHost(*MQTT);

  // The range is read from FMember each time the check runs, because FMember is set only later, in
  // CreateEditedDevice.
  BindInt(IDEdit, std::function<TEditCheck()>([this] { return FMember->IDRange; }),
          [this](int64_t AValue) { FMember->SetID(*FDevice, AValue); });
  // Each try edit passes only its own value; the null pointer makes SetTries leave the other value
  // unchanged.
  BindInt(Link.TryCountEdit, WidthRange<uint32_t>(), [this](int64_t AValue) {
    const auto count = static_cast<uint32_t>(AValue);
    SetTries(&count, nullptr);
  });
  BindInt(Link.TryDelayEdit, WidthRange<uint32_t>(), [this](int64_t AValue) {
    const auto delay = static_cast<uint32_t>(AValue);
    SetTries(nullptr, &delay);
  });
  resize(460, 380);
}

TParamListDeviceForm::~TParamListDeviceForm() = default;

void TParamListDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FMember = ParamListMember(AType);
  // A kind outside the table throws before any device is created.
  if (!FMember) throw std::logic_error("no parameter-list device editor for this kind");
  FDevice = TConfiguration::CreateDevice(AType);
  // A new meter's serial number is unknown (0); an existing device's is copied over this.
  FMember->SetID(*FDevice, FMember->NewID);
  setObjectName(FMember->FormName);
  MQTT->setObjectName(FMember->MQTTPageName);
  // The label's text is set through its property, so any widget class can serve as the label; a
  // missing label is skipped.
  if (auto* label = qobject_cast<QWidget*>(FDeviceLayout->labelForField(IDEdit)))
    label->setProperty("text", QString::fromUtf8(FMember->IDLabel));
  setWindowTitle(FMember->Caption ? QString::fromUtf8(FMember->Caption)
                                  : QString::fromUtf8("Настройки ") + QString::fromStdString(FDevice->GetDeviceTypeString()));
  BuildExtras();
}

void TParamListDeviceForm::BuildExtras() {
  // Only the OwenAddress and PulsarModbus kinds get extra controls. Other kinds keep null
  // pointers, which ShowSettings and CreateChannelsFrame test.
  if (FMember->Extras == TParamListExtras::OwenAddress) {
    Adress8BitsButton = AddRadioButton(*FDeviceLayout, TabSheet1, "Adress8BitsButton", "8 бит");
    Adress11BitsButton = AddRadioButton(*FDeviceLayout, TabSheet1, "Adress11BitsButton", "11 бит");
    for (auto [button, size] : {std::pair{Adress8BitsButton, 8}, std::pair{Adress11BitsButton, 11}})
      connect(button, &QRadioButton::clicked, this, [this, button, size] {
        // Writes only when the button ends up checked.
        if (button->isChecked()) static_cast<TOwenDevice&>(*FDevice).SetAddressSize(static_cast<uint8_t>(size));
      });
  }
  if (FMember->Extras != TParamListExtras::PulsarModbus) return;
  Channel10RadioButton = AddRadioButton(*FDeviceLayout, TabSheet1, "Channel10RadioButton", "10 каналов");
  Channel16RadioButton = AddRadioButton(*FDeviceLayout, TabSheet1, "Channel16RadioButton", "16 каналов");
  for (auto [button, type] : {std::pair{Channel10RadioButton, pmtCH10}, std::pair{Channel16RadioButton, pmtCH16}})
    connect(button, &QRadioButton::clicked, this, [this, button, type] {
      if (button->isChecked()) static_cast<TPulsarModbusCounter&>(*FDevice).SetCounterType(type);
    });
  // The boxes go into the link page's channels group; their presence later marks this kind in
  // ShowSettings and CreateChannelsFrame.
  std::tie(RTUOverIPCheckBox, ResRTUOverIPCheckBox) = AddRTUOverIPBoxes(*Link.ChannelsGroupBox);
  BindCheck(RTUOverIPCheckBox, [this](bool AOn) { static_cast<TPulsarModbusCounter&>(*FDevice).SetRTUOverIP(0, AOn); });
  BindCheck(ResRTUOverIPCheckBox,
            [this](bool AOn) { static_cast<TPulsarModbusCounter&>(*FDevice).SetRTUOverIP(1, AOn); });
  RegsCountEdit = AddLabelledEdit(*Link.Layout, TabSheet2, "RegsCountEdit", "Размер блока в регистрах");
  // Unguarded: a stored size outside the range is marked as soon as it is shown.
  BindInt(
      RegsCountEdit, REGS_COUNT_RANGE,
      [this](int64_t AValue) { static_cast<TPulsarModbusCounter&>(*FDevice).SetMaxRegsCount(static_cast<uint16_t>(AValue)); },
      false);
}

QWidget* TParamListDeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* frame = TDeviceForm::CreateChannelsFrame(AReadOnly);
  // Only the kind with RTU-over-IP boxes needs them to follow the channel picker.
  if (RTUOverIPCheckBox) FollowRTUOverIP(frame, AReadOnly, *RTUOverIPCheckBox, *ResRTUOverIPCheckBox);
  return frame;
}

uint32_t TParamListDeviceForm::TryCount() const {
  // TPulsarModbusCounter keeps its own try settings; every other kind here is treated as a
  // TSimplePollDevice.
  if (auto* modbus = dynamic_cast<const TPulsarModbusCounter*>(FDevice.get())) return modbus->TryCount();
  return static_cast<const TSimplePollDevice&>(*FDevice).TryCount();
}

uint32_t TParamListDeviceForm::TryDelay() const {
  if (auto* modbus = dynamic_cast<const TPulsarModbusCounter*>(FDevice.get())) return modbus->TryDelay();
  return static_cast<const TSimplePollDevice&>(*FDevice).TryDelay();
}

// A null pointer leaves that setting unchanged; for example, SetTries(&count, nullptr) changes
// only the count.
void TParamListDeviceForm::SetTries(const uint32_t* ACount, const uint32_t* ADelay) {
  if (auto* modbus = dynamic_cast<TPulsarModbusCounter*>(FDevice.get())) {
    if (ACount) modbus->SetTryCount(*ACount);
    if (ADelay) modbus->SetTryDelay(*ADelay);
    return;
  }
  auto& device = static_cast<TSimplePollDevice&>(*FDevice);
  if (ACount) device.SetTryCount(*ACount);
  if (ADelay) device.SetTryDelay(*ADelay);
}

void TParamListDeviceForm::ShowSettings() {
  // The first fill covers what all kinds share; the address buttons exist only for the OwenAddress
  // kind.
  Fill([this] {
    ShowDeviceRows();
    IDEdit->setText(QString::number(FMember->GetID(*FDevice)));
    ShowTries(Link, TryCount(), TryDelay());
    if (Adress8BitsButton) {
      // Any address size other than 8 is shown as 11 bits.
      const bool eight = static_cast<TOwenDevice&>(*FDevice).AddressSize() == 8;
      Adress8BitsButton->setChecked(eight);
      Adress11BitsButton->setChecked(!eight);
    }
  });
  // The rest applies only to the kind that has RTU-over-IP boxes.
  if (!RTUOverIPCheckBox) return;
  auto& device = static_cast<TPulsarModbusCounter&>(*FDevice);
  Fill([&] {
    RTUOverIPCheckBox->setChecked(device.GetRTUOverIP(0));
    ResRTUOverIPCheckBox->setChecked(device.GetRTUOverIP(1));
    // Any counter type other than pmtCH10 is shown as 16 channels.
    const bool sixteen = device.CounterType() != pmtCH10;
    Channel16RadioButton->setChecked(sixteen);
    Channel10RadioButton->setChecked(!sixteen);
  });
  RegsCountEdit->setText(QString::number(device.MaxRegsCount()));
  // Each box is shown only when its slot's current channel offers RTU over IP.
  RTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(device.GetChannel(0)));
  ResRTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(device.GetChannel(1)));
}

void TParamListDeviceForm::SetReadOnly(bool AReadOnly) {
  TCatalogueDeviceForm::SetReadOnly(AReadOnly);
  // Covers only the device and link pages; the MQTT page is not touched here.
  for (QWidget* page : {TabSheet1, TabSheet2}) EnableControlsInBoxes(*page, !AReadOnly);
}

void RegisterParamListDeviceForm() {
  // Every table row gets the same form; CreateEditedDevice fits it to the kind.
  for (const TParamListMember& member : ParamListMembers())
    TDeviceForm::AddFormCreator(member.Kind, NewDeviceForm<TParamListDeviceForm>);
}

}  // namespace zorvu::gui
