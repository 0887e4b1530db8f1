#pragma once
// TRT2010DeviceForm: the device editor of the RT-2010 temperature regulator. Unlike the other
// catalogue editors it takes its settings on OK; its numbers are checked while they are
// typed, and a refused one keeps the device's value.
#include "gui/editors/CatalogueDeviceForm.h"

namespace zorvu {
class TRT2010Device;
}

namespace zorvu::gui {

class TRT2010DeviceForm : public TCatalogueDeviceForm {
  Q_OBJECT
 public:
  explicit TRT2010DeviceForm(QWidget* AOwner);
  ~TRT2010DeviceForm() override;

  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *MQTT = nullptr;
  QCheckBox* ReadTagsAfterWriteBox = nullptr;
  TLinkControls Link;

  TRT2010Device& Regulator() const;

 protected:
  void ShowSettings() override;
  bool ApplySettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetChannelsParent() override { return Link.ChannelsGroupBox; }
  QWidget* GetMQTTParent() override { return MQTT; }
  void CreateEditedDevice(TDeviceType AType) override;
};

void RegisterRT2010DeviceForm();

}  // namespace zorvu::gui
