/*
 * Holds the parts shared by the meter editors built on TElectricCounter: the device page with an
 * empty passwords box, the link page with the tries and test period, the time-correction group and
 * the ratio group. Each Build method creates controls and binds them to counter setters through
 * Counter(), which casts FDevice, so the device must exist before a bound control changes. A
 * derived editor calls ShowCounterSettings inside its own Fill to copy the shared values in.
 * ApplyRatioRule keeps Ki and Ku editable only for manual ratios on a writable form.
 */
#include "gui/editors/MeterDeviceForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters/ElectricCounter.h"
#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

namespace {

// Each part of the correction moment uses the same message for both of its bounds.
constexpr TEditCheck METER_HOUR_RANGE = RangeCheck(HOUR_OF_DAY_RANGE, "Час должен быть в диапазоне от 0 до 23",
                                                   "Час должен быть в диапазоне от 0 до 23");
constexpr TEditCheck METER_MINUTE_RANGE = RangeCheck(MINUTE_RANGE, "Минута должна быть в диапазоне от 0 до 59",
                                                     "Минута должна быть в диапазоне от 0 до 59");
constexpr TEditCheck METER_SECOND_RANGE = RangeCheck(SECOND_RANGE, "Секунда должна быть в диапазоне от 0 до 59",
                                                     "Секунда должна быть в диапазоне от 0 до 59");
// The test period is kept in ms in 32 bits.
constexpr TEditCheck TEST_PERIOD_RANGE = RangeCheck(0, 0xFFFFFFFFll / 1000, nullptr, nullptr);

}  // namespace

TMeterDeviceForm::TMeterDeviceForm(QWidget* AOwner) : TCatalogueDeviceForm(AOwner) {}

TElectricCounter& TMeterDeviceForm::Counter() const { return static_cast<TElectricCounter&>(*FDevice); }

TDevicePage TMeterDeviceForm::BuildDevicePage(const char* APasswordsCaption, QFormLayout*& APasswords) {
  const TDevicePage page = AddDevicePage("TabSheet1", "Сетевой номер", "EnableBlockCheckBox", false);
  // The box is parented to the page and added after the device rows through page.Add.
  PasswordsBox = new QGroupBox(QString::fromUtf8(APasswordsCaption), page.Page);
  PasswordsBox->setObjectName("PasswordsBox");
  page.Add(PasswordsBox);
  // The empty form layout goes back through APasswords, so each editor adds its own password rows.
  APasswords = new QFormLayout(PasswordsBox);
  return page;
}

void TMeterDeviceForm::BuildLinkPage(QWidget& APage) {
  Link = AddLinkPage(APage, true);
  BindTries(
      Link.TryCountEdit, Link.TryDelayEdit, [this](uint32_t AValue) { Counter().SetTryCount(AValue); },
      [this](uint32_t AValue) { Counter().SetTryDelay(AValue); }, false);
  // Seconds typed are stored as milliseconds, so 60 becomes SetTestPeriod(60000).
  // TEST_PERIOD_RANGE caps input at 4294967, and 4294967 * 1000 = 4294967000 still fits in
  // uint32_t.
  BindInt(
      Link.TestPeriodEdit, TEST_PERIOD_RANGE,
      [this](int64_t ASeconds) { Counter().SetTestPeriod(static_cast<uint32_t>(ASeconds * 1000)); }, false);
}

void TMeterDeviceForm::BuildCorrectTime(QVBoxLayout& ALayout, QWidget* AParent) {
  CorrectTime = AddCorrectTimeGroup(ALayout, AParent, true, true);
  BindCheck(CorrectTime.AutoCorrectTimeBox, [this](bool AOn) { Counter().SetAutoCorrectTime(AOn); }, false);
  // Each edit rewrites the whole moment and takes the other two parts from the counter, so
  // changing the hour keeps the stored minute and second. These three use BindInt's default last
  // argument, unlike the rest of the page.
  BindInt(CorrectTime.HourEdit, METER_HOUR_RANGE, [this](int64_t AValue) {
    Counter().SetCorrMoment(static_cast<uint8_t>(AValue), Counter().MinCorr(), Counter().SecondCorr());
  });
  BindInt(CorrectTime.MinuteEdit, METER_MINUTE_RANGE, [this](int64_t AValue) {
    Counter().SetCorrMoment(Counter().HourCorr(), static_cast<uint8_t>(AValue), Counter().SecondCorr());
  });
  BindInt(CorrectTime.SecondEdit, METER_SECOND_RANGE, [this](int64_t AValue) {
    Counter().SetCorrMoment(Counter().HourCorr(), Counter().MinCorr(), static_cast<uint8_t>(AValue));
  });
}

QFormLayout* TMeterDeviceForm::BuildRatios(QVBoxLayout& ALayout, QWidget* AParent) {
  KiKuGroupBox = new QGroupBox(QString::fromUtf8(" Коэффициенты Ki и Ku "), AParent);
  KiKuGroupBox->setObjectName("KiKuGroupBox");
  ALayout.addWidget(KiKuGroupBox);
  return new QFormLayout(KiKuGroupBox);
}

// ASet is captured by value, so the callable stays valid after this call returns.
void TMeterDeviceForm::BindRatioButton(QRadioButton* AButton, std::function<void()> ASet, bool AWhileFilling) {
  connect(AButton, &QRadioButton::toggled, this, [this, ASet, AWhileFilling](bool AOn) {
    // Only the button being switched on acts. The button being switched off in the same group also
    // emits toggled(false), and that signal is ignored.
    if (!AOn || (Filling() && !AWhileFilling)) return;
    ASet();
    ApplyRatioRule();
  });
}

void TMeterDeviceForm::ApplyRatioRule() {
  // Editors that never create the ratio edits leave KiEdit null, which makes this a no-op for
  // them.
  if (!KiEdit) return;
  const bool manual = ManualDeviceKoefRadioBox->isChecked() && !ReadOnly();
  KiEdit->setEnabled(manual);
  KuEdit->setEnabled(manual);
}

void TMeterDeviceForm::ShowCounterSettings() {
  TElectricCounter& counter = Counter();
  ShowDeviceRows();
  ShowTries(Link, counter.TryCount(), counter.TryDelay());
  // The stored milliseconds are shown as whole seconds, so 1500 ms shows as 1 and the remainder is
  // dropped.
  Link.TestPeriodEdit->setText(QString::number(counter.TestPeriod() / 1000));
  CorrectTime.AutoCorrectTimeBox->setChecked(counter.AutoCorrectTime());
  CorrectTime.HourEdit->setText(QString::number(counter.HourCorr()));
  CorrectTime.MinuteEdit->setText(QString::number(counter.MinCorr()));
  CorrectTime.SecondEdit->setText(QString::number(counter.SecondCorr()));
}

}  // namespace zorvu::gui
