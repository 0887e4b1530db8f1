#pragma once
// TAbakTagForm: the tag editor of the ABAK+: binds a tag to a parameter of the device's
// parameter base by the parameter's tag name, with the scaling and MQTT pages.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QTabWidget;

namespace zorvu {
class TAbakTag;
class TXParam;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* ABAK_NO_PARAM_TEXT = "Указанного параметра нет в базе!";

class TAbakTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TAbakTagForm(QWidget* AOwner);
  ~TAbakTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *TagNameEdit = nullptr, *AbakTagTagEdit = nullptr, *TagDescriptionEdit = nullptr;
  QPushButton* SelectTagButton = nullptr;
  QComboBox* AccessBox = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  TAbakTag& AbakTag() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  // Binds the tag to the typed name and marks the edit when the base lacks it.
  void AbakTagTagEditChange();
  void ShowAccess();
  // "...": one parameter picked in the device's base.
  void SelectTagButtonClick();

  bool FFilling = false;
};

void RegisterAbakTagForm();

}  // namespace zorvu::gui
