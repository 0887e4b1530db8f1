#pragma once
// TPR100DeviceForm: the device editor of the Prostar PR6100 (a Modbus device whose blocks the
// driver builds, one per tag, with the device-wide try count and wait).
#include "gui/editors/EditorForms.h"
#include "gui/editors/EditorRows.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace zorvu {
class TProstarPR6100;
}

namespace zorvu::gui {

class TPR100DeviceForm : public TDeviceForm, public TRTULinkControls {
  Q_OBJECT
 public:
  explicit TPR100DeviceForm(QWidget* AOwner);
  ~TPR100DeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  QCheckBox* EnableBlockCheckBox = nullptr;

  TProstarPR6100& PR6100() const;
  // "RTU через TCP" of a channel slot is shown only for a set channel that is not serial.
  void UpdateRTUBoxes();

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return SelectChannelsPanel; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* CreateChannelsFrame(bool AReadOnly) override;

 private:
  bool FFilling = false;
};

void RegisterPR100DeviceForm();

}  // namespace zorvu::gui
