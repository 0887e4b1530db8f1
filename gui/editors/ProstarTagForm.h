#pragma once
// TProstarTagForm: the tag editor of the Prostar PR6100, binding a tag to one parameter of the
// inverter's catalogue. Opening a tag writes nothing into it; a new tag takes the parameter
// first shown.
#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu {
class TProstarPR6100;
class TProstarTag;
struct TProstarParam;
}  // namespace zorvu

namespace zorvu::gui {

class TProstarTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TProstarTagForm(QWidget* AOwner);
  ~TProstarTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *ScaleSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit* TagNameEdit = nullptr;
  QComboBox *GroupsBox = nullptr, *ParamsBox = nullptr, *AccessBox = nullptr;
  QPlainTextEdit* DescrMemo = nullptr;
  QLineEdit *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  TProstarTag& ProstarTag() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  QWidget* GetScaleParent() override { return ScaleSheet; }
  void CreateEditedTag() override;

 private:
  const TProstarPR6100* Catalogue() const;
  // Fills the parameter list with the group's lines; none selected.
  void FillParams(const QString& AGroup);
  const TProstarParam* ShownParam() const;
  void GroupsBoxChange();
  void ParamsBoxChange();
  // The access list and the period edits for the parameter shown.
  void ShowAccess(const TProstarParam* AParam);
  void UpdatePeriodEdits();

  bool FFilling = false;
};

void RegisterProstarTagForm();

}  // namespace zorvu::gui
