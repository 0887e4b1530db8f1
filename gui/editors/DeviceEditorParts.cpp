/*
 * Builds the shared pieces of the device editors: password and radio rows, the channels box, the
 * link page, the time-correction group, and a range check for integer edits. Each builder creates
 * its widgets on the given parent, adds them to the given layout and returns the new controls so
 * the caller can bind them.
 */
#include "gui/editors/DeviceEditorParts.h"

#include <fmt/format.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

namespace {

// fmt fills the two braces with the range's Min and Max; for example, 1 and 247 give "Допустимы
// значения от 1 до 247".
constexpr const char* RANGE_HINT = "Допустимы значения от {} до {}";

std::string RangeHint(const TIntRange& ARange) { return fmt::format(RANGE_HINT, ARange.Min, ARange.Max); }

}  // namespace

bool CheckIntField(QLineEdit& AEdit, int64_t& AValue, const TIntRange& ARange) {
  // The whole text is read in 64 bits, so a number past the setting's width is refused
  // instead of wrapping; the range is checked here with the field's own texts.
  TEditCheck check;
  check.Wide = true;
  // Parsing works on a copy, so AValue changes only when the text passes both the parse and the
  // range check.
  int64_t value = AValue;
  if (!CheckEditInt(AEdit, value, check)) return false;
  if (value < ARange.Min) {
    // A bound's own hint is used when set, otherwise the shared text; with Min 1, the text "0"
    // marks the edit with LowHint or the range text and returns false.
    MarkEdit(AEdit, ARange.LowHint ? std::string(ARange.LowHint) : RangeHint(ARange));
    return false;
  }
  if (value > ARange.Max) {
    MarkEdit(AEdit, ARange.HighHint ? std::string(ARange.HighHint) : RangeHint(ARange));
    return false;
  }
  AValue = value;
  return true;
}

QLineEdit* AddPasswordEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel) {
  QLineEdit* edit = AddLabelledEdit(ALayout, AParent, AName, ALabel);
  edit->setEchoMode(QLineEdit::Password);
  // "*" for each character whatever the style; the rule sits on the parent, so that the
  // edit's own marks (red, yellow text) can replace the edit's sheet without losing it.
  AParent->setStyleSheet(AParent->styleSheet() +
                         QString("QLineEdit#%1 { lineedit-password-character: 42; }").arg(QString::fromUtf8(AName)));
  return edit;
}

QGroupBox* AddChannelsGroupBox(QVBoxLayout& ALayout, QWidget* AParent) {
  auto* box = new QGroupBox(QString::fromUtf8(" Каналы связи "), AParent);
  box->setObjectName("ChannelsGroupBox");
  // A layout created with the box as its parent becomes the box's layout; it starts empty for the
  // caller to fill.
  new QVBoxLayout(box);
  ALayout.addWidget(box);
  return box;
}

QRadioButton* AddRadioButton(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ACaption) {
  auto* button = new QRadioButton(QString::fromUtf8(ACaption), AParent);
  button->setObjectName(AName);
  ALayout.addRow(button);
  return button;
}

TLinkControls AddLinkPage(QWidget& APage, bool AWithTestPeriod) {
  TLinkControls controls;
  // The column is installed on APage, so APage must not already have a layout of its own.
  auto* page = new QVBoxLayout(&APage);
  controls.ChannelsGroupBox = AddChannelsGroupBox(*page, &APage);
  controls.Layout = new QFormLayout;
  page->addLayout(controls.Layout);
  controls.TryCountEdit = AddLabelledEdit(*controls.Layout, &APage, "TryCountEdit", "Макс. кол-во отказов");
  controls.TryDelayEdit = AddLabelledEdit(*controls.Layout, &APage, "TryDelayEdit", "Ожидание после отказа, мс");
  // TestPeriodEdit is created only when AWithTestPeriod is true.
  if (AWithTestPeriod)
    controls.TestPeriodEdit = AddLabelledEdit(*controls.Layout, &APage, "TestPeriodEdit", "Период тестирования, с");
  page->addStretch(1);
  return controls;
}

void ShowTries(const TLinkControls& ALink, uint32_t ATryCount, uint32_t ATryDelay) {
  ALink.TryCountEdit->setText(QString::number(ATryCount));
  ALink.TryDelayEdit->setText(QString::number(ATryDelay));
}

void MakeFrameHost(QWidget& APage) {
  auto* host = new QVBoxLayout(&APage);
  // A margin-free column, so whatever is added to the page later fills it edge to edge.
  host->setContentsMargins(0, 0, 0, 0);
}

TCorrectTimeControls AddCorrectTimeGroup(QVBoxLayout& ALayout, QWidget* AParent, bool AWithCheckBox,
                                         bool AWithSecond) {
  TCorrectTimeControls controls;
  controls.Box = new QGroupBox(QString::fromUtf8(" Коррекция времени "), AParent);
  controls.Box->setObjectName("CorrectTimeGroupBox");
  controls.Layout = new QFormLayout(controls.Box);
  if (AWithCheckBox)
    controls.AutoCorrectTimeBox = AddCheckRow(*controls.Layout, controls.Box, "AutoCorrectTimeBox",
                                              "Автоматическая коррекция времени",
                                              "Флаг разрешающий автоматическую коррекцию времени");
  controls.HourEdit = AddLabelledEdit(*controls.Layout, controls.Box, "HourEdit", "Час");
  controls.HourEdit->setToolTip(QString::fromUtf8("Час в который должна произойти коррекция времени"));
  controls.MinuteEdit = AddLabelledEdit(*controls.Layout, controls.Box, "MinuteEdit", "Минута");
  controls.MinuteEdit->setToolTip(QString::fromUtf8("Минута в которую должна произойти коррекция времени"));
  if (AWithSecond) {
    controls.SecondEdit = AddLabelledEdit(*controls.Layout, controls.Box, "SecondEdit", "Секунда");
    controls.SecondEdit->setToolTip(QString::fromUtf8("Секунда в которую должна произойти коррекция времени"));
  }
  ALayout.addWidget(controls.Box);
  return controls;
}

void EnableControlsInBoxes(QWidget& APage, bool AEnabled) {
  // Only direct children are walked. Each group box stays enabled while its own children are set
  // instead, so a box's frame and title stay readable when its controls are off. For example, take
  // a page with one edit and a box of two edits, with AEnabled false: all three edits are disabled
  // and the box stays enabled.
  for (QWidget* control : APage.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
      box->setEnabled(true);
      EnableControlsInBoxes(*box, AEnabled);
    } else {
      control->setEnabled(AEnabled);
    }
  }
}

}  // namespace zorvu::gui
