#pragma once
// Rows and pages the device and tag editors build from: a labelled drop-down list, a check box
// row, the connection-loss list, the poll rows of a tag page, the masked password edit, the
// " Каналы связи " host, the page "Связь", the " Коррекция времени " group, and the read-only
// rules of a page.
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "gui/editors/EditorForms.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;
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

// Every direct child of APage enabled by AEnabled, but ASkip.
void EnablePageControls(QWidget& APage, bool AEnabled, const QWidget* ASkip = nullptr);

// The live "tries" edits of a device editor: each valid text goes to the device at once, by
// the edit-field rule and within the device's own limits where it declares them; AFilling
// mutes them while the form fills. ADevice gives the edited device.
template <class TGetDevice>
void BindTryEdits(QObject& AForm, QLineEdit& ACount, QLineEdit& ADelay, const bool& AFilling, TGetDevice ADevice) {
  QObject::connect(&ACount, &QLineEdit::textChanged, &AForm, [&ACount, &AFilling, ADevice] {
    if (AFilling) return;
    auto count = ADevice().TryCount();
    bool taken = false;
    if constexpr (requires { ADevice().TryCountRange(); })
      taken = CheckEditInt(ACount, count, RangeCheck(ADevice().TryCountRange()));
    else
      taken = CheckEditInt(ACount, count);
    if (taken) ADevice().SetTryCount(count);
  });
  QObject::connect(&ADelay, &QLineEdit::textChanged, &AForm, [&ADelay, &AFilling, ADevice] {
    if (AFilling) return;
    auto delay = ADevice().TryDelay();
    bool taken = false;
    if constexpr (requires { ADevice().TryDelayRange(); })
      taken = CheckEditInt(ADelay, delay, RangeCheck(ADevice().TryDelayRange()));
    else
      taken = CheckEditInt(ADelay, delay);
    if (taken) ADevice().SetTryDelay(delay);
  });
}

// The correction moment of the Gran and SuperFlo editors.
constexpr TEditCheck CORRECTION_HOUR_RANGE =
    RangeCheck(HOUR_OF_DAY_RANGE, nullptr, "Значение часа не может быть больше 23");
constexpr TEditCheck CORRECTION_MINUTE_RANGE =
    RangeCheck(MINUTE_RANGE, nullptr, "Значение минуты не может быть больше 59");
constexpr TEditCheck CORRECTION_SECOND_RANGE =
    RangeCheck(SECOND_RANGE, nullptr, "Значение секунды не может быть больше 59");

// A labelled edit that shows "*" for every character.
QLineEdit* AddPasswordEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel);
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
// The same page with its form left empty for the caller's own rows.
TLinkControls AddChannelsPage(QWidget& APage);
// The panel the channel picker fills (SelectChannelsPanel), first in the channels box.
QWidget* AddSelectChannelsPanel(QGroupBox& AChannels);
// The two "RTU через TCP" boxes of the main and the reserve channel, last in the channels box.
std::pair<QCheckBox*, QCheckBox*> AddRTUOverIPBoxes(QGroupBox& AChannels);
// The page "Связь" of the Modbus flow computers: the picker's panel and both "RTU через TCP"
// boxes in the channels box, then the connection-loss list and the tries rows. The editors
// hold these controls as a base of their own.
struct TRTULinkControls {
  QGroupBox* ChannelsGroupBox = nullptr;
  QWidget* SelectChannelsPanel = nullptr;
  QCheckBox *RTUOverIPCheckBox = nullptr, *ResRTUOverIPCheckBox = nullptr;
  QComboBox* AllTagsComboBox = nullptr;
  QLineEdit *TryCountEdit = nullptr, *TryDelayEdit = nullptr;
};
void AddRTULinkPage(QWidget& APage, TRTULinkControls& AControls);
// Each box shown only while the picker AFrame (when it is one) offers RTU through TCP for its
// channel; a read-only form leaves them as they are.
void FollowRTUOverIP(QWidget* AFrame, bool AReadOnly, QCheckBox& AMain, QCheckBox& ARes);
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
