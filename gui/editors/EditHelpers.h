#pragma once
// Checked number fields: the text of a QLineEdit parsed as an integer or a float; a bad text
// keeps the old value and marks the field (red background, yellow text, the message as tool
// tip and as the property "checkError" tests read); a good one clears the mark.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "foundation/SettingRange.h"

class QBoxLayout;
class QDialog;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace zorvu::gui {

// The editors accept positive numbers only.
constexpr bool EDITORS_POSITIVE_ONLY = true;

struct TEditCheck {
  bool PositiveOnly = false;
  // The field's range; a value outside it is refused, never cut to fit: below Min with
  // LowHint, above Max with HighHint, each else with "Допустимы значения от %s до %s".
  std::optional<double> Min{}, Max{};
  const char* LowHint = nullptr;
  const char* HighHint = nullptr;
  // Without a hint the message is not shown as tool tip (the property is still set).
  bool Hint = true;
  // The field's own text colour is kept when it is marked.
  bool KeepFontColor = false;
  // Integers read in the full 64-bit range, exactly (not through the 32-bit user parse).
  bool Wide = false;
};

constexpr const char* CHECK_ERROR_PROPERTY = "checkError";
// A whole-number field keeps the lowest and highest value its check takes as these properties
// (set from its TEditCheck at its first check, never by hand).
constexpr const char* RANGE_MIN_PROPERTY = "rangeMin";
constexpr const char* RANGE_MAX_PROPERTY = "rangeMax";
// Set while a number field shows a text its check refused (its setting kept the value it had).
constexpr const char* REFUSED_NUMBER_PROPERTY = "refusedNumber";
// Set on a field whose number its editor reads only on OK.
constexpr const char* TAKEN_ON_OK_PROPERTY = "takenOnOk";
// A number field whose text its check refused: letters, an empty text, a number out of range.
// A mark that only explains (a name, a rule between two fields) is no refusal, nor is the mark of
// a field read only on OK: nothing was taken while typing, and OK keeps its setting as it was.
bool RefusedNumber(const QLineEdit& AEdit);
// The field's number is read only on OK: its marks while typing foretell OK's refusal.
void MarkTakenOnOk(QLineEdit& AEdit);
// The first enabled number field inside ARoot that holds a refused number; null when none does.
QLineEdit* RefusedNumberEdit(QWidget& ARoot);
// When ARoot holds a refused number, brings that field forward and focuses it: true, and the
// editor's OK keeps it open, for the setting kept a value the field does not show (a prefix of
// the number typed, or the value before the letters).
bool RevealRefusedNumber(QWidget& ARoot);
// Brings forward the tab pages that hide AWidget and gives it the focus: a field refused on a
// page the user is not looking at is shown, not focused unseen.
void RevealAndFocus(QWidget& AWidget);
// The check's range as the field's properties. CheckEditInt declares it; a field whose own parser
// checks a number apart from its text (an address with its bit) declares it here, from the same check.
void DeclareRange(QLineEdit& AEdit, const TEditCheck& ACheck);

// A whole number AMin..AMax read in 64 bits, with the field's own refusal texts.
constexpr TEditCheck RangeCheck(int64_t AMin, int64_t AMax, const char* ALowHint = nullptr,
                                const char* AHighHint = nullptr) {
  TEditCheck check;
  check.Min = static_cast<double>(AMin);
  check.Max = static_cast<double>(AMax);
  check.LowHint = ALowHint;
  check.HighHint = AHighHint;
  check.Wide = true;
  return check;
}
// A setting's declared range, as its loader takes it.
constexpr TEditCheck RangeCheck(const TSettingRange& ARange, const char* ALowHint = nullptr,
                                const char* AHighHint = nullptr) {
  return RangeCheck(ARange.Min, ARange.Max, ALowHint, AHighHint);
}
// A setting's declared range from 0, a number below it refused as "not positive" as the editors'
// plain number fields have always said.
constexpr TEditCheck PositiveRangeCheck(const TSettingRange& ARange) {
  TEditCheck check = RangeCheck(ARange, "Допустимо только положительное число");
  check.PositiveOnly = true;
  return check;
}
// The range of a setting of type T from AMin (never below 0) to the type's top.
template <class T>
constexpr TEditCheck WidthRange(int64_t AMin = 0) {
  return RangeCheck(AMin < 0 ? 0 : AMin, static_cast<int64_t>(std::numeric_limits<T>::max()));
}
// The edit-field rule for a setting of type T: positive only, and a value outside the type's
// own range refused with the field's hint, never cut to its low bits.
template <class T>
constexpr TEditCheck SettingCheck() {
  TEditCheck check;
  check.PositiveOnly = EDITORS_POSITIVE_ONLY;
  check.Min = static_cast<double>(std::numeric_limits<T>::min());
  check.Max = static_cast<double>(std::numeric_limits<T>::max());
  return check;
}

// The field's text as a whole number by ACheck; on a refusal the value is left as it was.
bool CheckEditInt(QLineEdit& AEdit, int64_t& AValue, const TEditCheck& ACheck);
template <class T>
bool CheckEditInt(QLineEdit& AEdit, T& ASetting, const TEditCheck& ACheck = SettingCheck<T>()) {
  int64_t value = static_cast<int64_t>(ASetting);
  if (!CheckEditInt(AEdit, value, ACheck)) return false;
  ASetting = static_cast<T>(value);
  return true;
}
bool CheckEditFloat(QLineEdit& AEdit, double& AValue, const TEditCheck& ACheck = {});
int64_t GetEditInt(QLineEdit& AEdit, int64_t ADefault, const TEditCheck& ACheck = {});
double GetEditFloat(QLineEdit& AEdit, double ADefault, const TEditCheck& ACheck = {});
// The same marks for a field's own checks (names, cross-field rules); no refused number.
void MarkEdit(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck = {});
// The mark of a number field whose own parser refused its text, the setting left as it was.
void RefuseNumber(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck = {});
void UnmarkEdit(QLineEdit& AEdit);

// The OK and Cancel row at a dialog's foot, right-aligned: OK accepts, Cancel rejects (both
// through done(), so a form's close check applies). With AOkIsDefault Enter presses OK; without,
// neither button takes Enter.
struct TOkCancelButtons {
  QPushButton* Ok;
  QPushButton* Cancel;
};
TOkCancelButtons AddOkCancelRow(QDialog& ADialog, QBoxLayout& ALayout, bool AOkIsDefault, const char* AOkCaption = "OK");

// The page control "PageControl1" filling APanel edge to edge.
QTabWidget* AddPageControl(QWidget& APanel);
// A tab page named AName with its caption, added last.
QWidget* AddNamedPage(QTabWidget& APages, const char* AName, const char* ACaption);
// A line edit named AName in a new form row with its label.
QLineEdit* AddLabelledEdit(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel);
// AControl named AName in a new form row, behind its label (named ALabelName when given) as buddy.
void AddLabelledRow(QFormLayout& ALayout, QWidget* AParent, QWidget* AControl, const char* AName, const char* ALabel,
                    const char* ALabelName = nullptr);
template <class T>
T* AddLabelled(QFormLayout& ALayout, QWidget* AParent, const char* AName, const char* ALabel,
               const char* ALabelName = nullptr) {
  auto* control = new T(AParent);
  AddLabelledRow(ALayout, AParent, control, AName, ALabel, ALabelName);
  return control;
}
// A push button named AName that Enter never presses: Enter stays the dialog's OK.
QPushButton* NonDefaultButton(QWidget* AParent, const char* AName, const char* ACaption);
// Every control inside ABox, labels included, on or off.
void EnableInside(QWidget& ABox, bool AEnabled);

// Sets a flag for a scope (a form filling its controls, whose change handlers then write nothing
// back) and puts its old value back however the scope ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = FOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

}  // namespace zorvu::gui
