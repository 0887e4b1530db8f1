/*
 * Builds the ABAK+ device editor with three pages: device, link and MQTT. Every control writes its
 * change into the edited device as soon as it changes, except while FFilling is set; ShowSettings
 * and FillBaseList set it so that loading values into the controls does not write them back.
 * Reading a parameter base is a cycle: StartReading clones the device and starts a loader on the
 * clone. CheckTimer then polls the loader each second until it finishes or the user stops it.
 * StopReading tears the loader and the clone down, lists the base versions again and, for a
 * reading that ended by itself, reports the result.
 */
#include "gui/editors/AbakDeviceForm.h"

#include <optional>

#include <fmt/format.h>

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "channels/Channel.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/AbakXparamsLoader.h"
#include "drivers/abak/XParamsList.h"
#include "foundation/TextUtils.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditorRows.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// Adds the box as a full-width row of its own, with no label column, and names it so it can be
// found by object name.
QCheckBox* AddCheck(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption) {
  auto* box = new QCheckBox(QString::fromUtf8(ACaption), AParent);
  box->setObjectName(AName);
  ALayout.addRow(box);
  return box;
}

// A null channel counts as not a network channel, so with no channel chosen the RTU-over-TCP boxes
// stay hidden and the FTP option stays disabled.
bool NetworkChannel(const IDeviceChannel* AChannel) {
  return AChannel && !TSelectChannelForm::IsSerialChannel(AChannel);
}

}  // namespace

