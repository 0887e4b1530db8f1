#pragma once
// Rows the device and tag editors of the flow computers and the SNMP agent share: a labelled
// drop-down list, a check box row, the connection-loss list, the poll rows of a tag page, and
// number checks against a field's own range.
#include <QtWidgets/QLineEdit>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QWidget;

namespace zorvu::gui {

constexpr const char* ACCESS_ITEMS[] = {"Чтение и запись", "Только чтение", "Только запись"};
constexpr const char* OPC_UPDATE_HINT = "Обновляет значение тега в OPC пространстве даже если оно не изменилось.";
constexpr const char* POLL_ONCE_HINT = "Параметр будет опрошен один раз";

// A drop-down list named AName in a new row, its label named ALabelName.
QComboBox* AddLabelledCombo(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabelName,
                            const char* ALabel, std::initializer_list<const char*> AItems = {});
// A check box named AName in a row of its own; AHint as its tool tip.
QCheckBox* AddCheckRow(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption,
                       const char* AHint = nullptr);
// "Отсутствие связи с устройством": "Все теги в BAD" (AllTagsBad), "Любой из тегов в BAD".
QComboBox* AddConnectionLossBox(QFormLayout& ALayout, QWidget* AParent);

// The poll rows of a tag page: both periods, "Обновлять в OPC…", "Однократный опрос".
struct TTagPollRows {
  QLineEdit* PeriodEdit = nullptr;
  QLineEdit* ResPeriodEdit = nullptr;
  QCheckBox* OPCUpdateCheckBox = nullptr;
  QCheckBox* PollOnceCheckBox = nullptr;
  // Each period edit open exactly when "Однократный опрос" is off and the form editable.
  void UpdatePeriodEdits(bool AReadOnly) const;
};
TTagPollRows AddTagPollRows(QFormLayout& ALayout, QWidget* AParent, const char* APeriodName,
                            const char* AResPeriodName, const char* AResPeriodLabel);

// The edit-field rule with the field's own range: a text outside AMin..AMax (or no integer) marks
// the edit with the range as hint and leaves AValue.
bool CheckEditRange(QLineEdit& AEdit, int64_t& AValue, int64_t AMin, int64_t AMax);
template <class T>
bool CheckEditRange(QLineEdit& AEdit, T& ASetting, int64_t AMin = std::numeric_limits<T>::min(),
                    int64_t AMax = static_cast<int64_t>(std::numeric_limits<T>::max())) {
  int64_t value = static_cast<int64_t>(ASetting);
  if (!CheckEditRange(AEdit, value, AMin, AMax)) return false;
  ASetting = static_cast<T>(value);
  return true;
}

// Every direct child of APage enabled by AEnabled, but ASkip.
void EnablePageControls(QWidget& APage, bool AEnabled, const QWidget* ASkip = nullptr);

// The live "tries" edits of a device editor: each valid text goes to the device at once, by
// the edit-field rule; AFilling mutes them while the form fills. ADevice gives the edited device.
template <class TGetDevice>
void BindTryEdits(QObject& AForm, QLineEdit& ACount, QLineEdit& ADelay, const bool& AFilling, TGetDevice ADevice) {
  QObject::connect(&ACount, &QLineEdit::textChanged, &AForm, [&ACount, &AFilling, ADevice] {
    if (AFilling) return;
    auto count = ADevice().TryCount();
    if (CheckEditSetting(ACount, count)) ADevice().SetTryCount(count);
  });
  QObject::connect(&ADelay, &QLineEdit::textChanged, &AForm, [&ADelay, &AFilling, ADevice] {
    if (AFilling) return;
    auto delay = ADevice().TryDelay();
    if (CheckEditSetting(ADelay, delay)) ADevice().SetTryDelay(delay);
  });
}

}  // namespace zorvu::gui
