/*
 * Parses and checks number fields and records refusals on the field itself, then provides small
 * builders for dialog button rows, tab pages and labelled controls. A check first clears the
 * field's marks, parses the trimmed text, and compares it with the optional Min and Max. On
 * failure it sets the red style, the tool tip and the checkError and refusedNumber properties,
 * leaving the caller's value as it was. RefusedNumber, RefusedNumberEdit and RevealRefusedNumber
 * read those properties back so an editor's OK can find, show and focus a refused field. Integers
 * take either a wide 64-bit path or the shared CheckNumber path.
 */
#include "gui/editors/EditHelpers.h"

#include <fmt/format.h>

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "foundation/FormatSettings.h"
#include "foundation/TextUtils.h"

namespace zorvu::gui {

namespace {

// fmt placeholders, filled with the bounds as NumberText prints them, or with infinity signs where
// a bound is missing.
constexpr const char* RANGE_MESSAGE = "Допустимы значения от {} до {}";

// Whole values under 1e15 in magnitude print without a fraction, e.g. 4294967295.0 gives
// "4294967295"; the bound keeps the int64_t cast in range. Other values use fmt's double form,
// e.g. 0.5 gives "0.5".
std::string NumberText(double AValue) {
  if (std::floor(AValue) == AValue && std::fabs(AValue) < 1e15) return fmt::format("{}", static_cast<int64_t>(AValue));
  return fmt::format("{}", AValue);
}

// Every check starts here, so a field that now passes loses the marks of an earlier refusal.
void Unmark(QLineEdit& AEdit) {
  AEdit.setToolTip(QString());
  AEdit.setProperty(CHECK_ERROR_PROPERTY, QString());
  AEdit.setProperty(REFUSED_NUMBER_PROPERTY, false);
  AEdit.setStyleSheet(QString());
}

// ARefused separates a refused number (true) from an explanatory mark (false), and RefusedNumber
// relies on that difference. The message always goes into checkError, even when Hint suppresses
// the tool tip.
void Mark(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck, bool ARefused = true) {
  const QString message = QString::fromStdString(AMessage);
  if (ACheck.Hint) AEdit.setToolTip(message);
  AEdit.setProperty(CHECK_ERROR_PROPERTY, message);
  AEdit.setProperty(REFUSED_NUMBER_PROPERTY, ARefused);
  AEdit.setStyleSheet(ACheck.KeepFontColor ? "QLineEdit { background: red; }"
                                           : "QLineEdit { background: red; color: yellow; }");
}

// The refusal of a number past the check's low (or high) bound: the bound's own hint, else the range.
std::string RangeError(const TEditCheck& ACheck, bool ALow) {
  if (const char* hint = ALow ? ACheck.LowHint : ACheck.HighHint) return hint;
  // Example: Min 0, Max 255 and no hints gives "Допустимы значения от 0 до 255"; a missing Max
  // prints the infinity sign instead.
  return fmt::format(RANGE_MESSAGE, ACheck.Min ? NumberText(*ACheck.Min) : "-∞",
                     ACheck.Max ? NumberText(*ACheck.Max) : "∞");
}

// The parsed value, or the message why the text is refused.
template <class TParse>
bool Parse(QLineEdit& AEdit, const TEditCheck& ACheck, TParse AParse, double& AValue, std::string& AError) {
  // The parsers report bad text by throwing; the exception's what() text becomes the refusal
  // message unchanged.
  try {
    AValue = AParse(AEdit.text().trimmed().toStdString());
  } catch (const std::exception& e) {
    AError = e.what();
    return false;
  }
  // low is decided first, so a value below Min picks the low hint; Max is the cause only when the
  // value is not low.
  const bool low = ACheck.Min && AValue < *ACheck.Min;
  if (low || (ACheck.Max && AValue > *ACheck.Max)) {
    AError = RangeError(ACheck, low);
    return false;
  }
  return true;
}

// Shared path for floats and narrow integers: AValue is written only when both the parse and the
// range check pass.
bool CheckNumber(QLineEdit& AEdit, double& AValue, const TEditCheck& ACheck, bool AInteger) {
  Unmark(AEdit);
  double value = 0;
  std::string error;
  // A range past 32 bits is read whole: the loader takes a period up to 4294967295.
  const bool wide = (ACheck.Max && *ACheck.Max > std::numeric_limits<int32_t>::max()) ||
                    (ACheck.Min && *ACheck.Min < std::numeric_limits<int32_t>::min());
  // The integer parser is chosen per call, StrToInt64Checked for wide ranges and StrToIntChecked
  // otherwise. Both results go through double so Parse can compare them with the optional bounds.
  const bool ok = AInteger ? Parse(AEdit, ACheck, [&](const std::string& t) {
    return wide ? static_cast<double>(StrToInt64Checked(t, ACheck.PositiveOnly))
                : static_cast<double>(StrToIntChecked(t, ACheck.PositiveOnly));
  }, value, error)
                           : Parse(AEdit, ACheck, [&](const std::string& t) {
                               return StrToFloatChecked(t, ACheck.PositiveOnly);
                             }, value, error);
  if (!ok) {
    Mark(AEdit, error, ACheck);
    return false;
  }
  AValue = value;
  return true;
}

}  // namespace

// Only a check with both bounds declares anything. With PositiveOnly a negative Min is declared as
// 0, e.g. Min -10, Max 100 declares 0..100. The bounds are cast to qlonglong, so a fractional
// bound loses its fraction.
void DeclareRange(QLineEdit& AEdit, const TEditCheck& ACheck) {
  if (!ACheck.Min || !ACheck.Max) return;
  const double low = ACheck.PositiveOnly && *ACheck.Min < 0 ? 0 : *ACheck.Min;
  AEdit.setProperty(RANGE_MIN_PROPERTY, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(low)));
  AEdit.setProperty(RANGE_MAX_PROPERTY, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(*ACheck.Max)));
}

