/*
 * Builds the SEM-3 instantaneous-value tag editor: a list of 24 parameters, a parameter number
 * edit enabled only for the last, additional item, and a device number edit. The tag's
 * ChannelNumber holds the parameter number. A list item sets it to item + 1, while the additional
 * item lets the number edit set any value from 1 to UPI_MAX_PARAM_NUMBER. Each handler writes into
 * the tag unless FFilling is set.
 */
#include "gui/editors/UPITagForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include "gui/editors/FormatHint.h"

namespace zorvu::gui {

namespace {

// Item index + 1 is the parameter's number.
constexpr const char* kParams[] = {
    "Активная мощность (фаза 1)",   "Активная мощность (фаза 2)",   "Активная мощность (фаза 3)",
    "Активная мощность (сумма)",    "Реактивная мощность (фаза 1)", "Реактивная мощность (фаза 2)",
    "Реактивная мощность (фаза 3)", "Реактивная мощность (сумма)",  "Полная мощность (фаза 1)",
    "Полная мощность (фаза 2)",     "Полная мощность (фаза 3)",     "Полная мощность (сумма)",
    "Косинус φ (фаза 1)",           "Косинус φ (фаза 2)",           "Косинус φ (фаза 3)",
    "Косинус φ (сумма)",            "Напряжение (фаза 1)",          "Напряжение (фаза 2)",
    "Напряжение (фаза 3)",          "Ток (фаза 1)",                 "Ток (фаза 2)",
    "Ток (фаза 3)",                 "Частота сети",                 "Дополнительный параметр"};
// With 24 entries this fixes UPI_OTHER_PARAM_INDEX at 23, the additional item; if the list and the
// constant disagree, the build fails.
static_assert(std::size(kParams) == UPI_OTHER_PARAM_INDEX + 1);

}  // namespace

TUpiTagForm::TUpiTagForm(QWidget* AOwner) : TUPITagFormBase(AOwner, TUPITag::vtCurrent) {
  setObjectName("UpiTagForm");
  ParamsBox = AddListRow("ParamsBox", "Label3", "Параметр");
  for (const char* item : kParams) ParamsBox->addItem(QString::fromUtf8(item));
  ParamNumEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "ParamNumEdit", "Номер параметра");
  DeviceNumEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "DeviceNumEdit", "Номер устройства");
  AddCommonRows();
  connect(ParamsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ParamsBoxChange();
  });
  connect(ParamNumEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) ParamNumEditChange();
  });
  connect(DeviceNumEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) DeviceNumEditChange();
  });
  resize(480, 380);
}

TUpiTagForm::~TUpiTagForm() = default;

void TUpiTagForm::ParamsBoxChange() {
  const int index = ParamsBox->currentIndex();
  // Only the additional item lets the user type a number.
  ParamNumEdit->setEnabled(index == UPI_OTHER_PARAM_INDEX && !FReadOnly);
  // The additional item keeps the tag's number for the edit to change.
  if (index < 0 || index == UPI_OTHER_PARAM_INDEX) return;
  // The number follows the item; the edit shows it without taking it back.
  TUPITag& tag = UPITag();
  // For example, item 3 stores parameter number 4.
  tag.ChannelNumber = static_cast<uint16_t>(index + 1);
  const bool filling = FFilling;
  // Guarded so that setText does not run ParamNumEditChange; the previous flag is restored
  // afterwards.
  FFilling = true;
  ParamNumEdit->setText(QString::number(tag.ChannelNumber));
  UnmarkEdit(*ParamNumEdit);
  // Only a new tag takes the item's text as its description; an existing description is kept.
  if (FNewTag) {
    DescrMemo->setPlainText(ParamsBox->currentText());
    tag.SetDescription(ParamsBox->currentText().toStdString());
  }
  FFilling = filling;
}

void TUpiTagForm::ParamNumEditChange() {
  UnmarkEdit(*ParamNumEdit);
  DeclareRange(*ParamNumEdit, RangeCheck(1, UPI_MAX_PARAM_NUMBER));
  std::string error;
  const std::optional<int64_t> number = EditNumber(*ParamNumEdit, error);
  // A text that is no number is refused with the range, as 0 is.
  if (!number || *number < 1 || *number > UPI_MAX_PARAM_NUMBER) {
    RefuseNumber(*ParamNumEdit, FormatHint(UPI_PARAM_NUMBER_TEXT, UPI_MAX_PARAM_NUMBER));
    return;
  }
  // The range check above keeps the value within the 16-bit field.
  UPITag().ChannelNumber = static_cast<uint16_t>(*number);
}

void TUpiTagForm::DeviceNumEditChange() {
  UnmarkEdit(*DeviceNumEdit);
  // Declares 0 through 0xFFFF, so device number 0 is allowed, unlike the parameter number.
  DeclareRange(*DeviceNumEdit, RangeCheck(0, 0xFFFF));
  std::string error;
  const std::optional<int64_t> number = EditNumber(*DeviceNumEdit, error);
  // Letters or an empty text keep the number the tag has, never 0.
  if (!number) {
    RefuseNumber(*DeviceNumEdit, error);
    return;
  }
  // A negative number would wrap into the 16-bit setting: refused as well.
  if (*number < 0 || *number > 0xFFFF) {
    RefuseNumber(*DeviceNumEdit, FormatHint(UPI_DEVICE_NUMBER_TEXT, 0xFFFF));
    return;
  }
  // Stored only after both checks have passed.
  UPITag().DeviceNumber = static_cast<uint16_t>(*number);
}

void TUpiTagForm::ShowSettings() {
  FFilling = true;
  ShowCommonSettings();
  TUPITag& tag = UPITag();
  // For example, number 5 selects item 4. Numbers 0 and 24 and above select the additional item,
  // and so does 24 itself through 24 - 1 = 23.
  ParamsBox->setCurrentIndex(tag.ChannelNumber > UPI_OTHER_PARAM_INDEX || tag.ChannelNumber == 0
                                 ? UPI_OTHER_PARAM_INDEX
                                 : tag.ChannelNumber - 1);
  // Runs while FFilling holds. For a list item it writes the same number back; for a new tag it
  // also sets the description from the item.
  ParamsBoxChange();
  // Shown again after ParamsBoxChange, so the additional item shows the stored number.
  ParamNumEdit->setText(QString::number(tag.ChannelNumber));
  DeviceNumEdit->setText(QString::number(tag.DeviceNumber));
  UnmarkEdit(*ParamNumEdit);
  UnmarkEdit(*DeviceNumEdit);
  FFilling = false;
}

void TUpiTagForm::SetReadOnly(bool AReadOnly) {
  TUPITagFormBase::SetReadOnly(AReadOnly);
  // Applies the same rule as ParamsBoxChange with the new state, so leaving read-only does not
  // enable the number edit for a list item.
  ParamNumEdit->setEnabled(ParamsBox->currentIndex() == UPI_OTHER_PARAM_INDEX && !AReadOnly);
}

}  // namespace zorvu::gui
