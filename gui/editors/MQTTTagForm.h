#pragma once
// The tag editor of the MQTT device: name, description, data type, access, the OPC update
// flag and an optional default value; the per-tag MQTT frame on its "MQTT" page.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QTabWidget;

namespace zorvu {
class TDefaultValueTag;
}

namespace zorvu::gui {

class TMQTTTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TMQTTTagForm(QWidget* AOwner);

  // Data type list: position -> the tag's type code; the position of a code ("String" for
  // any code not in the list).
  static uint16_t DataTypeCode(int APosition);
  static int DataTypePosition(uint16_t ACode);

  QTabWidget* PageControl;
  QWidget* SettingsSheet;
  QWidget* MQTTSheet;
  QLineEdit* TagNameEdit;
  QLineEdit* TagDescriptionEdit;
  QLabel* DataFormatLabel;
  QComboBox* DataFormatBox;
  QCheckBox* OPCUpdateCheckBox;
  QLabel* AccessLabel;
  QComboBox* AccessComboBox;
  QGroupBox* DefaultValueGroupBox;
  QCheckBox* EnableDefaultValueBox;
  QLabel* DefaultValueLabel;
  QLineEdit* DefaultValueEdit;
  QComboBox* DefaultValueBox;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  void CreateEditedTag() override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }

 private:
  TDefaultValueTag& EditedTag() const;
  void ConnectControls();
  void DataTypeChanged();
  void AccessChanged();
  void DefaultValueRefresh();
  // Marks a default the tag's type cannot take.
  void CheckDefaultValue();
  void RefillMQTTFrame();

  // Filling the controls: the handlers do nothing meanwhile (also when a step fails).
  bool FFilling = false;
};

}  // namespace zorvu::gui
