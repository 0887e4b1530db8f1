#pragma once
// TOmniDeviceForm: the Omni flow computer's device editor. The "RTU через TCP" boxes follow the
// channel picker's events; the Modbus ID is refused above 254 while typing and on OK.
#include "gui/editors/EditorForms.h"
#include "gui/editors/EditorRows.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace zorvu {
class IDeviceChannel;
class TOmniDevice;
}  // namespace zorvu

namespace zorvu::gui {

constexpr int64_t OMNI_MAX_ID = 254;

class TOmniDeviceForm : public TDeviceForm, public TRTULinkControls {
  Q_OBJECT
 public:
  explicit TOmniDeviceForm(QWidget* AOwner);
  ~TOmniDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *IDEdit = nullptr, *DescrEdit = nullptr;
  QCheckBox *EnableBlockCheckBox = nullptr, *ModiconCheckBox = nullptr, *WritePollBox = nullptr;

  TOmniDevice& OmniDevice() const;

 protected:
  void ShowSettings() override;
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return SelectChannelsPanel; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;
  QWidget* CreateChannelsFrame(bool AReadOnly) override;

 private:
  bool TakeID();

  bool FFilling = false;
};

void RegisterOmniDeviceForm();

}  // namespace zorvu::gui
