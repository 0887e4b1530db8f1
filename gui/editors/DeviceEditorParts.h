#pragma once
// What the catalogue kinds' device editors build from: the checked integer field with its own
// range and refusal texts, the labelled check box and list, the masked password edit, the
// " Каналы связи " host, the " Коррекция времени " group, and the read-only rule of a page.
#include <QtCore/QString>
#include <QtWidgets/QGroupBox>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "gui/editors/EditorRows.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace zorvu::gui {

// The range of a whole-number field; a number below Min is refused with LowHint, above Max
// with HighHint, each else with "Допустимы значения от %s до %s".
struct TIntRange {
  int64_t Min = 0;
  int64_t Max = 0;
  const char* LowHint = nullptr;
  const char* HighHint = nullptr;
};

// The range of a setting of type T (never below 0), with the refusal texts given.
template <class T>
constexpr TIntRange WidthRange(const char* ALowHint = nullptr, const char* AHighHint = nullptr) {
  return {0, static_cast<int64_t>(std::numeric_limits<T>::max()), ALowHint, AHighHint};
}

// The correction moment of the Gran and SuperFlo editors.
constexpr TIntRange CORRECTION_HOUR_RANGE{0, 23, nullptr, "Значение часа не может быть больше 23"};
constexpr TIntRange CORRECTION_MINUTE_RANGE{0, 59, nullptr, "Значение минуты не может быть больше 59"};
constexpr TIntRange CORRECTION_SECOND_RANGE{0, 59, nullptr, "Значение секунды не может быть больше 59"};

// The field's text as a number of ARange: a text that is no number keeps the conversion
// message, a number outside the range the range's text; the edit is marked (red, yellow
// text, the message as hint) and AValue left as it was. Nothing is cut to fit.
bool CheckIntField(QLineEdit& AEdit, int64_t& AValue, const TIntRange& ARange);

// A labelled edit that shows "*" for every character.
QLineEdit* AddPasswordEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel);
// The group box " Каналы связи " (ChannelsGroupBox), with a layout the channel picker fills.
QGroupBox* AddChannelsGroupBox(QVBoxLayout& ALayout, QWidget* AParent);
QRadioButton* AddRadioButton(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption);
// A page's MQTT host: a layout the binding frame fills edge to edge.
void MakeFrameHost(QWidget& APage);

// The page "Связь": the channel picker's box, then "Макс. кол-во отказов" and "Ожидание после
// отказа, мс" (and "Период тестирования, с" when asked) in a form the callers may extend.
struct TLinkControls {
  QGroupBox* ChannelsGroupBox = nullptr;
  QFormLayout* Layout = nullptr;
  QLineEdit* TryCountEdit = nullptr;
  QLineEdit* TryDelayEdit = nullptr;
  QLineEdit* TestPeriodEdit = nullptr;
};
TLinkControls AddLinkPage(QWidget& APage, bool AWithTestPeriod);
void ShowTries(const TLinkControls& ALink, uint32_t ATryCount, uint32_t ATryDelay);

// The group box " Коррекция времени " with its form layout; the callers add the rows.
struct TCorrectTimeControls {
  QGroupBox* Box = nullptr;
  QFormLayout* Layout = nullptr;
  QCheckBox* AutoCorrectTimeBox = nullptr;
  QLineEdit* HourEdit = nullptr;
  QLineEdit* MinuteEdit = nullptr;
  QLineEdit* SecondEdit = nullptr;
};
// AWithCheckBox: "Автоматическая коррекция времени" first; AWithSecond: a "Секунда" row.
TCorrectTimeControls AddCorrectTimeGroup(QVBoxLayout& ALayout, QWidget* AParent, bool AWithCheckBox,
                                         bool AWithSecond);

// The read-only rule of a page: every control on it follows AEnabled; a group box itself
// stays enabled while the controls inside it follow.
void EnableControlsInBoxes(QWidget& APage, bool AEnabled);

}  // namespace zorvu::gui
