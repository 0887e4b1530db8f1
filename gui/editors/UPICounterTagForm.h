#pragma once
// TUPICounterTagForm: the SEM-3 tag editor of an accumulated (energy counter) value: the
// value's command, its day or month index, the tariff and the measuring channel.
#include <cstdint>

#include "gui/editors/UPITagFormBase.h"

class QLabel;

namespace zorvu::gui {

constexpr const char* UPI_CHANNEL_TOO_BIG_TEXT = "Номер параметра не может быть более %U";
constexpr const char* UPI_CHANNEL_TOO_SMALL_TEXT = "Номер параметра не может быть менее 1";

// One accumulated value: its item, the command that reads it and the highest index offered
// (negative: no index).
struct TUpiCounterValue {
  const char* Caption;
  uint16_t Command;
  int MaxIndex;
};
inline constexpr TUpiCounterValue UPI_COUNTER_VALUES[] = {
    {"Приращение энергии за сутки", 64, 31},
    {"Приращение энергии за месяц", 66, 12},
    {"Энергия на начало месяца", 128, 12},
    {"Энергия от сброса", 133, -1},
};
// The item of a command; -1 for a command not offered.
int UpiCounterValueIndex(uint16_t ACommand);

class TUPICounterTagForm : public TUPITagFormBase {
  Q_OBJECT
 public:
  explicit TUPICounterTagForm(QWidget* AOwner);
  ~TUPICounterTagForm() override;

  QComboBox *ParamsBox = nullptr, *IndexBox = nullptr, *TariffBox = nullptr;
  QLabel* IndexLabel = nullptr;
  QLineEdit* ChannelNumEdit = nullptr;

 protected:
  void ShowSettings() override;

 private:
  void ParamsBoxChange();
  // Shows the indexes the command offers and selects the tag's, or 0 when it is not offered.
  void IndexRule();
  void ChannelNumEditChange();
};

}  // namespace zorvu::gui