// All three conditions must hold: a refusal mark, no taken-on-OK flag, and a non-empty message. A
// mark from MarkEdit sets refusedNumber false and so never counts.
bool RefusedNumber(const QLineEdit& AEdit) {
  return AEdit.property(REFUSED_NUMBER_PROPERTY).toBool() && !AEdit.property(TAKEN_ON_OK_PROPERTY).toBool() &&
         !AEdit.property(CHECK_ERROR_PROPERTY).toString().isEmpty();
}

void MarkTakenOnOk(QLineEdit& AEdit) { AEdit.setProperty(TAKEN_ON_OK_PROPERTY, true); }

// Disabled fields are skipped; the first enabled refused field found by findChildren is returned.
QLineEdit* RefusedNumberEdit(QWidget& ARoot) {
  for (QLineEdit* edit : ARoot.findChildren<QLineEdit*>())
    if (edit->isEnabled() && RefusedNumber(*edit)) return edit;
  return nullptr;
}

bool RevealRefusedNumber(QWidget& ARoot) {
  QLineEdit* edit = RefusedNumberEdit(ARoot);
  if (edit) RevealAndFocus(*edit);
  return edit != nullptr;
}

// Walks up from the widget. At each step, when the grandparent is a QTabWidget holding the current
// ancestor as a tab, that tab is selected, so nested tab widgets are each switched before the
// focus is set.
void RevealAndFocus(QWidget& AWidget) {
  // A tab widget's pages sit in its own stacked widget.
  for (QWidget *page = &AWidget, *parent = AWidget.parentWidget(); parent; page = parent, parent = parent->parentWidget())
    if (auto* tabs = qobject_cast<QTabWidget*>(parent->parentWidget()); tabs && tabs->indexOf(page) >= 0)
      tabs->setCurrentWidget(page);
  AWidget.setFocus();
}

void MarkEdit(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck) {
  Mark(AEdit, AMessage, ACheck, false);
}
void RefuseNumber(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck) {
  Mark(AEdit, AMessage, ACheck, true);
}
void UnmarkEdit(QLineEdit& AEdit) { Unmark(AEdit); }

