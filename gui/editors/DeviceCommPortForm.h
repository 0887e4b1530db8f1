#pragma once
// "COM порт": a device's own serial-line settings for one of its channel slots, on a working
// copy that reaches the device only when the dialog ends with OK. Port name, byte size and
// line modes pass through unchanged.
#include <memory>

#include "gui/dialogs/ModalForm.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zorvu {
class TComPortSettings;
class TDevice;
}  // namespace zorvu

namespace zorvu::gui {

class TDeviceCommPortForm : public TModalForm {
  Q_OBJECT
 public:
  TDeviceCommPortForm(QWidget* AOwner, TDevice& ADevice, int ASlot);
  ~TDeviceCommPortForm() override;

  // The whole exchange, registered with the dialog registry; true when it ended with OK.
  static bool Execute(QWidget* AOwner, TDevice& ADevice, int ASlot);
  const TComPortSettings& Settings() const { return *FSettings; }

  QComboBox* SpeedBox;
  QComboBox* ParityBox;
  QComboBox* StopBitsBox;
  QLineEdit* TimeoutEdit;
  QLineEdit* IntervalEdit;
  QCheckBox* UseChannelCheckBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void UseChannelChanged();
  // OK: the controls into the working copy.
  void OkButtonClick();
  // The dialog ended with OK: the flag and the working copy into the device.
  void ApplyToDevice();

  TDevice& FDevice;
  int FSlot;
  std::unique_ptr<TComPortSettings> FSettings;
};

}  // namespace zorvu::gui