TAbakDeviceForm::TAbakDeviceForm(QWidget* AOwner) : TDeviceForm(AOwner) {
  setObjectName("AbakDeviceForm");
  PageControl = AddPageControl(*MainPanel);

  TabSheet1 = AddNamedPage(*PageControl, "TabSheet1", "Устройство");
  auto* device = new QFormLayout(TabSheet1);
  IDEdit = AddLabelledEdit(*device, TabSheet1, "IDEdit", "Modbus ID");
  DeviceNameEdit = AddLabelledEdit(*device, TabSheet1, "DeviceNameEdit", "Имя устройства");
  DescrEdit = AddLabelledEdit(*device, TabSheet1, "DescrEdit", "Описание устройства");
  EnableBlockCheckBox = AddCheck(*device, TabSheet1, "EnableBlockCheckBox", "Разрешить опрос");
  EnableOPCCheckBox = AddCheck(*device, TabSheet1, "EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC");
  WritePollBox = AddCheck(*device, TabSheet1, "WritePollBox", "Опрашивать теги после записи");
  XParamsGroupBox = new QGroupBox(QString::fromUtf8(" База параметров "), TabSheet1);
  XParamsGroupBox->setObjectName("XParamsGroupBox");
  auto* base = new QFormLayout(XParamsGroupBox);
  BaseComboBox = new QComboBox(XParamsGroupBox);
  BaseComboBox->setObjectName("BaseComboBox");
  auto* label1 = new QLabel(QString::fromUtf8("Текущая версия базы параметров"), XParamsGroupBox);
  label1->setObjectName("Label1");
  label1->setBuddy(BaseComboBox);
  base->addRow(label1, BaseComboBox);
  NotUseFTPBox = AddCheck(*base, XParamsGroupBox, "NotUseFTPBox", "Не использовать FTP");
  // Auto-default is off so that pressing Enter in one of the edits does not press this button and
  // start a reading.
  ReadBaseButton = new QPushButton(QString::fromUtf8(ABAK_READ_BASE_TEXT), XParamsGroupBox);
  ReadBaseButton->setObjectName("ReadBaseButton");
  ReadBaseButton->setAutoDefault(false);
  base->addRow(ReadBaseButton);
  device->addRow(XParamsGroupBox);
  EnablePollWithoutOPCCheckBox =
      AddCheckRow(*device, TabSheet1, "EnablePollWithoutOPCCheckBox", "Разрешить опрос без OPC клиента",
               "Выключено: при запуске не вручную (первым клиентом OPC DA, автозапуском окна) опрашиваются только "
               "часы и теги, добавленные клиентами OPC DA; клиенты OPC UA и MQTT опроса не включают. Запуск вручную "
               "опрашивает все теги");
  ContractHourEdit = AddLabelledEdit(*device, TabSheet1, "ContractHourEdit", "Контрактный час");
  ArchiveRecordTimeEdit =
      AddLabelledEdit(*device, TabSheet1, "ArchiveRecordTimeEdit", "Время готовности архивной записи, мс");

  TabSheet3 = AddNamedPage(*PageControl, "TabSheet3", "Связь");
  auto* link = new QFormLayout(TabSheet3);
  AllTagsComboBox = new QComboBox(TabSheet3);
  AllTagsComboBox->setObjectName("AllTagsComboBox");
  // Index 0 stands for "all tags BAD": ShowSettings and the currentIndexChanged handler both map
  // true to 0 and false to 1, so the item order must stay as it is.
  AllTagsComboBox->addItems({QString::fromUtf8("Все теги в BAD"), QString::fromUtf8("Любой из тегов в BAD")});
  auto* label3 = new QLabel(QString::fromUtf8("Отсутствие связи с устройством"), TabSheet3);
  label3->setObjectName("Label3");
  label3->setBuddy(AllTagsComboBox);
  link->addRow(label3, AllTagsComboBox);
  RegsCountEdit = AddLabelledEdit(*link, TabSheet3, "RegsCountEdit", "Размер блока в регистрах");
  GroupBox1 = new QGroupBox(QString::fromUtf8(" Каналы связи "), TabSheet3);
  GroupBox1->setObjectName("GroupBox1");
  auto* channels = new QVBoxLayout(GroupBox1);
  // The channel picker is placed in this panel through GetChannelsParent. Its zero margins keep it
  // aligned with the RTU-over-TCP boxes below it.
  SelectChannelsPanel = new QWidget(GroupBox1);
  SelectChannelsPanel->setObjectName("SelectChannelsPanel");
  auto* pickerHost = new QVBoxLayout(SelectChannelsPanel);
  pickerHost->setContentsMargins(0, 0, 0, 0);
  channels->addWidget(SelectChannelsPanel);
  // Two boxes with the same caption: the first is for the main channel (index 0), the second for
  // the reserve channel (index 1). Each is shown only while its channel is a network channel.
  RTUOverIPCheckBox = new QCheckBox(QString::fromUtf8("RTU через TCP"), GroupBox1);
  RTUOverIPCheckBox->setObjectName("RTUOverIPCheckBox");
  ResRTUOverIPCheckBox = new QCheckBox(QString::fromUtf8("RTU через TCP"), GroupBox1);
  ResRTUOverIPCheckBox->setObjectName("ResRTUOverIPCheckBox");
  channels->addWidget(RTUOverIPCheckBox);
  channels->addWidget(ResRTUOverIPCheckBox);
  link->addRow(GroupBox1);
  TryCountEdit = AddLabelledEdit(*link, TabSheet3, "TryCountEdit", "Макс. кол-во отказов");
  TryDelayEdit = AddLabelledEdit(*link, TabSheet3, "TryDelayEdit", "Ожидание после отказа, мс");
  PeriodEdit = AddLabelledEdit(*link, TabSheet3, "PeriodEdit", "Период опроса, мс");
  ResPeriodEdit = AddLabelledEdit(*link, TabSheet3, "ResPeriodEdit", "Период опроса рез. канала, мс");
  RegsBreakEdit = AddLabelledEdit(*link, TabSheet3, "RegsBreakEdit", "Разрыв в регистрах");

  TabSheet2 = AddNamedPage(*PageControl, "TabSheet2", "MQTT");
  auto* mqttHost = new QVBoxLayout(TabSheet2);
  mqttHost->setContentsMargins(0, 0, 0, 0);

  // The timer polls the loader's progress. Only StartReading starts it and only StopReading stops
  // it.
  CheckTimer = new QTimer(this);
  CheckTimer->setObjectName("CheckTimer");
  CheckTimer->setInterval(1000);

  // Each change goes into the edited device at once; filling writes nothing back but the
  // register gap, whose own check marks a stored value out of range at once.
  connect(DeviceNameEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNameEditChanged(*DeviceNameEdit);
  });
  connect(DescrEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) FDevice->SetDescription(DescrEdit->text().toStdString());
  });
  // A setting with a declared range takes exactly that range; the others their type's.
  auto checked = [this](QLineEdit* AEdit, auto AGet, auto ASet, std::optional<TSettingRange> ARange = std::nullopt) {
    connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, AGet, ASet, ARange] {
      if (FFilling) return;
      auto value = AGet(AbakDevice());
      if (ARange ? CheckEditInt(*AEdit, value, RangeCheck(*ARange)) : CheckEditInt(*AEdit, value))
        ASet(AbakDevice(), value);
    });
  };
  checked(IDEdit, [](TAbakDevice& D) { return D.ID(); }, [](TAbakDevice& D, uint8_t V) { D.SetID(V); });
  // The contract hour is limited to ABAK_CONTRACT_HOUR_RANGE rather than to the full range of its
  // type.
  checked(ContractHourEdit, [](TAbakDevice& D) { return D.ContractHour(); },
          [](TAbakDevice& D, uint16_t V) { D.SetContractHour(V); }, ABAK_CONTRACT_HOUR_RANGE);
  checked(ArchiveRecordTimeEdit, [](TAbakDevice& D) { return D.ArchiveTime(); },
          [](TAbakDevice& D, uint32_t V) { D.SetArchiveTime(V); });
  checked(RegsCountEdit, [](TAbakDevice& D) { return D.MaxRegsCount(); },
          [](TAbakDevice& D, uint16_t V) { D.SetMaxRegsCount(V); }, MODBUS_REGS_COUNT_RANGE);
  checked(TryCountEdit, [](TAbakDevice& D) { return D.TryCount(); },
          [](TAbakDevice& D, uint32_t V) { D.SetTryCount(V); });
  checked(TryDelayEdit, [](TAbakDevice& D) { return D.TryDelay(); },
          [](TAbakDevice& D, uint32_t V) { D.SetTryDelay(V); });
  // Period index 0 is the main channel and index 1 (ResPeriodEdit) the reserve channel. The same
  // indexing applies to SetRTUOverIP.
  checked(PeriodEdit, [](TAbakDevice& D) { return D.AbakPeriod(0); },
          [](TAbakDevice& D, uint32_t V) { D.SetAbakPeriod(0, V); });
  checked(ResPeriodEdit, [](TAbakDevice& D) { return D.AbakPeriod(1); },
          [](TAbakDevice& D, uint32_t V) { D.SetAbakPeriod(1, V); });
  // This handler has no FFilling guard: RegsBreakEditChange always marks bad text and checks
  // FFilling itself, only before it stores the value.
  connect(RegsBreakEdit, &QLineEdit::textChanged, this, [this] { RegsBreakEditChange(); });
  connect(EnableBlockCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FDevice->SetEnablePoll(AOn);
  });
  connect(EnableOPCCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) AbakDevice().SetEnableOPC(AOn);
  });
  connect(WritePollBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) FDevice->SetPollAfterWrite(AOn);
  });
  connect(EnablePollWithoutOPCCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) AbakDevice().SetEnablePollWithoutOPC(AOn);
  });
  connect(AllTagsComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FFilling) FDevice->SetAllTagsBad(AIndex == 0);
  });
  // Only the main channel's RTU-over-TCP setting affects the FTP option, so only this box
  // refreshes the loader controls.
  connect(RTUOverIPCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FFilling) return;
    AbakDevice().SetRTUOverIP(0, AOn);
    UpdateLoaderControls();
  });
  connect(ResRTUOverIPCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) AbakDevice().SetRTUOverIP(1, AOn);
  });
  // The guard matters because FillBaseList clears and refills the list, which fires
  // currentIndexChanged with an index of -1. Without the guard that would raise the "no base
  // selected" prompt.
  connect(BaseComboBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) BaseComboBoxChange();
  });
  connect(ReadBaseButton, &QPushButton::clicked, this, [this] { ReadBaseButtonClick(); });
  connect(CheckTimer, &QTimer::timeout, this, [this] { CheckTimerTimer(); });
  ArchiveRecordTimeEdit->setToolTip(QString::fromUtf8(
      "OPC сервер ждёт в течении этого времени  ответа от прибора о готовности архивных данных"));
  resize(520, 520);
}

