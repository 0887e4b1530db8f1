#pragma once
// TSimulationDeviceForm: the device editor of the simulation device: name, description and the
// MQTT frame; the device has no channel, so no picker.
#include "gui/editors/EditorForms.h"

class QTabWidget;

namespace zorvu::gui {

constexpr const char* SIMULATION_DEVICE_CAPTION = "Симуляция";

class TSimulationDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TSimulationDeviceForm(QWidget* AOwner);
  ~TSimulationDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *DeviceSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *DescrEdit = nullptr;

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  bool FFilling = false;
};

void RegisterSimulationDeviceForm();

}  // namespace zorvu::gui