// The range is declared before parsing, on every call, so the properties exist even when the text
// is refused. In the wide path, a negative value under PositiveOnly is refused. It gets the plain
// "positive only" message when there is no Min, otherwise the range's low text.
bool CheckEditInt(QLineEdit& AEdit, int64_t& AValue, const TEditCheck& ACheck) {
  DeclareRange(AEdit, ACheck);
  if (ACheck.Wide) {
    Unmark(AEdit);
    int64_t value = 0;
    try {
      value = StrToInt64(AEdit.text().trimmed().toStdString());
    } catch (const std::exception& e) {
      Mark(AEdit, e.what(), ACheck);
      return false;
    }
    const double number = static_cast<double>(value);
    const bool low = (ACheck.PositiveOnly && value < 0) || (ACheck.Min && number < *ACheck.Min);
    if (low || (ACheck.Max && number > *ACheck.Max)) {
      Mark(AEdit,
           ACheck.PositiveOnly && value < 0 && !ACheck.Min ? std::string("Допустимо только положительное число")
                                                           : RangeError(ACheck, low),
           ACheck);
      return false;
    }
    AValue = value;
    return true;
  }
  // Narrow path: starting from AValue means a refusal leaves it unchanged; the accepted double is
  // cast back to int64_t.
  double value = static_cast<double>(AValue);
  if (!CheckNumber(AEdit, value, ACheck, true)) return false;
  AValue = static_cast<int64_t>(value);
  return true;
}

bool CheckEditFloat(QLineEdit& AEdit, double& AValue, const TEditCheck& ACheck) {
  return CheckNumber(AEdit, AValue, ACheck, false);
}

// Returns ADefault both on a refusal and when the field really holds ADefault; CheckEditInt tells
// the two apart.
int64_t GetEditInt(QLineEdit& AEdit, int64_t ADefault, const TEditCheck& ACheck) {
  int64_t value = ADefault;
  return CheckEditInt(AEdit, value, ACheck) ? value : ADefault;
}

double GetEditFloat(QLineEdit& AEdit, double ADefault, const TEditCheck& ACheck) {
  double value = ADefault;
  return CheckEditFloat(AEdit, value, ACheck) ? value : ADefault;
}

// With AOkIsDefault OK takes Enter; otherwise both buttons have autoDefault off, so Enter presses
// neither. The buttons are parented to the dialog, and the row is appended to ALayout last.
TOkCancelButtons AddOkCancelRow(QDialog& ADialog, QBoxLayout& ALayout, bool AOkIsDefault, const char* AOkCaption) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new QPushButton(QString::fromUtf8(AOkCaption), &ADialog);
  ok->setObjectName("OkButton");
  auto* cancel = new QPushButton(QString::fromUtf8("Отмена"), &ADialog);
  cancel->setObjectName("CancelButton");
  if (AOkIsDefault) {
    ok->setDefault(true);
  } else {
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
  }
  QObject::connect(ok, &QPushButton::clicked, &ADialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &ADialog, &QDialog::reject);
  row->addWidget(ok);
  row->addWidget(cancel);
  ALayout.addLayout(row);
  return {ok, cancel};
}

// APanel gets a new layout here, so it should have none yet; the zero margins let the tab widget
// fill the panel.
QTabWidget* AddPageControl(QWidget& APanel) {
  auto* main = new QVBoxLayout(&APanel);
  main->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QTabWidget(&APanel);
  pages->setObjectName("PageControl1");
  main->addWidget(pages);
  return pages;
}

QWidget* AddNamedPage(QTabWidget& APages, const char* AName, const char* ACaption) {
  auto* page = new QWidget(&APages);
  page->setObjectName(AName);
  APages.addTab(page, QString::fromUtf8(ACaption));
  return page;
}

QLineEdit* AddLabelledEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  ALayout.addRow(QString::fromUtf8(ALabel), edit);
  return edit;
}

// The label becomes the control's buddy, so the label's mnemonic moves the focus to the control.
void AddLabelledRow(QFormLayout& ALayout, QWidget* AParent, QWidget* AControl, const char* AName, const char* ALabel,
                    const char* ALabelName) {
  AControl->setObjectName(AName);
  auto* label = new QLabel(QString::fromUtf8(ALabel), AParent);
  if (ALabelName) label->setObjectName(ALabelName);
  label->setBuddy(AControl);
  ALayout.addRow(label, AControl);
}

QPushButton* NonDefaultButton(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* button = new QPushButton(QString::fromUtf8(ACaption), AParent);
  button->setObjectName(AName);
  button->setAutoDefault(false);
  return button;
}

// findChildren is recursive, so controls in nested boxes follow too; ABox itself keeps its state.
void EnableInside(QWidget& ABox, bool AEnabled) {
  for (QWidget* control : ABox.findChildren<QWidget*>()) control->setEnabled(AEnabled);
}

}  // namespace zorvu::gui
