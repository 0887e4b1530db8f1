#pragma once
// "Добавление группы": one parameter group of a device's catalogue, chosen by name.
#include <QtWidgets/QDialog>
#include <string>

class QComboBox;
class QPushButton;

namespace zorvu {
class TDevice;
}

namespace zorvu::gui {

constexpr const char* GROUPS_LIST_CAPTION = "Добавление группы";

class TGroupsListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TGroupsListForm(QWidget* AOwner = nullptr);
  // Fills the list with the parameter-group names of the device's kind and selects the first;
  // a device of no catalogue family leaves it empty.
  void SetDevice(const TDevice& ADevice);
  // The chosen name: the box's text.
  std::string GroupName() const;

  QComboBox* GroupsBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;
};

}  // namespace zorvu::gui
