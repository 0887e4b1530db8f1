#pragma once
// Checked number fields: the text of a QLineEdit parsed as an integer or a float; a bad text
// keeps the old value and marks the field (red background, yellow text, the message as tool
// tip and as the property "checkError" tests read); a good one clears the mark.
#include <cstdint>
#include <optional>
#include <string>

class QBoxLayout;
class QDialog;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace zorvu::gui {

struct TEditCheck {
  bool PositiveOnly = false;
  // The field's range; a value outside it is refused ("Допустимы значения от %s до %s"),
  // never cut to fit.
  std::optional<double> Min, Max;
  // Without a hint the message is not shown as tool tip (the property is still set).
  bool Hint = true;
  // The field's own text colour is kept when it is marked.
  bool KeepFontColor = false;
  // Integers read in the full 64-bit range, exactly (not through the 32-bit user parse).
  bool Wide = false;
};

constexpr const char* CHECK_ERROR_PROPERTY = "checkError";

bool CheckEditInt(QLineEdit& AEdit, int64_t& AValue, const TEditCheck& ACheck = {});
bool CheckEditFloat(QLineEdit& AEdit, double& AValue, const TEditCheck& ACheck = {});
int64_t GetEditInt(QLineEdit& AEdit, int64_t ADefault, const TEditCheck& ACheck = {});
double GetEditFloat(QLineEdit& AEdit, double ADefault, const TEditCheck& ACheck = {});
// The same marks for a field's own checks (names, cross-field rules).
void MarkEdit(QLineEdit& AEdit, const std::string& AMessage, const TEditCheck& ACheck = {});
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

}  // namespace zorvu::gui
