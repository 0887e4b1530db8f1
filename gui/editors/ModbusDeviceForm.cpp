/*
 * Builds the Modbus device editor directly on TDeviceForm, with pages for the device and its
 * channels, the poll blocks, extra protocol options, and an MQTT page. In the constructor, every
 * control is wired to a setter on FModbusDevice. CreateEditedDevice sets that pointer by casting
 * the created device, so it must run before any signal fires. ShowSettings copies the device into
 * the controls and hands its block list to the blocks panel. The channel-picker callbacks show or
 * hide the RTU-over-TCP boxes for the chosen channels. SetReadOnly walks each page's direct
 * children and treats the channel group and the blocks panel separately.
 */
#include "gui/editors/ModbusDeviceForm.h"

#include <fmt/format.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "drivers/modbus/ModbusDevice.h"
#include "gui/editors/BlocksPanel.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/Config.h"
#include "model/DeviceChannel.h"

namespace zorvu::gui {

namespace {

// A local helper: a captioned check box, named for lookup and appended to the given box layout.
QCheckBox* AddCheck(QBoxLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  ALayout.addWidget(box);
  return box;
}

}  // namespace

TModbusDeviceForm::TModbusDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("ModbusDeviceForm");
  auto* main = new QVBoxLayout(MainPanel);
  main->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(MainPanel);
  PageControl->setObjectName("PageControl1");
  main->addWidget(PageControl);

  // ---- "Устройство"
  QWidget* device = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* deviceLayout = new QVBoxLayout(device);
  auto* fields = new QFormLayout;
  IDEdit = AddLabelledEdit(*fields, device, "IDEdit", "Modbus ID");
  DeviceNameEdit = AddLabelledEdit(*fields, device, "DeviceNameEdit", "Имя устройства");
  DescrEdit = AddLabelledEdit(*fields, device, "DescrEdit", "Описание устройства");
  deviceLayout->addLayout(fields);
  GroupBox1 = new QGroupBox(QString::fromUtf8(" Каналы связи "), device);
  GroupBox1->setObjectName("GroupBox1");
  auto* channels = new QVBoxLayout(GroupBox1);
  SelectChannelsPanel = new QWidget(GroupBox1);
  SelectChannelsPanel->setObjectName("SelectChannelsPanel");
  SelectChannelsPanel->setMinimumHeight(60);
  channels->addWidget(SelectChannelsPanel);
  auto* rtu = new QHBoxLayout;
  // The two boxes share a caption. The first belongs to channel 0 (main) and the second to channel
  // 1 (reserve), matching the SetRTUOverIP indices below.
  RTUOverIPCheckBox = AddCheck(*rtu, GroupBox1, "RTUOverIPCheckBox", "RTU через TCP");
  ResRTUOverIPCheckBox = AddCheck(*rtu, GroupBox1, "ResRTUOverIPCheckBox", "RTU через TCP");
  channels->addLayout(rtu);
  deviceLayout->addWidget(GroupBox1);
  EnablePollBox = AddCheck(*deviceLayout, device, "EnablePollBox", "Разрешить опрос");
  deviceLayout->addStretch(1);

  // ---- "Блоки опроса"
  QWidget* blocks = AddNamedPage(*PageControl, "TabSheet2", "Блоки опроса");
  auto* blocksLayout = new QVBoxLayout(blocks);
  TBlocksPanelHooks hooks;
  // A new block starts from the device's current default settings.
  hooks.NewBlock = [this]() -> std::unique_ptr<TBlock> {
    auto block = std::make_unique<TModbusBlock>();
    FModbusDevice->SetBlockDefaultSettings(*block);
    return block;
  };
  // Unfixed blocks are removed first, so PrepareBlocks sees only the blocks that remain.
  hooks.Recalc = [this] {
    FModbusDevice->RemoveUnfixedBlocks();
    FModbusDevice->PrepareBlocks();
  };
  // A block's changed settings become the device defaults, and NewBlock then applies those
  // defaults to later blocks.
  hooks.SettingsChanged = [this](const TBlock& ABlock) { FModbusDevice->SetDeviceDefaultSettingsFromBlock(ABlock); };
  // The title is read each time the hook is called, so it reflects the caption set in
  // CreateEditedDevice.
  hooks.Caption = [this] { return windowTitle().toStdString(); };
  BlocksBox = new TBlocksPanel(blocks, std::move(hooks), true);
  blocksLayout->addWidget(BlocksBox);

