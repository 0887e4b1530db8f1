#pragma once
// TPSchDeviceForm: the one device editor of the sixteen SET-4TM, PSCh-4TM.05 and SEB-1TM
// models; the models differ here only by caption and by the extended-number box, one row
// each of a descriptor table.
#include "gui/editors/MeterDeviceForm.h"

namespace zorvu {
class TSetCounter;
}

namespace zorvu::gui {

// A model of the family as its editor shows it.
struct TPSchModelRow {
  TDeviceType Kind;
  bool ShowExtendedID;
};
// The sixteen models, kinds 25 to 40.
const TPSchModelRow* PSchModelRow(TDeviceType AKind);

class TPSchDeviceForm : public TMeterDeviceForm {
  Q_OBJECT
 public:
  explicit TPSchDeviceForm(QWidget* AOwner);
  ~TPSchDeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
  QLineEdit *UserPasswordEdit = nullptr, *AdminPasswordEdit = nullptr;
  QCheckBox* ExtCheckBox = nullptr;
  QLineEdit* MaxBuffSizeEdit = nullptr;
  QRadioButton* UseDeviceKoefRadioBox = nullptr;

  TSetCounter& Meter() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return ChannelsGroupBox(); }
  QWidget* GetMQTTParent() override { return TabSheet4; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // 0..255 for a short number, 1 and up for an extended one; "Недопустимый сетевой адрес!".
  TEditCheck NetworkNumberRange() const;
  TDeviceType FKind = dtNone;
};

void RegisterPSchDeviceForm();

}  // namespace zorvu::gui
