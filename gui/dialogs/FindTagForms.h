#pragma once
// Finding a tag by its name: the search itself (tested without a window), the find window
// and the results window. A result row keeps the tag's full name, not the tag: going to it
// looks the tag up again, so a row whose tag has gone does nothing.
#include <QtWidgets/QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zorvu {
class TConfiguration;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

struct TFoundTag {
  std::string Name, FullName;
};

// The search text as compared: lower-cased unless the case counts.
std::string SearchText(const std::string& AText, bool ACaseSensitive);
// Every device's tags in order (hidden devices too) whose name equals (AExact) or holds the text.
std::vector<TFoundTag> FindTags(const TConfiguration& AConfig, const std::string& AText, bool AExact,
                                bool ACaseSensitive);
std::string NoMatchText(const std::string& AComparedText);
// A device's tag by its full name, looked up anew; null when no device has it.
TTag* FindConfigTag(const TConfiguration& AConfig, const std::string& AFullName);

class TFindTegForm : public QDialog {
  Q_OBJECT
 public:
  explicit TFindTegForm(QWidget* AOwner = nullptr);
  QLineEdit* TegNameEdit;
  QCheckBox* exactMatch;
  QCheckBox* caseSensce;
  QGroupBox* RadioGroup1;
  QPushButton* OkButton;
  QPushButton* CancelButton;
};

class TTagsListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TTagsListForm(QWidget* AOwner = nullptr);
  void SetTags(const std::vector<TFoundTag>& ATags);
  // "Перейти к тегу" and the double-click: the selected row's full name to OnGoToTag, and
  // the window closes when the tag was found; nothing without a selected row.
  void GoToSelectedTag();
  std::function<bool(const std::string& AFullName)> OnGoToTag;
  QTreeWidget* TagsListView;
  QAction* GoToTagItem;
};

}  // namespace zorvu::gui
