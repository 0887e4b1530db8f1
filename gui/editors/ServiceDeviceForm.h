#pragma once
// TServiceDeviceForm: the device editor of the service-control device: name, the service (picked
// from the host's services, read each time the form is shown, or typed), the period and the
// description. No channel.
#include <memory>

#include "gui/editors/EditorForms.h"
#include "gui/editors/ServiceLister.h"

class QComboBox;
class QTabWidget;

namespace zorvu {
class TServiceDevice;
}

namespace zorvu::gui {

constexpr const char* SERVICE_DEVICE_CAPTION = "Управление службой systemd";
constexpr const char* SERVICE_LIST_LOG_LINE = "Получение списка системных служб";
constexpr const char* INVALID_SERVICE_NAME_TEXT = "Недопустимое имя службы";

class TServiceDeviceForm : public TDeviceForm {
  Q_OBJECT
 public:
  explicit TServiceDeviceForm(QWidget* AOwner);
  ~TServiceDeviceForm() override;

  QTabWidget* PageControl = nullptr;
  QWidget *DeviceSheet = nullptr, *MQTTSheet = nullptr;
  QLineEdit *DeviceNameEdit = nullptr, *PeriodEdit = nullptr, *DescrEdit = nullptr;
  QComboBox* ServiceEdit = nullptr;

  TServiceDevice& ServiceDevice() const;
  // Where the list comes from (the system's by default).
  void SetServiceLister(std::unique_ptr<IServiceLister> ALister) { FLister = std::move(ALister); }
  // Logs the line, then replaces the list with the host's services; a failure logs the
  // manager's text and leaves the list as it was. The typed text stays.
  void ReadServiceList();

 protected:
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  QWidget* GetMQTTParent() override { return MQTTSheet; }
  void CreateEditedDevice(TDeviceType AType) override;

 private:
  void ServiceChanged(const QString& AText);
  std::unique_ptr<IServiceLister> FLister;
  bool FFilling = false;
};

void RegisterServiceDeviceForm();

}  // namespace zorvu::gui
