#pragma once
// TUpiTagForm: the SEM-3 tag editor of an instantaneous value: one of the summator's 23
// parameters or a parameter typed by number, of one device behind the summator.
#include "gui/editors/UPITagFormBase.h"

namespace zorvu::gui {

constexpr const char* UPI_PARAM_NUMBER_TEXT = "Номер параметра не может быть менее 1 или более %U";
constexpr const char* UPI_DEVICE_NUMBER_TEXT = "Номер устройства не может быть более %U";
constexpr unsigned UPI_MAX_PARAM_NUMBER = 64;
// The last item: a parameter given by its number.
constexpr int UPI_OTHER_PARAM_INDEX = 23;

class TUpiTagForm : public TUPITagFormBase {
  Q_OBJECT
 public:
  explicit TUpiTagForm(QWidget* AOwner);
  ~TUpiTagForm() override;

  QComboBox* ParamsBox = nullptr;
  QLineEdit *ParamNumEdit = nullptr, *DeviceNumEdit = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;

 private:
  void ParamsBoxChange();
  void ParamNumEditChange();
  void DeviceNumEditChange();
};

}  // namespace zorvu::gui