  // ---- "Дополнительно"
  QWidget* more = AddNamedPage(*PageControl, "TabSheet3", "Дополнительно");
  auto* moreLayout = new QVBoxLayout(more);
  auto* lossRow = new QFormLayout;
  // The item order is the stored flag: index 0 means SetAllTagsBad(true) and index 1 means false.
  // ShowSettings maps the flag back the same way.
  AllTagsComboBox = new QComboBox(more);
  AllTagsComboBox->setObjectName("AllTagsComboBox");
  AllTagsComboBox->addItem(QString::fromUtf8("Все теги в BAD"));
  AllTagsComboBox->addItem(QString::fromUtf8("Любой из тегов в BAD"));
  auto* lossLabel = new QLabel(QString::fromUtf8("Отсутствие связи с устройством"), more);
  lossLabel->setObjectName("Label3");
  lossRow->addRow(lossLabel, AllTagsComboBox);
  moreLayout->addLayout(lossRow);
  Use06CmdBox = AddCheck(*moreLayout, more, "Use06CmdBox",
                         "Использовать команду 6 (0x06) Write Single Register для записи одиночных регистров");
  Use05CmdBox = AddCheck(*moreLayout, more, "Use05CmdBox",
                         "Использовать команду 5 (0x05) Write Single Coil для записи одиночных битов");
  WritePollBox = AddCheck(*moreLayout, more, "WritePollBox", "Опрашивать теги после записи");
  auto* sizes = new QFormLayout;
  RegsCountEdit = AddLabelledEdit(*sizes, more, "RegsCountEdit", "Размер блока в регистрах");
  BitsCountEdit = AddLabelledEdit(*sizes, more, "BitsCountEdit", "Размер блока в битах");
  RegsBreakEdit = AddLabelledEdit(*sizes, more, "RegsBreakEdit", "Разрыв в регистрах");
  BitsBreakEdit = AddLabelledEdit(*sizes, more, "BitsBreakEdit", "Разрыв в битах");
  moreLayout->addLayout(sizes);
  IgnoreModbusTCPLengthBox = AddCheck(*moreLayout, more, "IgnoreModbusTCPLengthBox",
                                      "Игнорировать поле с размером данных в Modbus TCP заголовке");
  moreLayout->addStretch(1);

  // ---- "MQTT"
  MQTTSheet = AddNamedPage(*PageControl, "TabSheet4", "MQTT");
  // An empty layout owned by MQTTSheet; nothing is added to it here.
  new QVBoxLayout(MQTTSheet);
  resize(640, 520);

  // id starts as the current value, CheckEditInt reads the text into it, and the device is updated
  // only when the check succeeds.
  connect(IDEdit, &QLineEdit::textChanged, this, [this] {
    uint8_t id = FModbusDevice->ID();
    if (CheckEditInt(*IDEdit, id)) FModbusDevice->SetID(id);
  });
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] { DeviceNameEditChanged(*DeviceNameEdit); });
  connect(DescrEdit, &QLineEdit::textChanged, this,
          [this] { FModbusDevice->SetDescription(DescrEdit->text().toStdString()); });
  connect(RTUOverIPCheckBox, &QCheckBox::toggled, this, [this](bool AOn) { FModbusDevice->SetRTUOverIP(0, AOn); });
  connect(ResRTUOverIPCheckBox, &QCheckBox::toggled, this,
          [this](bool AOn) { FModbusDevice->SetRTUOverIP(1, AOn); });
  connect(EnablePollBox, &QCheckBox::toggled, this, [this](bool AOn) { FModbusDevice->SetEnablePoll(AOn); });
  connect(AllTagsComboBox, &QComboBox::currentIndexChanged, this,
          [this](int AIndex) { FModbusDevice->SetAllTagsBad(AIndex == 0); });
  connect(Use06CmdBox, &QCheckBox::toggled, this, [this](bool AOn) { FModbusDevice->SetUse06Cmd(AOn); });
  connect(Use05CmdBox, &QCheckBox::toggled, this, [this](bool AOn) { FModbusDevice->SetUse05Cmd(AOn); });
  connect(WritePollBox, &QCheckBox::toggled, this, [this](bool AOn) { FModbusDevice->SetPollAfterWrite(AOn); });
  connect(IgnoreModbusTCPLengthBox, &QCheckBox::toggled, this,
          [this](bool AOn) { FModbusDevice->SetIgnoreModbusTCPLength(AOn); });
  // Block sizes accept 1 up to the maximum of the matching Modbus range. The breaks below accept
  // up to 125 registers or 2000 bits.
  connect(RegsCountEdit, &QLineEdit::textChanged, this, [this] {
    SizeChanged(*RegsCountEdit, MODBUS_REGS_COUNT_RANGE.Max, REGS_COUNT_ERROR, &TModbusDevice::SetMaxRegsCount);
  });
  connect(BitsCountEdit, &QLineEdit::textChanged, this, [this] {
    SizeChanged(*BitsCountEdit, MODBUS_BITS_COUNT_RANGE.Max, BITS_COUNT_ERROR, &TModbusDevice::SetMaxCoilsCount);
  });
  connect(RegsBreakEdit, &QLineEdit::textChanged, this, [this] {
    SizeChanged(*RegsBreakEdit, 125, REGS_BREAK_ERROR, &TModbusDevice::SetRegsBreak);
  });
  connect(BitsBreakEdit, &QLineEdit::textChanged, this, [this] {
    SizeChanged(*BitsBreakEdit, 2000, BITS_BREAK_ERROR, &TModbusDevice::SetBitsBreak);
  });
}

