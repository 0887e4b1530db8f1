#pragma once
// TOmniTagForm: the Omni tag editor. The typed address decides the tag's type, register space,
// byte order and size through the address map (OmniAddressMap.h); the type list and the size
// edit open only for the free registers.
#include "gui/editors/EditorForms.h"
#include "gui/editors/EditorRows.h"

class QComboBox;
class QTabWidget;

namespace zorvu {
class TOmniTag;
}

namespace zorvu::gui {

class TOmniTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TOmniTagForm(QWidget* AOwner);
  ~TOmniTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *TagNameEdit = nullptr, *TagAddressEdit = nullptr, *TagDataSizeEdit = nullptr,
            *TagDescriptionEdit = nullptr;
  QComboBox *TagDataTypeBox = nullptr, *AccessBox = nullptr;
  QLineEdit *TagPeriodEdit = nullptr, *ResTagPeriodEdit = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  TOmniTag& OmniTag() const;

 protected:
  void ShowSettings() override;
  // The base's rules, then the loader's: a string of 1 register at least, inside the address space.
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  bool Modicon() const;
  void AddressChanged();
  void DisplayRule();
  void SizeRule();
  void ShowTypeItem(uint16_t AType);

  TTagPollRows FPoll;
  // Set while ShowSettings fills the controls: the address, type and size handlers wait.
  bool FLoading = false;
};

void RegisterOmniTagForm();

}  // namespace zorvu::gui
