#pragma once
// TVSEDeviceForm: the device editor of the VSE heat meter: name, serial number, description and
// the poll settings, which the meter keeps in its read block 0 (taken again at each change).
#include <QtWidgets/QGroupBox>

#include "gui/editors/EditorForms.h"
#include "gui/editors/FirstBlockFields.h"

class QTabWidget;

namespace zorvu {
class TBlock;
class TVSEDevice;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* VSE_DEVICE_CAPTION = "Настройка ВСЭ И(БИ)-485";

class TVSEDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TVSEDeviceForm(QWidget* AOwner);
  ~TVSEDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  QGroupBox* ChannelsGroupBox = nullptr;
  // The block 0 controls (EnableBlockCheckBox, PeriodEdit ...).
  TFirstBlockFields Block0{false};

  TVSEDevice& VSEDevice() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  // Read block 0 of the edited device as it is now; none when the device has no block.
  TBlock* FirstBlock() const;
  bool FFilling = false;
};

void RegisterVSEDeviceForm();

}  // namespace zorvu::gui
