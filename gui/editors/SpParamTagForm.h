#pragma once
// TSpParamTagForm: the tag editor of the SPbus flow computers. The pickers come from the model's
// catalogue through the device's lookups; each list line carries its parameter number and element
// index, never a row of the catalogue.
#include "gui/editors/EditorForms.h"
#include "gui/editors/EditorRows.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace zorvu {
class TSpBusDevice;
class TSpBusParamTag;
}  // namespace zorvu

namespace zorvu::gui {

class TSpParamTagForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TSpParamTagForm(QWidget* AOwner);
  ~TSpParamTagForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *SettingsSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit* TagNameEdit = nullptr;
  QComboBox *SpChannelTypeBox = nullptr, *SpChNumBox = nullptr, *SpParamBox = nullptr, *IndexBox = nullptr;
  QLabel* SpChNumLabel = nullptr;
  QPlainTextEdit* DescrMemo = nullptr;
  QLineEdit *PeriodEdit = nullptr, *ResPeriodEdit = nullptr;
  QCheckBox *OPCUpdateCheckBox = nullptr, *PollOnceCheckBox = nullptr;

  TSpBusParamTag& ParamTag() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedTag() override;

 private:
  const TSpBusDevice* Catalogue() const;
  void FillChannelNumbers(int AKind);
  void FillParams(int AKind);
  void FillElements();
  // The parameter number of the selected parameter line; -1 with none.
  int32_t SelectedParam() const;
  // The element index of the selected element line; -1 with none.
  int32_t SelectedIndex() const;
  void ApplyCatalogueRow();
  void ChannelTypeChanged();
  void ParamChanged();
  void ElementChanged();

  TTagPollRows FPoll;
  bool FFilling = false;
};

void RegisterSpParamTagForm();

}  // namespace zorvu::gui
