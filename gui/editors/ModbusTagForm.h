#pragma once
// The editor of a Modbus tag: data type, space, read and write address (decimal or HEX,
// register.bit for a Boolean in a register space) tied or split by a lock, register count,
// byte order by register count, significant bits, access and options; the scaling and MQTT
// frames on their own pages. Every change goes into the private tag at once.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QTabWidget;
class QToolButton;

namespace zorvu {
class TModbusRegister;
}

namespace zorvu::gui {

// The data-type items in list order.
enum TModbusTagType : int {
  mttBool, mttUInt16, mttInt16, mttUInt32, mttInt32, mttUInt64, mttInt64, mttFloat, mttDouble, mttDateTime,
  mttUnixTime, mttStringASCII, mttStringUnicode
};

class TModbusTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TModbusTagForm(QWidget* AOwner);
  ~TModbusTagForm() override;

  TModbusRegister& ModbusTag() const { return *FRegister; }
  // The lock: a click splits tied addresses or ties split ones.
  void LockButtonClick();

  QTabWidget* PageControl;
  QWidget* SettingsSheet;
  QWidget* ScaleSheet;
  QWidget* MQTTSheet;
  QLineEdit* TagNameEdit;
  QLineEdit* TagDescriptionEdit;
  QComboBox* TagDataTypeBox;
  QComboBox* TagSpaceBox;
  QLineEdit* TagAddressEdit;
  QLineEdit* WriteAddrEdit;
  // Checked while the addresses are split (the open lock).
  QToolButton* LockButton;
  QCheckBox* HexAddCheckBox;
  QLineEdit* TagDataSizeEdit;
  QComboBox* TagDataFormatBox;
  QCheckBox* EnableBitsBox;
  QComboBox* BitsFromBox;
  QComboBox* BitsToBox;
  QComboBox* AccessComboBox;
  QCheckBox* OPCUpdateCheckBox;
  QCheckBox* PollOnceCheckBox;

 protected:
  void ShowSettings() override;
  // The base's rules, then the registers of the value end inside the address space.
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  TModbusTagType TypeItem() const;
  bool IsString() const;
  void DataTypeChanged();
  void SpaceChanged();
  void AddressChanged(bool AWrite);
  void SizeChanged();
  void BitsChanged();
  void BitsFromChanged();
  void HexChanged();
  // Refills, with handlers kept out: size edit, bit controls, byte orders, spaces, addresses.
  void RefreshSize();
  void RefreshBits();
  void RefreshFormats();
  void RefreshSpaces();
  void RefreshAddresses();
  void RefreshLock();
  // The MQTT frame follows the tag's type and access.
  void RefreshMQTT();

  TModbusRegister* FRegister = nullptr;
  // Set while the form fills its controls: the change handlers write nothing back.
  bool FFilling = false;
};

// Registers the editor for dtModbus and dtSPT40Modbus.
void RegisterModbusTagForm();

}  // namespace zorvu::gui
