/*
 * Edits the program's global TAppSettings across four tabs, and switches between windowed and
 * system-service mode, including starting and stopping the service. Each showEvent reloads every
 * control from the settings and the system. "Применить" writes the settings, applies the mode and
 * reloads, so any field that was not taken shows its stored value again. Service work goes through
 * an IServiceManager and a unit name from the runtime's TServiceControl, falling back to the
 * system manager and SERVICE_UNIT_FILE. A start or stop polls the unit in a nested event loop
 * until it succeeds, fails or reaches the wait limit.
 */
#include "gui/dialogs/SettingsForm.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "foundation/CheckVersion.h"
#include "foundation/Logs.h"
#include "foundation/OSInfo.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"
#include "model/OPCServiceUnit.h"
#include "platform/ServiceManager.h"

namespace zorvu::gui {

// The runtime's TServiceControl supplies the manager factory, unit name, instance-mutex hooks and
// wait limit used below.
TServiceControl& ServiceControl() { return Runtime().Service<TServiceControl>(); }

namespace {

// Returns the same pointer, so a widget can be created and named in a single expression.
template <class T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(Q(AName));
  return AWidget;
}

// Without a hint, no tooltip is set.
QCheckBox* Box(const char* AName, const char* AText, const char* AHint = nullptr) {
  QCheckBox* box = Named(new QCheckBox(Q(AText)), AName);
  if (AHint) box->setToolTip(Q(AHint));
  return box;
}

// A whole number in the field, or nothing: such text leaves its setting as it was.
std::optional<int64_t> EditNumber(const QLineEdit& AEdit) {
  // Surrounding spaces are allowed. Empty text, non-digits or a value outside qlonglong fail the
  // parse. Example: " 15 " gives 15, while "15МБ" gives nothing.
  bool ok = false;
  const qlonglong value = AEdit.text().trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// The program's error box: captioned with the program's title, whatever window is in front.
void ShowError(const std::string& AText) { ShowErrorBox(APPLICATION_TITLE, AText); }

// The service manager and the unit the dialog works on.
std::unique_ptr<IServiceManager> MakeManager() {
  TServiceControl& control = ServiceControl();
  // An empty MakeManager hook falls back to the system service manager.
  return control.MakeManager ? control.MakeManager() : MakeSystemServiceManager();
}

std::string ServiceUnit() {
  const std::string& unit = ServiceControl().Unit;
  // An empty Unit means SERVICE_UNIT_FILE.
  return unit.empty() ? std::string(SERVICE_UNIT_FILE) : unit;
}

// Lets the window paint and the timers run for a while, without the user's input.
void Pause(int AMilliseconds) {
  // The timer quits the nested loop. Clicks and keys during the wait are held back, not handled,
  // so they cannot re-enter the dialog.
  QEventLoop loop;
  QTimer::singleShot(AMilliseconds, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// Only the controls are built here. Their values are loaded in showEvent, each time the dialog
// appears. Widgets created without a parent are re-parented by the layouts they join.
TSettingsForm::TSettingsForm(QWidget* AParent) : TModalForm(AParent) {
  setObjectName(Q("SettingsForm"));
  setWindowTitle(Q(SETTINGS_CAPTION));
  setMinimumWidth(620);
  auto* pages = Named(new QTabWidget(this), "PageControl1");

  // Logs.
  auto* logsPage = Named(new QWidget, "LogsTabSheet");
  auto* logsGroup = new QGroupBox(Q(" Протокол "), logsPage);
  auto* logs = new QFormLayout(logsGroup);
  FEnableLogsBox = Box("EnableLogsBox", "Включить протоколирование");
  FLogsSizeEdit = Named(new QLineEdit, "LogsSizeEdit");
  FDiskQuotaEdit = Named(new QLineEdit, "DiskQuotaEdit");
  FSaveDataBox = Box("SaveDataBox", "Сохранять в протокол обмен с устройствами");
  FDisableWriteTagInfoCheckBox =
      Box("DisableWriteTagInfoCheckBox", "Исключить из протокола информацию о записи в теги");
  FSaveMQTTBox = Box("SaveMQTTBox", "Сохранять в протокол логи MQTT");
  FSaveMQTTExtendedBox = Box("SaveMQTTExtendedBox", "Расширенные логи MQTT");
  FSaveOPCDABox = Box("SaveOPCDABox", "Сохранять в протокол логи подключений к OPCDA серверам");
  FSaveOPCUABox = Box("SaveOPCUABox", "Сохранять в протокол логи OPCUA");
  logs->addRow(FEnableLogsBox);
  logs->addRow(Q("Максимальный размер файла (МБ)    "), FLogsSizeEdit);
  logs->addRow(Q("Квота дискового пространства (МБ)"), FDiskQuotaEdit);
  for (QCheckBox* box :
       {FSaveDataBox, FDisableWriteTagInfoCheckBox, FSaveMQTTBox, FSaveMQTTExtendedBox, FSaveOPCDABox, FSaveOPCUABox})
    logs->addRow(box);
  (new QVBoxLayout(logsPage))->addWidget(logsGroup);
  pages->addTab(logsPage, Q("Логи"));

  // The program: behaviour and mode.
  auto* programPage = Named(new QWidget, "ProgramTabSheet");
  auto* behaviour = new QGroupBox(Q(" Поведение программы "), programPage);
  auto* behaviourLayout = new QFormLayout(behaviour);
  FGUIModeRadioButton = Named(new QRadioButton(Q("Оконное приложение")), "GUIModeRadioButton");
  FAutoStartCheckBox = Box("AutoStartCheckBox", "Запускать приложение при входе в систему");
  FHideAppCheckBox = Box("HideAppCheckBox", "Скрывать приложение в трей после запуска");
  FUpdatePeriodEdit = Named(new QLineEdit, "UpdatePeriodEdit");
  FUpdatePeriodEdit->setToolTip(Q("Период в мс с которым обновляются значение и состояния тегов в интерфейсе "
                                  "программы, при запущенном опросе устройств"));
  behaviourLayout->addRow(FAutoStartCheckBox);
  behaviourLayout->addRow(FHideAppCheckBox);
  behaviourLayout->addRow(Q("Период обновления тегов на экране (мс)"), FUpdatePeriodEdit);
  FWineRootMapLabel = Named(new QLabel(Q("Символ диска для root (/) в Wine")), "WineRootMapLabel");
  FWineRootMapComboBox = Named(new QComboBox, "WineRootMapComboBox");
  // The combo box holds 26 entries, the letters A to Z.
  for (char letter = 'A'; letter <= 'Z'; ++letter) FWineRootMapComboBox->addItem(QString(QChar(letter)));
  behaviourLayout->addRow(FWineRootMapLabel, FWineRootMapComboBox);
  auto* modes = new QGroupBox(Q(" Режимы работы "), programPage);
  auto* modesLayout = new QFormLayout(modes);
  FServiceModeRadioButton = Named(new QRadioButton(Q("Системная служба")), "ServiceModeRadioButton");
  FStartModeComboBox = Named(new QComboBox, "StartModeComboBox");
  FStartModeComboBox->addItems({Q("Автоматически"), Q("Вручную")});
  FServiceStartButton = Named(new QPushButton(Q("Старт")), "ServiceStartButton");
  FServiceStopButton = Named(new QPushButton(Q("Стоп")), "ServiceStopButton");
  auto* serviceButtons = new QHBoxLayout;
  serviceButtons->addWidget(FServiceStartButton);
  serviceButtons->addWidget(FServiceStopButton);
  modesLayout->addRow(FGUIModeRadioButton);
  modesLayout->addRow(FServiceModeRadioButton);
  modesLayout->addRow(Q("Запуск"), FStartModeComboBox);
  modesLayout->addRow(serviceButtons);
  auto* programLayout = new QVBoxLayout(programPage);
  programLayout->addWidget(behaviour);
  programLayout->addWidget(modes);
  pages->addTab(programPage, Q("Настройки программы"));

  // Devices.
  auto* devicesPage = Named(new QWidget, "DevicesTabSheet");
  auto* values = new QGroupBox(Q(" Значения тегов"), devicesPage);
  auto* valuesLayout = new QFormLayout(values);
  FFailActionComboBox = Named(new QComboBox, "FailActionComboBox");
  FFailActionComboBox->addItems(
      {Q("Оставить последнее достоверное"), Q("Обнулить значения"), Q("Выставить пустые значения")});
  FZeroValuesCheckBox = Box("ZeroValuesCheckBox", "Обнулять теги при запуске опроса");
  FEnableChannelSwitchBox =
      Box("EnableChannelSwitchBox", "Разрешить переключение каналов",
          "Разрешаеть переключение каналов с помощью контекстного меню при подключенном OPC клиенте");
  FEnableSwitchDevicePollCheckBox =
      Box("EnableSwitchDevicePollCheckBox", "Разрешить включение/выключение опроса устройств",
          "Разрешает переключать опрос устройств с помощью контекстного меню при подключенном OPC клиенте");
  FWaitWriteOPCUABox = Box("WaitWriteOPCUABox", "Ожидать завершения процедуры записи по OPC UA команде");
  valuesLayout->addRow(Q("Значения тегов при отказе"), FFailActionComboBox);
  for (QCheckBox* box : {FZeroValuesCheckBox, FEnableChannelSwitchBox, FEnableSwitchDevicePollCheckBox, FWaitWriteOPCUABox})
    valuesLayout->addRow(box);
  (new QVBoxLayout(devicesPage))->addWidget(values);
  pages->addTab(devicesPage, Q("Работа с устройствами"));

  // Updates.
  auto* updatePage = Named(new QWidget, "UpdateTabSheet");
  auto* update = new QGroupBox(Q(" Обновление программы  и ошибки"), updatePage);
  auto* updateLayout = new QVBoxLayout(update);
  FCheckUpdatesBox = Box("CheckUpdatesBox", "При запуске программы проверять обновления");
  auto* checkButton = Named(new QPushButton(Q("Проверить обновления")), "Button3");
  FSendErrorsBox = Box("SendErrorsBox", "Отправлять отчет об ошибках разработчику");
  updateLayout->addWidget(FCheckUpdatesBox);
  updateLayout->addWidget(checkButton);
  updateLayout->addWidget(FSendErrorsBox);
  (new QVBoxLayout(updatePage))->addWidget(update);
  pages->addTab(updatePage, Q("Обновление"));

  auto* applyButton = Named(new QPushButton(Q("Применить")), "Button2");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(applyButton);
  layout->addLayout(bottom);

  // Handlers hang on clicked, which setChecked does not emit. This is why ReadAppMode calls the
  // radio handlers itself after setting the buttons.
  connect(applyButton, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(checkButton, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(FEnableLogsBox, &QCheckBox::clicked, this, [this] { EnableLogsBoxClick(); });
  connect(FGUIModeRadioButton, &QRadioButton::clicked, this, [this] { GUIModeRadioButtonClick(); });
  connect(FServiceModeRadioButton, &QRadioButton::clicked, this, [this] { ServiceModeRadioButtonClick(); });
  connect(FServiceStartButton, &QPushButton::clicked, this, [this] { ServiceStartButtonClick(); });
  connect(FServiceStopButton, &QPushButton::clicked, this, [this] { ServiceStopButtonClick(); });
}

void TSettingsForm::showEvent(QShowEvent* AEvent) {
  // The error-report box is hidden on every show, and ApplySettings always stores false for that
  // setting.
  FSendErrorsBox->hide();
  // Values are loaded before the base showEvent, so the dialog first appears already filled.
  ShowSettings();
  TModalForm::showEvent(AEvent);
}

void TSettingsForm::ShowSettings() {
  TAppSettings& settings = AppSettings();
  FEnableLogsBox->setChecked(settings.EnableLogs);
  FLogsSizeEdit->setText(QString::number(settings.MaxLogSize.load()));
  FDiskQuotaEdit->setText(QString::number(settings.DiskQuota.load()));
  FSaveDataBox->setChecked(settings.SavePoll);
  FDisableWriteTagInfoCheckBox->setChecked(settings.DisableWriteInfo);
  FSaveMQTTBox->setChecked(settings.SaveMqtt);
  FSaveMQTTExtendedBox->setChecked(settings.ExtendMqtt);
  FSaveOPCDABox->setChecked(settings.SaveOpcDa);
  FSaveOPCUABox->setChecked(settings.SaveOpcUa);
  FHideAppCheckBox->setChecked(settings.HideApp);
  FUpdatePeriodEdit->setText(QString::number(settings.UpdatePeriod.load()));
  // The stored FailAction is used directly as the combo index, in the order of the three items
  // added in the constructor.
  FFailActionComboBox->setCurrentIndex(settings.FailAction.load());
  FZeroValuesCheckBox->setChecked(settings.ZeroValues);
  FEnableChannelSwitchBox->setChecked(settings.EnableChannelSwitch);
  FEnableSwitchDevicePollCheckBox->setChecked(settings.EnableSwitchDevicePoll);
  FWaitWriteOPCUABox->setChecked(settings.WaitOpcUaWrite);
  FCheckUpdatesBox->setChecked(settings.CheckUpdate);
  // Autostart state is read from the system under the name "ZORVU", not from the settings.
  FAutoStartCheckBox->setChecked(IsAutostartEnabled("ZORVU"));
  // The drive letter of "/" means something only under Wine, which this build never runs in.
  FWineRootMapLabel->setVisible(IsRunningUnderWine());
  FWineRootMapComboBox->setVisible(IsRunningUnderWine());
  // Mode controls and log controls take their enabled states from the values just loaded.
  ReadAppMode();
  EnableLogControls();
}

void TSettingsForm::ReadAppMode() {
  // setChecked emits no clicked, so the matching handler is called directly to enable and disable
  // the right controls.
  FAppCurrentMode = GetAppMode();
  if (FAppCurrentMode == amService) {
    FServiceModeRadioButton->setChecked(true);
    ServiceModeRadioButtonClick();
  } else {
    FGUIModeRadioButton->setChecked(true);
    GUIModeRadioButtonClick();
  }
}

// The two handlers mirror each other: the checked mode's controls are enabled and the other mode's
// are disabled.
void TSettingsForm::GUIModeRadioButtonClick() {
  EnableWindowModeControls(FGUIModeRadioButton->isChecked());
  EnableServiceControls(!FGUIModeRadioButton->isChecked());
}

void TSettingsForm::ServiceModeRadioButtonClick() {
  EnableServiceControls(FServiceModeRadioButton->isChecked());
  EnableWindowModeControls(!FServiceModeRadioButton->isChecked());
}

void TSettingsForm::EnableWindowModeControls(bool AOn) {
  FAutoStartCheckBox->setEnabled(AOn);
  FHideAppCheckBox->setEnabled(AOn);
  FUpdatePeriodEdit->setEnabled(AOn);
  // Leaving window mode clears autostart, so the next Apply switches autostart off through
  // SetAutostart.
  if (!AOn) FAutoStartCheckBox->setChecked(false);
}

void TSettingsForm::EnableLogControls() {
  const bool on = FEnableLogsBox->isChecked();
  // Every log sub-control follows the master box. This runs on each click of the box and after
  // each load.
  for (QWidget* control : std::initializer_list<QWidget*>{FSaveDataBox, FLogsSizeEdit, FDiskQuotaEdit,
                                                         FDisableWriteTagInfoCheckBox, FSaveMQTTBox,
                                                         FSaveMQTTExtendedBox, FSaveOPCDABox, FSaveOPCUABox})
    control->setEnabled(on);
}

// A new manager is made on each call. SERVICE_DEMAND_START maps to index 1 ("Вручную"), and any
// other start type to 0 ("Автоматически").
void TSettingsForm::ReadServiceStartMode() {
  std::unique_ptr<IServiceManager> manager = MakeManager();
  FServiceStartMode = ServiceStartType(*manager, ServiceUnit());
  FStartModeComboBox->setCurrentIndex(FServiceStartMode == SERVICE_DEMAND_START ? 1 : 0);
}

void TSettingsForm::EnableServiceControls(bool AOn) {
  // Under Wine the whole service group, including the service radio button, is disabled, and no
  // service manager is queried.
  if (IsRunningUnderWine()) {
    for (QWidget* control : std::initializer_list<QWidget*>{FServiceModeRadioButton, FStartModeComboBox,
                                                           FServiceStartButton, FServiceStopButton})
      control->setEnabled(false);
    return;
  }
  // The start type is re-read on every call, even when disabling, so the combo box shows the
  // installed unit's setting.
  ReadServiceStartMode();
  FStartModeComboBox->setEnabled(AOn);
  // Start and Stop need service mode both selected and already applied. Choosing the radio button
  // without Apply leaves both buttons disabled. Otherwise the running state decides which of the
  // two is enabled.
  if (!AOn || FAppCurrentMode != amService) {
    FServiceStartButton->setEnabled(false);
    FServiceStopButton->setEnabled(false);
    return;
  }
  const bool running = IsServiceInstanceRunning();
  FServiceStartButton->setEnabled(!running);
  FServiceStopButton->setEnabled(running);
}

// Order: store the settings, apply the mode, then reload so rejected numbers return to their
// stored values.
void TSettingsForm::Button2Click() {
  ApplySettings();
  ApplyAppMode();
  ShowSettings();
}

void TSettingsForm::ApplySettings() {
  TAppSettings& settings = AppSettings();
  // A size the log writer refuses (logged there) keeps the setting, as a field without a number does.
  if (auto size = EditNumber(*FLogsSizeEdit); size && SetLogMaxSize(*size)) settings.MaxLogSize = *size;
  // A quota is stored only if it parses and the log writer takes it, the same rule as the size
  // above.
  if (auto quota = EditNumber(*FDiskQuotaEdit); quota && SetLogDiskQuota(*quota)) settings.DiskQuota = *quota;
  // exchange stores the new value and returns the old one, so the logs restart only on a change.
  // Example: logs were off and the box is now on, so exchange returns false, which differs from
  // true; DoneLogs then InitLogs run after the new value is stored.
  if (settings.EnableLogs.exchange(FEnableLogsBox->isChecked()) != FEnableLogsBox->isChecked()) {
    // The log file writer comes or goes with the switch.
    DoneLogs();
    InitLogs();
  }
  settings.SavePoll = FSaveDataBox->isChecked();
  settings.SaveMqtt = FSaveMQTTBox->isChecked();
  settings.ExtendMqtt = FSaveMQTTExtendedBox->isChecked();
  settings.SaveOpcDa = FSaveOPCDABox->isChecked();
  settings.SaveOpcUa = FSaveOPCUABox->isChecked();
  settings.HideApp = FHideAppCheckBox->isChecked();
  // The period must fit in 32 bits. For example, 5000000000 parses but is dropped, keeping the old
  // period.
  if (auto period = EditNumber(*FUpdatePeriodEdit);
      period && *period >= INT32_MIN && *period <= INT32_MAX)
    settings.UpdatePeriod = static_cast<int32_t>(*period);
  settings.ZeroValues = FZeroValuesCheckBox->isChecked();
  // max guards the -1 that currentIndex returns when nothing is selected.
  settings.FailAction = static_cast<uint8_t>(std::max(0, FFailActionComboBox->currentIndex()));
  settings.SendErrors = false;
  settings.CheckUpdate = FCheckUpdatesBox->isChecked();
  std::string autostartError;
  // The error box appears only when SetAutostart fails and reports text. A failure with no text
  // passes silently.
  if (!SetAutostart(FAutoStartCheckBox->isChecked(), "ZORVU", CurrentProgramPath(), &autostartError) &&
      !autostartError.empty()) {
    ShowErrorBox(AUTOSTART_ERROR_CAPTION, autostartError);
  }
  settings.EnableChannelSwitch = FEnableChannelSwitchBox->isChecked();
  settings.EnableSwitchDevicePoll = FEnableSwitchDevicePollCheckBox->isChecked();
  settings.DisableWriteInfo = FDisableWriteTagInfoCheckBox->isChecked();
  settings.WaitOpcUaWrite = FWaitWriteOPCUABox->isChecked();
  // All fields are persisted together once they have been assigned.
  SaveAppSettings();
}

// Service mode is reapplied only when the current mode or start type differs. Example: already a
// service with automatic start and the combo still on "Автоматически" means nothing is done.
// Switching back to windowed mode sets demand start. The remembered mode and type change only
// after SetAppMode returns, so a thrown error leaves them as they were and shows the error box.
void TSettingsForm::ApplyAppMode() {
  try {
    if (FServiceModeRadioButton->isChecked()) {
      const uint32_t startType = FStartModeComboBox->currentIndex() == 1 ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
      if (FAppCurrentMode != amService || FServiceStartMode != startType) {
        TAppState::SetAppMode(amService, startType, *MakeManager(), ServiceUnit());
        FAppCurrentMode = amService;
        FServiceStartMode = startType;
      }
    } else if (FAppCurrentMode == amService) {
      TAppState::SetAppMode(amGUI, SERVICE_DEMAND_START, *MakeManager(), ServiceUnit());
      FAppCurrentMode = amGUI;
    }
  } catch (const std::exception& e) {
    ShowError(fmt::format(MODE_ERROR_FORMAT, e.what()));
  }
}

// The returned handle replaces any earlier one held in FUpdateCheck.
void TSettingsForm::Button3Click() { FUpdateCheck = StartCheckVersion(false); }

void TSettingsForm::ServiceButtonClick(bool AStart) {
  TServiceControl& control = ServiceControl();
  // The service takes the instance mutex this window holds; it is taken again in any case.
  if (control.CloseAppMutex) control.CloseAppMutex();
  StartStopService(AStart);
  try {
    if (control.CreateAppMutex) control.CreateAppMutex();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

// The unit is queried first. The Unit stage means the unit is not installed; any other stage other
// than Ok reports its own error. Start or Stop is asked only at Ok, and the loop then polls until
// success, failure or timeout. Returns true only on success.
bool TSettingsForm::StartStopService(bool AStart) {
  TServiceControl& control = ServiceControl();
  const std::string unit = ServiceUnit();
  bool done = false;
  try {
    std::unique_ptr<IServiceManager> manager = MakeManager();
    TUnitState state = manager->QueryUnit(unit);
    std::string error = state.Stage == TUnitQueryStage::Unit ? ServiceNotInstalledText(unit) : state.Error;
    bool asked = state.Stage == TUnitQueryStage::Ok &&
                 (AStart ? manager->StartUnit(unit, error) : manager->StopUnit(unit, error));
    if (!asked) {
      ShowError(error);
    } else {
      QElapsedTimer waited;
      waited.start();
      while (true) {
        state = manager->QueryUnit(unit);
        if (state.Stage != TUnitQueryStage::Ok) {
          ShowError(state.Error);
          break;
        }
        // A start succeeds once the unit runs. A stop needs the unit neither running nor pending,
        // and no program instance still running.
        if (AStart && state.Running()) {
          done = true;
          break;
        }
        if (!AStart && !state.Running() && !state.Pending() && !IsServiceInstanceRunning()) {
          done = true;
          break;
        }
        // A start that ended without the service running is a failure, not a wait.
        if (AStart && !state.Pending() && (state.ActiveState == "inactive" || state.ActiveState == "failed")) {
          ShowError(fmt::format(SERVICE_NOT_STARTED_FORMAT, state.ActiveState));
          break;
        }
        // The limit is shown in whole seconds, rounded up. Example: WaitLimitMs 30500 gives (30500
        // + 999) / 1000 = 31.
        if (waited.elapsed() >= control.WaitLimitMs) {
          ShowError(fmt::format(SERVICE_TIMEOUT_FORMAT, (control.WaitLimitMs + 999) / 1000));
          break;
        }
        // Between polls the window keeps painting and timers keep running.
        Pause(SERVICE_POLL_MS);
      }
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  // The service controls are refreshed after every outcome, thrown errors included, so the Start
  // and Stop buttons match the unit's state.
  ServiceModeRadioButtonClick();
  return done;
}

// The form lives on the stack for the modal run, and the dialog's result is not used.
void ShowSettingsForm(QWidget* AOwner) {
  TSettingsForm form(AOwner);
  ExecRegistered(form);
}

}  // namespace zorvu::gui