// FManualStop is set so that stopping a reading here, while the form is destroyed, shows no result
// prompt.
TAbakDeviceForm::~TAbakDeviceForm() {
  if (FXparamsLoader) {
    FManualStop = true;
    StopReading();
  }
}

// Relies on FDevice holding a TAbakDevice; the cast makes no check.
TAbakDevice& TAbakDeviceForm::AbakDevice() const { return static_cast<TAbakDevice&>(*FDevice); }

void TAbakDeviceForm::CreateEditedDevice(TDeviceType AType) {
  FDevice = TConfiguration::CreateDevice(AType);
  setWindowTitle(QString::fromUtf8("Настройка ИВК АБАК+"));
}

QWidget* TAbakDeviceForm::CreateChannelsFrame(bool AReadOnly) {
  QWidget* frame = TDeviceForm::CreateChannelsFrame(AReadOnly);
  // The change callbacks are wired only for an editable picker; a read-only form never reacts to
  // channel changes.
  if (auto* picker = qobject_cast<TSelectChannelForm*>(frame); picker && !AReadOnly) {
    picker->OnMainChannelChangedEvent = [this](IDeviceChannel* AChannel) { MainChannelChanged(AChannel); };
    picker->OnResChannelChangedEvent = [this](IDeviceChannel* AChannel) { ResChannelChanged(AChannel); };
  }
  return frame;
}

