#pragma once
// The scaling and limits of the editor's tag, on two pages. It edits the tag directly and
// follows the tag's data type through the tag's data-type event, held for the frame's life.
#include <memory>

#include "gui/editors/EmbeddedForm.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace zorvu {
class TTag;
}

namespace zorvu::gui {

class TTagTypeSubscription;

class TScaleForm : public TEmbeddedForm {
  Q_OBJECT
 public:
  // AParent null: a free-standing form.
  TScaleForm(QWidget* AParent, TTag& ATag, bool AReadOnly = false);
  ~TScaleForm() override;

  // Every control from the tag; runs whenever the frame is shown, and editors call it again
  // after they change the tag's parameter or type.
  void ShowSettings();
  TTag& Tag() const { return FTag; }
  bool ReadOnly() const { return FReadOnly; }

  QTabWidget* PageControl;
  QWidget* ScaleTabSheet;
  QCheckBox* EnableScaleBox;
  QGroupBox* RawGroupBox;
  QLineEdit* MinRawEdit;
  QLineEdit* MaxRawEdit;
  QGroupBox* EuGroupBox;
  QLineEdit* MinEuEdit;
  QLineEdit* MaxEuEdit;
  QCheckBox* InverseCheckBox;
  QWidget* LimitTabSheet;
  QCheckBox* BoundsCheckBox;
  QGroupBox* MethodGroupBox;
  QRadioButton* BoundsValueRadio;
  QRadioButton* LastValueRadio;
  QGroupBox* LimitGroupBox;
  QRadioButton* ScaleSourceRadio;
  QRadioButton* ManualSourceRadio;
  QLineEdit* MinLimitEdit;
  QLineEdit* MaxLimitEdit;
  QLineEdit* LimitTimeEdit;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void CreateControls();
  void ConnectControls();
  void ScaleControls(bool AEnabled);
  void LimitControls(bool AEnabled);
  void ShowScalePage();
  void ShowLimitPage();
  void SetReadOnly(bool AReadOnly);
  void DataTypeChanged();
  // A range or limit edit: the number into the tag, or the edit marked and the old value kept.
  bool TakeFloat(QLineEdit& AEdit, double& AValue);
  void RangeEdited(QLineEdit& AEdit);
  void LimitEdited(QLineEdit& AEdit);
  void LimitTimeEdited();

  TTag& FTag;
  bool FReadOnly = false;
  bool FFilling = false;
  std::unique_ptr<TTagTypeSubscription> FTypeHook;
};

}  // namespace zorvu::gui
