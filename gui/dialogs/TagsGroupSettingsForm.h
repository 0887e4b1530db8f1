#pragma once
// The poll settings of several tags at once: the main and reserve periods and poll-once. The
// period boxes mark a bad or negative number while typing; the dialog does not block OK, the
// caller checks the texts again.
#include <QtWidgets/QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zorvu::gui {

constexpr const char* TAGS_GROUP_SETTINGS_CAPTION = "Настройки тегов";
constexpr const char* NEGATIVE_PERIOD_TEXT = "Период опроса не может быть отрицательным числом!";

class TTagsGroupSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TTagsGroupSettingsForm(QWidget* AOwner = nullptr);
  bool PollOnce() const;
  // Checks the box; both period boxes are enabled exactly when the value is false.
  void SetPollOnce(bool AValue);

  QLineEdit* PeriodEdit;
  QLineEdit* ResPeriodEdit;
  QCheckBox* PollOnceCheckBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  static void CheckPeriod(QLineEdit& AEdit);
};

}  // namespace zorvu::gui