// The main channel decides whether RTU over TCP can be offered and whether the reading controls
// are usable.
void TAbakDeviceForm::MainChannelChanged(const IDeviceChannel* AChannel) {
  RTUOverIPCheckBox->setVisible(NetworkChannel(AChannel));
  UpdateLoaderControls();
}

void TAbakDeviceForm::ResChannelChanged(const IDeviceChannel* AChannel) {
  ResRTUOverIPCheckBox->setVisible(NetworkChannel(AChannel));
}

// Both boxes are only hidden here, never shown. After this, their visibility follows
// MainChannelChanged and ResChannelChanged.
void TAbakDeviceForm::ShowSettings() {
  FFilling = true;
  TAbakDevice& device = AbakDevice();
  DeviceNameEdit->setText(QString::fromStdString(ShownDeviceName(device.Name())));
  DescrEdit->setText(QString::fromStdString(device.Description()));
  IDEdit->setText(QString::number(device.ID()));
  RTUOverIPCheckBox->setChecked(device.GetRTUOverIP(0));
  ResRTUOverIPCheckBox->setChecked(device.GetRTUOverIP(1));
  if (!NetworkChannel(device.GetChannel(0))) RTUOverIPCheckBox->hide();
  if (!NetworkChannel(device.GetChannel(1))) ResRTUOverIPCheckBox->hide();
  PeriodEdit->setText(QString::number(device.AbakPeriod(0)));
  ResPeriodEdit->setText(QString::number(device.AbakPeriod(1)));
  WritePollBox->setChecked(device.PollAfterWrite());
  RegsCountEdit->setText(QString::number(device.MaxRegsCount()));
  TryCountEdit->setText(QString::number(device.TryCount()));
  TryDelayEdit->setText(QString::number(device.TryDelay()));
  EnableBlockCheckBox->setChecked(device.EnablePoll());
  EnableOPCCheckBox->setChecked(device.EnableOPC());
  EnablePollWithoutOPCCheckBox->setChecked(device.EnablePollWithoutOPC());
  ContractHourEdit->setText(QString::number(device.ContractHour()));
  ArchiveRecordTimeEdit->setText(QString::number(device.ArchiveTime()));
  AllTagsComboBox->setCurrentIndex(device.AllTagsBad() ? 0 : 1);
  // Any red marks left from earlier text are cleared, since the values shown now come from the
  // device.
  for (QLineEdit* edit : {DeviceNameEdit, IDEdit, PeriodEdit, ResPeriodEdit, RegsCountEdit, TryCountEdit,
                          TryDelayEdit, ContractHourEdit, ArchiveRecordTimeEdit})
    UnmarkEdit(*edit);
  FillBaseList();
  FFilling = false;
  // The register gap's own check runs on the stored value: out of range shows red at once.
  RegsBreakEdit->setText(QString::number(device.RegsBreak()));
  RegsBreakEditChange();
  UpdateLoaderControls();
}

