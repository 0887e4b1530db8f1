#pragma once
// The editor of a Modbus device (and of the SPT940 polled over Modbus): the device page with
// the channel picker and "RTU через TCP" for TCP channels, the read blocks, the request sizes
// and write commands, and the MQTT binding. Every change goes into the private device at once.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace zorvu {
class IDeviceChannel;
class TModbusDevice;
}  // namespace zorvu

namespace zorvu::gui {

class TBlocksPanel;

constexpr const char* MODBUS_DEVICE_CAPTION = "Настройка Modbus устройства";
constexpr const char* SPT940_MODBUS_CAPTION = "Настройка СПТ 940 (Modbus)";
constexpr const char* REGS_COUNT_ERROR = "Регистров должно быть от 1 до 125 включительно";
constexpr const char* BITS_COUNT_ERROR = "Битов должно быть от 1 до 2000 включительно";
constexpr const char* REGS_BREAK_ERROR = "Разрыв в регистрах должен быть от 1 до 125 включительно";
constexpr const char* BITS_BREAK_ERROR = "Разрыв в битах должен быть от 1 до 2000 включительно";

class TModbusDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TModbusDeviceForm(QWidget* AOwner);
  ~TModbusDeviceForm() override;

  TModbusDevice& ModbusDevice() const { return *FModbusDevice; }
  // The channel picker's change events: "RTU через TCP" shows for a channel that is not serial.
  void MainChannelChanged(const IDeviceChannel* AChannel);
  void ResChannelChanged(const IDeviceChannel* AChannel);

  QTabWidget* PageControl;
  QLineEdit* IDEdit;
  QLineEdit* DeviceNameEdit;
  QLineEdit* DescrEdit;
  QGroupBox* GroupBox1;
  QCheckBox* RTUOverIPCheckBox;
  QCheckBox* ResRTUOverIPCheckBox;
  QWidget* SelectChannelsPanel;
  QCheckBox* EnablePollBox;
  TBlocksPanel* BlocksBox;
  QComboBox* AllTagsComboBox;
  QCheckBox* Use06CmdBox;
  QCheckBox* Use05CmdBox;
  QCheckBox* WritePollBox;
  QLineEdit* RegsCountEdit;
  QLineEdit* BitsCountEdit;
  QLineEdit* RegsBreakEdit;
  QLineEdit* BitsBreakEdit;
  QCheckBox* IgnoreModbusTCPLengthBox;
  QWidget* MQTTSheet;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return SelectChannelsPanel; }
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* CreateChannelsFrame(bool AReadOnly) override;

 private:
  // One of the four size edits: AMax is the setting's own bound.
  void SizeChanged(QLineEdit& AEdit, int64_t AMax, const char* AMessage, void (TModbusDevice::*ASet)(uint16_t));

  TModbusDevice* FModbusDevice = nullptr;
};

// Registers the editor for dtModbus and dtSPT40Modbus.
void RegisterModbusDeviceForm();

}  // namespace zorvu::gui
