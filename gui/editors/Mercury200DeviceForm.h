#pragma once
// TMercury200DeviceForm: the device editor of the single-phase Mercury 200, 203 and 206
// meters: network number and the failure rules.
#include "gui/editors/CatalogueDeviceForm.h"

namespace zorvu {
class TMercury20x;
}

namespace zorvu::gui {

class TMercury200DeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TMercury200DeviceForm(QWidget* AOwner);
  ~TMercury200DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
  TLinkControls Link;

  TMercury20x& Meter() const;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return TabSheet3; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterMercury200DeviceForm();

}  // namespace zorvu::gui