// The caller's FFilling is saved and restored, so a call from ShowSettings keeps filling on.
// Example: versions 3 and 5 with BaseNum 4 give findText = -1, so no item is selected. Because
// FFilling is set, that -1 does not raise the prompt.
void TAbakDeviceForm::FillBaseList() {
  const bool filling = FFilling;
  FFilling = true;
  BaseComboBox->clear();
  TXParamsList& list = XParamsList();
  for (int i = 0; i < list.VersCount(); ++i) BaseComboBox->addItem(QString::number(list.GetVersion(i)));
  BaseComboBox->setCurrentIndex(BaseComboBox->findText(QString::number(AbakDevice().BaseNum())));
  FFilling = filling;
}

void TAbakDeviceForm::BaseComboBoxChange() {
  // An index of -1 means no version is selected. This clears FEnableClose, the same flag a running
  // reading clears, and shows the error prompt. The device's base number stays as it was.
  if (BaseComboBox->currentIndex() < 0) {
    FEnableClose = false;
    UiServices().Prompts->Ask(windowTitle().toStdString(), TPromptKind::pkError, ABAK_NO_BASE_TEXT,
                              TPromptButtons::pbOk);
    return;
  }
  AbakDevice().SetBaseNum(static_cast<uint16_t>(BaseComboBox->currentText().toUInt()));
}

// The edit is unmarked first, so that only the current text decides the mark. Examples: "0" fails
// the 1 to 125 range; "abc" fails in StrToIntChecked and its exception message is shown; " 7 " is
// trimmed to 7 and stored.
void TAbakDeviceForm::RegsBreakEditChange() {
  UnmarkEdit(*RegsBreakEdit);
  int value = 0;
  std::string error;
  try {
    value = StrToIntChecked(RegsBreakEdit->text().trimmed().toStdString(), false);
    if (value < 1 || value > 125) error = ABAK_REGS_BREAK_TEXT;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    TEditCheck check;
    check.KeepFontColor = true;
    RefuseNumber(*RegsBreakEdit, error, check);
    return;
  }
  // Even a valid value is not written back while filling.
  if (!FFilling) AbakDevice().SetRegsBreak(static_cast<uint16_t>(value));
}

void TAbakDeviceForm::UpdateLoaderControls() {
  // In read-only mode the two controls keep the state SetReadOnly gave them.
  if (FReadOnly) return;
  const IDeviceChannel* channel = FDevice->GetChannel(0);
  if (!channel) {
    ReadBaseButton->setEnabled(false);
    NotUseFTPBox->setEnabled(false);
    return;
  }
  ReadBaseButton->setEnabled(true);
  // The FTP option is offered only on a network main channel without RTU over TCP.
  NotUseFTPBox->setEnabled(NetworkChannel(channel) && !RTUOverIPCheckBox->isChecked());
}

void TAbakDeviceForm::ReadBaseButtonClick() {
  // The same button starts a reading or, while one runs, stops it.
  if (FXparamsLoader) {
    StopReading();
    return;
  }
  StartReading();
}

