#pragma once
// TUPITagFormBase: what the SEM-3's two tag editors share: the settings page with name,
// description, the two periods and the OPC switch, the MQTT page, and OK, which fixes the
// tag's value kind and makes it a read-only Float. Each editor adds its own rows between the
// name and the description.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/meters2/upi/UpiPlanner.h"
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu::gui {

class TUPITagFormBase : public TTagForm {
  Q_OBJECT
 public:
  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit* TagNameEdit = nullptr;
  QPlainTextEdit* DescrMemo = nullptr;
  QLineEdit *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QCheckBox* OPCUpdateCheckBox = nullptr;

  TUPITag& UPITag() const { return static_cast<TUPITag&>(*FTag); }

 protected:
  TUPITagFormBase(QWidget* AOwner, TUPITag::TValueType AKind);
  // A drop-down list with its named label in a new row of the settings page.
  QComboBox* AddListRow(const char* AName, const char* ALabelName, const char* ALabel);
  // The shared rows after the editor's own; the constructor of each editor calls it last.
  void AddCommonRows();
  // Name, description, periods and OPC switch from the tag (the caller detaches handlers).
  void ShowCommonSettings();
  void SetReadOnly(bool AReadOnly) override;
  bool ApplySettings() override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedTag() override;

  QFormLayout* FSettingsLayout = nullptr;
  bool FFilling = false;

 private:
  TUPITag::TValueType FKind;
};

// The whole number a field shows, read in 64 bits; nothing for a text that is no integer (letters,
// an empty text), with the conversion's message in AError.
std::optional<int64_t> EditNumber(const QLineEdit& AEdit, std::string& AError);

}  // namespace zorvu::gui
