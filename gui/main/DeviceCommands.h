#pragma once
// The device-type picker and what the device commands of the window share: the kinds the
// picker offers, in order, and the texts of the questions and messages.
#include <QtWidgets/QDialog>
#include <string>

#include "model/DeviceTypes.h"

class QListWidget;
class QPushButton;

namespace zorvu {
class TDevice;
}

namespace zorvu::gui {

struct TDeviceTypeEntry {
  const char* Caption;
  TDeviceType Type;
};
// The picker's entries, in its order.
extern const TDeviceTypeEntry DEVICE_TYPE_ENTRIES[60];

constexpr const char* GROUP_OF_NEW_DEVICE = "Группа";

std::string DeviceExistsText(const std::string& AFullName);
std::string DeleteDeviceText(const std::string& AName);
std::string DeleteAllTagsText(const std::string& AName);
// Whether the kind has a device editor: the add-same-kind, edit, show-settings and
// double-click commands need one.
bool HasDeviceEditor(TDeviceType AType);
// A Modbus-planned kind plans its read blocks again.
void ReplanBlocks(TDevice& ADevice);

class TSelectDeviceForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectDeviceForm(QWidget* AOwner = nullptr);
  // The kind of the selected entry; dtNone when none is selected.
  TDeviceType GetSelectedDeviceType() const;
  QListWidget* DevicesListBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;
};

// Runs the picker (registered while shown); its kind on OK, else dtNone.
TDeviceType SelectDeviceType(QWidget* AOwner);

}  // namespace zorvu::gui