void TAbakDeviceForm::StartReading() {
  ReadBaseButton->setText(QString::fromUtf8(ABAK_STOP_READING_TEXT));
  // OK and Cancel stay disabled, and FEnableClose stays false, until StopReading.
  OkButton->setEnabled(false);
  CancelButton->setEnabled(false);
  FEnableClose = false;
  // The loader reads with the settings as they are now, on a copy of its own.
  FLoaderDevice = FDevice->CloneSelf();
  FXparamsLoader = std::make_unique<TAbakXparamsLoader>();
  // The loader gets raw pointers into the clone. For that reason StopReading releases the loader
  // before the clone.
  FXparamsLoader->SetChannel(dynamic_cast<TChannel*>(FLoaderDevice->GetChannel(0)));
  FXparamsLoader->SetDevice(static_cast<TAbakDevice*>(FLoaderDevice.get()));
  FXparamsLoader->SetEnableFTP(!NotUseFTPBox->isChecked());
  // A port of 0 leaves the loader on the device's own FTP port.
  if (FLoaderFtpPort) FXparamsLoader->SetFtpPort(FLoaderFtpPort);
  FXparamsLoader->Start();
  // FManualStop stays true unless CheckTimerTimer sees the loader finish, so a stop by button,
  // close or destruction shows no prompt.
  FManualStop = true;
  CheckTimer->start();
}

void TAbakDeviceForm::CheckTimerTimer() {
  if (!FXparamsLoader) return;
  // Only a reading that finished by itself clears FManualStop, so StopReading then reports success
  // or failure.
  if (FXparamsLoader->Finished()) {
    FManualStop = false;
    StopReading();
    return;
  }
  // While the loader runs, the button shows its progress as a page count, e.g. "page 3 of 12".
  ReadBaseButton->setText(QString::fromStdString(
      fmt::format(ABAK_READ_PAGES_TEXT, FXparamsLoader->Position(), FXparamsLoader->MaxPosition())));
}

void TAbakDeviceForm::StopReading() {
  // OK becomes enabled again only when the form is editable.
  OkButton->setEnabled(!FReadOnly);
  CancelButton->setEnabled(true);
  FEnableClose = true;
  CheckTimer->stop();
  ReadBaseButton->setText(QString::fromUtf8(ABAK_READ_BASE_TEXT));
  bool success = false;
  if (FXparamsLoader) {
    // The loader is stopped and its Success read before it is reset. Afterwards the clone it used
    // is released.
    FXparamsLoader->Stop();
    success = FXparamsLoader->Success();
    FXparamsLoader.reset();
  }
  FLoaderDevice.reset();
  // A version the reading added is listed; the device keeps its own until the user picks.
  FillBaseList();
  if (FManualStop) return;
  UiServices().Prompts->Ask(ABAK_BASE_CAPTION, success ? TPromptKind::pkInformation : TPromptKind::pkError,
                            success ? ABAK_BASE_READ_TEXT : ABAK_BASE_FAILED_TEXT, TPromptButtons::pbOk);
}

bool TAbakDeviceForm::CanClose(int AResult) {
  // While all dialogs are being closed, a running reading is stopped without a prompt and the
  // close is allowed. In every other case the base class decides.
  if (FXparamsLoader && DialogsControl().ClosingAll()) {
    FManualStop = true;
    StopReading();
    return true;
  }
  return TDeviceForm::CanClose(AResult);
}

void TAbakDeviceForm::SetReadOnly(bool AReadOnly) {
  TDeviceForm::SetReadOnly(AReadOnly);
  // The two group boxes are skipped because disabling a group box also disables every child, which
  // would override the per-control states set below. BaseComboBox and the two reading controls are
  // set one by one.
  for (QWidget* page : {TabSheet1, TabSheet3})
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (control != GroupBox1 && control != XParamsGroupBox) control->setEnabled(!AReadOnly);
  for (QWidget* control : GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->setEnabled(!AReadOnly);
  BaseComboBox->setEnabled(!AReadOnly);
  // Reading needs a channel of the configuration.
  const IDeviceChannel* channel = FDevice->GetChannel(0);
  TConfiguration* config = GetConfiguration();
  // GetConfiguration may return null; reading is then unavailable, as it is with no main channel.
  const bool reachable = !AReadOnly && channel && config && config->HasChannel(channel);
  ReadBaseButton->setEnabled(reachable);
  NotUseFTPBox->setEnabled(reachable);
}

// Registers this form as the editor for devices of type dtAbak.
void RegisterAbakDeviceForm() { TDeviceForm::AddFormCreator(dtAbak, NewDeviceForm<TAbakDeviceForm>); }

}  // namespace zorvu::gui
