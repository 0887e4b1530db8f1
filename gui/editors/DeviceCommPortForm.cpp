/*
 * Edits a device's serial-line settings for one slot in a modal dialog. The constructor copies the
 * slot's own settings into FSettings and the channel-use flag into the check box. showEvent fills
 * the controls from that copy, and OK writes them back into it. Only Execute, after an accepted
 * dialog, hands the flag and the copy to the device through ApplyToDevice.
 */
#include "gui/editors/DeviceCommPortForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>

#include "foundation/TextUtils.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/QtText.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

namespace {

// SpeedBox gets its items in this order, so a combo index is also an index into this array.
constexpr std::array<int32_t, 15> BAUD_RATES = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                                19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr int32_t DEFAULT_BAUD_RATE = 9600;

// Returns the position of a rate in BAUD_RATES; an unlisted rate such as 250000 maps to the
// position of 9600, which is 6. The recursion ends only because 9600 is in the table.
int BaudPosition(int32_t ARate) {
  for (size_t i = 0; i < BAUD_RATES.size(); ++i)
    if (BAUD_RATES[i] == ARate) return static_cast<int>(i);
  return BaudPosition(DEFAULT_BAUD_RATE);
}

// The plain conversion on OK: a text that is not a non-negative integer keeps the old value.
void TakeInt(const QLineEdit& AEdit, int32_t& AValue) {
  try {
    // Surrounding spaces are trimmed before parsing, so " 500 " gives 500.
    AValue = StrToIntChecked(AEdit.text().trimmed().toStdString(), true);
  } catch (const std::exception&) {
  }
}

}  // namespace

TDeviceCommPortForm::TDeviceCommPortForm(QWidget* AOwner, TDevice& ADevice, int ASlot)
    : TModalForm(AOwner), FDevice(ADevice), FSlot(ASlot), FSettings(std::make_unique<TComPortSettings>()) {
  setObjectName("DeviceCommPortForm");
  setWindowTitle(Q("COM порт"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  // Items are added in order, so an item's index is the value that OK stores: 0, 1 or 2 for parity
  // and for stop bits.
  auto box = [&](const char* AName, const char* ALabel, std::initializer_list<const char*> AItems) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(AName);
    for (const char* item : AItems) combo->addItem(Q(item));
    form->addRow(Q(ALabel), combo);
    return combo;
  };
  SpeedBox = new QComboBox(this);
  SpeedBox->setObjectName("SpeedBox");
  for (int32_t rate : BAUD_RATES) SpeedBox->addItem(QString::number(rate));
  form->addRow(Q("Скорость"), SpeedBox);
  ParityBox = box("ParityBox", "Четность", {"нет", "нечетный", "четный"});
  StopBitsBox = box("StopBitsBox", "Стоп-биты", {"1", "1,5", "2"});
  auto edit = [&](const char* AName, const char* ALabel) {
    auto* line = new QLineEdit(this);
    line->setObjectName(AName);
    form->addRow(Q(ALabel), line);
    return line;
  };
  TimeoutEdit = edit("TimeoutEdit", "Таймаут, мс");
  IntervalEdit = edit("IntervalEdit", "Межбайтовый интервал, мс");
  UseChannelCheckBox = new QCheckBox(Q("Использовать настройки канала"), this);
  UseChannelCheckBox->setObjectName("UseChannelCheckBox");
  layout->addWidget(UseChannelCheckBox);
  const TOkCancelButtons buttons = AddOkCancelRow(*this, *layout, true);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  // OK reads the controls first; the row's own accept then closes the dialog.
  disconnect(OkButton, nullptr, this, nullptr);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(UseChannelCheckBox, &QCheckBox::toggled, this, [this] { UseChannelChanged(); });

  // The dialog edits this copy; the device's own settings change only in ApplyToDevice.
  FSettings->Assign(FDevice.OwnPortSettings(FSlot));
  UseChannelCheckBox->setChecked(FDevice.GetChannelUse(FSlot));
  // setChecked emits toggled only when the state changes, so with the flag false no signal comes;
  // this call sets the controls' enabled state in every case.
  UseChannelChanged();
}

TDeviceCommPortForm::~TDeviceCommPortForm() = default;

void TDeviceCommPortForm::UseChannelChanged() {
  const bool own = !UseChannelCheckBox->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(SpeedBox), static_cast<QWidget*>(ParityBox),
                           static_cast<QWidget*>(StopBitsBox), static_cast<QWidget*>(TimeoutEdit),
                           static_cast<QWidget*>(IntervalEdit)})
    control->setEnabled(own);
}

void TDeviceCommPortForm::showEvent(QShowEvent* AEvent) {
  // Runs on each show, from the working copy; a parity or stop-bit value above 2 is shown as the
  // first item.
  SpeedBox->setCurrentIndex(BaudPosition(FSettings->BaudRate()));
  ParityBox->setCurrentIndex(FSettings->Parity() <= 2 ? FSettings->Parity() : 0);
  StopBitsBox->setCurrentIndex(FSettings->StopBits() <= 2 ? FSettings->StopBits() : 0);
  TimeoutEdit->setText(QString::number(FSettings->Timeout()));
  IntervalEdit->setText(QString::number(FSettings->Interval()));
  TModalForm::showEvent(AEvent);
}

void TDeviceCommPortForm::OkButtonClick() {
  const int speed = SpeedBox->currentIndex();
  // currentIndex is -1 when nothing is selected, which falls back to 9600; std::max likewise turns
  // -1 into 0 for parity and stop bits.
  FSettings->SetBaudRate(speed >= 0 ? BAUD_RATES[static_cast<size_t>(speed)] : DEFAULT_BAUD_RATE);
  FSettings->SetParity(static_cast<uint8_t>(std::max(ParityBox->currentIndex(), 0)));
  FSettings->SetStopBits(static_cast<uint8_t>(std::max(StopBitsBox->currentIndex(), 0)));
  // The edits start from the current values, so unreadable text leaves that setting unchanged.
  int32_t timeout = FSettings->Timeout(), interval = FSettings->Interval();
  TakeInt(*TimeoutEdit, timeout);
  TakeInt(*IntervalEdit, interval);
  FSettings->SetTimeout(timeout);
  FSettings->SetInterval(interval);
  accept();
}

void TDeviceCommPortForm::ApplyToDevice() {
  FDevice.SetChannelUse(FSlot, UseChannelCheckBox->isChecked());
  FDevice.OwnPortSettings(FSlot).Assign(*FSettings);
}

bool TDeviceCommPortForm::Execute(QWidget* AOwner, TDevice& ADevice, int ASlot) {
  TDeviceCommPortForm form(AOwner, ADevice, ASlot);
  // Any result other than Accepted returns false and leaves the device untouched; the form lives
  // on the stack and is gone when Execute returns.
  if (ExecRegistered(form) != QDialog::Accepted) return false;
  form.ApplyToDevice();
  return true;
}

}  // namespace zorvu::gui
