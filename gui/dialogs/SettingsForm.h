#pragma once
// The program settings dialog: the settings of "settings.xml", the autostart entry, the mode
// of operation (window or service, with the service's start type), starting and stopping the
// service, and a check for updates by hand.
#include <functional>
#include <memory>
#include <string>

#include "gui/dialogs/ModalForm.h"
#include "model/AppStateUnit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QLabel;

namespace zorvu {
class IServiceManager;
class TCheckVersion;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* SETTINGS_CAPTION = "Настройки";
constexpr const char* MODE_ERROR_FORMAT = "Ошибка при смене режима работы: {}";
// The caption of the box that says the autostart entry could not be written.
constexpr const char* AUTOSTART_ERROR_CAPTION = "OPC Server";
constexpr const char* SERVICE_TIMEOUT_FORMAT = "Служба не ответила за {} с";
constexpr const char* SERVICE_NOT_STARTED_FORMAT = "Служба не запустилась (состояние: {})";
// How long a start or stop of the service is waited for, and how often its state is asked.
constexpr int SERVICE_WAIT_LIMIT_MS = 30000;
constexpr int SERVICE_POLL_MS = 50;

// How the dialog reaches the service and the windowed runner's instance mutex. The runner
// fills the mutex calls; tests point the manager at a stand-in bus and shorten the wait.
struct TServiceControl {
  std::function<std::unique_ptr<IServiceManager>()> MakeManager;  // empty: the system bus
  std::string Unit;                                               // empty: the packaged unit
  int WaitLimitMs = SERVICE_WAIT_LIMIT_MS;
  std::function<void()> CloseAppMutex;
  std::function<void()> CreateAppMutex;
};
TServiceControl& ServiceControl();

class TSettingsForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TSettingsForm(QWidget* AParent = nullptr);

  void ShowSettings();
  void ApplySettings();
  void ApplyAppMode();
  // The handlers of the buttons and boxes.
  void Button2Click();
  void Button3Click();
  void EnableLogsBoxClick() { EnableLogControls(); }
  void GUIModeRadioButtonClick();
  void ServiceModeRadioButtonClick();
  void ServiceStartButtonClick() { ServiceButtonClick(true); }
  void ServiceStopButtonClick() { ServiceButtonClick(false); }
  // Starts or stops the service and waits, bounded, for it to get there; false on a failure
  // (already shown).
  bool StartStopService(bool AStart);
  // The last check for updates started from here.
  const std::shared_ptr<TCheckVersion>& LastUpdateCheck() const { return FUpdateCheck; }

 protected:
  void showEvent(class QShowEvent* AEvent) override;

 private:
  void ServiceButtonClick(bool AStart);
  void EnableWindowModeControls(bool AOn);
  void EnableServiceControls(bool AOn);
  void EnableLogControls();
  void ReadAppMode();
  void ReadServiceStartMode();

  TAppMode FAppCurrentMode = amGUI;
  uint32_t FServiceStartMode = 3;
  std::shared_ptr<TCheckVersion> FUpdateCheck;
  QCheckBox *FEnableLogsBox, *FSaveDataBox, *FDisableWriteTagInfoCheckBox, *FSaveMQTTBox, *FSaveMQTTExtendedBox,
      *FSaveOPCDABox, *FSaveOPCUABox, *FAutoStartCheckBox, *FHideAppCheckBox, *FZeroValuesCheckBox,
      *FEnableChannelSwitchBox, *FEnableSwitchDevicePollCheckBox, *FWaitWriteOPCUABox, *FCheckUpdatesBox,
      *FSendErrorsBox;
  QLineEdit *FLogsSizeEdit, *FDiskQuotaEdit, *FUpdatePeriodEdit;
  QRadioButton *FGUIModeRadioButton, *FServiceModeRadioButton;
  QComboBox *FStartModeComboBox, *FWineRootMapComboBox, *FFailActionComboBox;
  QLabel* FWineRootMapLabel;
  QPushButton *FServiceStartButton, *FServiceStopButton;
};

// Shows the dialog modally, registered with the open dialogs while it runs.
void ShowSettingsForm(QWidget* AOwner);

}  // namespace zorvu::gui
