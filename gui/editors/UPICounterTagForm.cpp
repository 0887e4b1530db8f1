/*
 * Builds the SEM-3 accumulated-value tag editor on TUPITagFormBase: a list of the values in
 * UPI_COUNTER_VALUES, an index list sized by the chosen value, a tariff list and a channel number
 * edit. Each handler writes into the tag at once unless FFilling is set. ShowSettings fills the
 * controls, replaces a command the list does not offer, lets IndexRule fix an out-of-range index,
 * and then checks the shown channel number once.
 */
#include "gui/editors/UPICounterTagForm.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "gui/editors/FormatHint.h"

namespace zorvu::gui {

namespace {

// The item given to a tag whose command is not in the table; it is the one with MaxIndex -1, so it
// has no index row.
constexpr int kSinceResetItem = 3;
// Tariffs 0 through 8 give nine items, so the item index is the tariff.
constexpr int kMaxTariff = 8;

}  // namespace

// Linear search that returns the first matching item.
int UpiCounterValueIndex(uint16_t ACommand) {
  for (int i = 0; i < static_cast<int>(std::size(UPI_COUNTER_VALUES)); ++i)
    if (UPI_COUNTER_VALUES[i].Command == ACommand) return i;
  return -1;
}

TUPICounterTagForm::TUPICounterTagForm(QWidget* AOwner) : TUPITagFormBase(AOwner, TUPITag::vtCounter) {
  setObjectName("UPICounterTagForm");
  ParamsBox = AddListRow("ParamsBox", "Label3", "Параметр");
  // Items are added in table order, so a box index is also a table index.
  for (const TUpiCounterValue& value : UPI_COUNTER_VALUES) ParamsBox->addItem(QString::fromUtf8(value.Caption));
  IndexBox = AddListRow("IndexBox", "IndexLabel", "Индекс");
  // Looked up by object name, because AddListRow returns only the box.
  IndexLabel = SettingsSheet->findChild<QLabel*>("IndexLabel");
  TariffBox = AddListRow("TariffBox", "TarifLabel", "Тариф");
  for (int tariff = 0; tariff <= kMaxTariff; ++tariff) TariffBox->addItem(QString::number(tariff));
  ChannelNumEdit = AddLabelledEdit(*FSettingsLayout, SettingsSheet, "ChannelNumEdit", "Номер канала");
  AddCommonRows();
  connect(ParamsBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) ParamsBoxChange();
  });
  connect(IndexBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FFilling && AIndex >= 0) UPITag().ParamIndex = AIndex;
  });
  connect(TariffBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (!FFilling && AIndex >= 0) UPITag().Tariff = static_cast<uint8_t>(AIndex);
  });
  connect(ChannelNumEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) ChannelNumEditChange();
  });
  resize(480, 400);
}

TUPICounterTagForm::~TUPICounterTagForm() = default;

void TUPICounterTagForm::ParamsBoxChange() {
  const int index = ParamsBox->currentIndex();
  // The index is -1 only when the box is empty.
  if (index < 0) return;
  UPITag().Command = UPI_COUNTER_VALUES[index].Command;
  // A new command can offer fewer indexes, so the index list is rebuilt and the tag's index
  // checked again.
  IndexRule();
}

void TUPICounterTagForm::IndexRule() {
  const bool filling = FFilling;
  // The flag is set so that clearing and filling the index box do not write through its handler;
  // the previous value is restored afterwards.
  FFilling = true;
  TUPITag& tag = UPITag();
  const int item = UpiCounterValueIndex(tag.Command);
  const int maxIndex = item < 0 ? -1 : UPI_COUNTER_VALUES[item].MaxIndex;
  // For a command with no index, or one not in the table, the row is hidden and ParamIndex is left
  // as it is.
  IndexBox->setVisible(maxIndex >= 0);
  IndexLabel->setVisible(maxIndex >= 0);
  if (maxIndex >= 0) {
    IndexBox->clear();
    for (int i = 0; i <= maxIndex; ++i) IndexBox->addItem(QString::number(i));
    // For example, ParamIndex 20 under the monthly command (MaxIndex 12) becomes 0, and the tag is
    // changed as well.
    if (tag.ParamIndex < 0 || tag.ParamIndex > maxIndex) tag.ParamIndex = 0;
    IndexBox->setCurrentIndex(tag.ParamIndex);
  }
  FFilling = filling;
}

void TUPICounterTagForm::ChannelNumEditChange() {
  UnmarkEdit(*ChannelNumEdit);
  DeclareRange(*ChannelNumEdit, RangeCheck(1, 0xFFFF));
  std::string error;
  const std::optional<int64_t> number = EditNumber(*ChannelNumEdit, error);
  // Above 0xFFFF the value is refused with the limit put into the message.
  if (number && *number > 0xFFFF) {
    RefuseNumber(*ChannelNumEdit, FormatHint(UPI_CHANNEL_TOO_BIG_TEXT, 0xFFFF));
    return;
  }
  // Zero, a text that is no number, or a negative one.
  if (!number || *number < 1) {
    RefuseNumber(*ChannelNumEdit, UPI_CHANNEL_TOO_SMALL_TEXT);
    return;
  }
  UPITag().ChannelNumber = static_cast<uint16_t>(*number);
}

void TUPICounterTagForm::ShowSettings() {
  FFilling = true;
  ShowCommonSettings();
  TUPITag& tag = UPITag();
  int item = UpiCounterValueIndex(tag.Command);
  if (item < 0) {
    // The tag itself is changed while it is shown, so an unknown command is saved as this item's
    // command.
    tag.Command = UPI_COUNTER_VALUES[kSinceResetItem].Command;
    item = kSinceResetItem;
  }
  ParamsBox->setCurrentIndex(item);
  IndexRule();
  // A stored tariff above 8 shows item 0 without changing the tag.
  TariffBox->setCurrentIndex(tag.Tariff <= kMaxTariff ? tag.Tariff : 0);
  ChannelNumEdit->setText(QString::number(tag.ChannelNumber));
  FFilling = false;
  // The channel number's check runs once on the shown value.
  ChannelNumEditChange();
}

}  // namespace zorvu::gui