TModbusDeviceForm::~TModbusDeviceForm() = default;

void TModbusDeviceForm::CreateEditedDevice(TDeviceType AType) {
  // The device factory makes the SPT940's own class for dtSPT40Modbus.
  FDevice = TConfiguration::CreateDevice(AType == dtSPT40Modbus ? dtSPT40Modbus : dtModbus);
  FModbusDevice = dynamic_cast<TModbusDevice*>(FDevice.get());
  // If the factory's device is not a TModbusDevice, this throws with the requested type code and
  // FModbusDevice is left null.
  if (!FModbusDevice) throw std::runtime_error(fmt::format(UNKNOWN_DEVICE_TYPE_TEXT, int(AType)));
  setWindowTitle(QString::fromUtf8(AType == dtSPT40Modbus ? SPT940_MODBUS_CAPTION : MODBUS_DEVICE_CAPTION));
}

QWidget* TModbusDeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* frame = TDeviceForm::CreateChannelsFrame(AReadOnly);
  // The callbacks are attached only when the frame is a TSelectChannelForm and the form is
  // editable. Otherwise the RTU boxes keep the visibility that ShowSettings set.
  if (auto* picker = qobject_cast<TSelectChannelForm*>(frame); picker && !AReadOnly) {
    picker->OnMainChannelChangedEvent = [this](IDeviceChannel* AChannel) { MainChannelChanged(AChannel); };
    picker->OnResChannelChangedEvent = [this](IDeviceChannel* AChannel) { ResChannelChanged(AChannel); };
  }
  return frame;
}

void TModbusDeviceForm::MainChannelChanged(const IDeviceChannel* AChannel) {
  RTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(AChannel));
}

void TModbusDeviceForm::ResChannelChanged(const IDeviceChannel* AChannel) {
  ResRTUOverIPCheckBox->setVisible(TSelectChannelForm::OffersRTUOverIP(AChannel));
}

void TModbusDeviceForm::SizeChanged(QLineEdit& AEdit, int64_t AMax, const char* AMessage,
                                    void (TModbusDevice::*ASet)(uint16_t)) {
  int64_t value = 0;
  // The range is 1..AMax, with the same message for both bounds; the device is set only for an
  // accepted value.
  if (CheckOwnRange(AEdit, value, 1, AMax, AMessage, AMessage)) (FModbusDevice->*ASet)(static_cast<uint16_t>(value));
}

// The controls are set directly, not inside Fill, so any connected handler whose control changes
// state fires and writes the shown value back to the device.
void TModbusDeviceForm::ShowSettings() {
  TModbusDevice& device = *FModbusDevice;
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  RTUOverIPCheckBox->setChecked(device.GetRTUOverIP(0));
  ResRTUOverIPCheckBox->setChecked(device.GetRTUOverIP(1));
  // Visibility is taken from the device's current channels, independent of the picker callbacks.
  MainChannelChanged(device.GetChannel(0));
  ResChannelChanged(device.GetChannel(1));
  EnablePollBox->setChecked(device.EnablePoll());
  IgnoreModbusTCPLengthBox->setChecked(device.IgnoreModbusTCPLength());
  Use05CmdBox->setChecked(device.Use05Cmd());
  Use06CmdBox->setChecked(device.Use06Cmd());
  WritePollBox->setChecked(device.PollAfterWrite());
  RegsCountEdit->setText(QString::number(device.MaxRegsCount()));
  BitsCountEdit->setText(QString::number(device.MaxCoilsCount()));
  RegsBreakEdit->setText(QString::number(device.RegsBreak()));
  BitsBreakEdit->setText(QString::number(device.BitsBreak()));
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // The panel receives the address of the device's own block list.
  BlocksBox->SetBlocks(&device.Blocks());
}

void TModbusDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  for (int page = 0; page < PageControl->count(); ++page) {
    QWidget* sheet = PageControl->widget(page);
    if (sheet == MQTTSheet) continue;  // the MQTT frame takes the flag from the base
    for (QWidget* control : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // For the channels group, its direct children are switched one by one, so the group box
      // itself keeps its state.
      if (control == GroupBox1) {
        for (QWidget* child : GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          child->setEnabled(!AReadOnly);
      } else if (control != BlocksBox) {
        control->setEnabled(!AReadOnly);
      }
    }
  }
  BlocksBox->SetReadOnly(AReadOnly);
}

void RegisterModbusDeviceForm() {
  // Both types share one form; CreateEditedDevice decides which device class and title apply.
  for (TDeviceType type : {dtModbus, dtSPT40Modbus}) TDeviceForm::AddFormCreator(type, NewDeviceForm<TModbusDeviceForm>);
}

}  // namespace zorvu::gui
