#pragma once
// The device editor's "MQTT" page: the device's defaults for the binding of new tags, and the
// device's system tags with their bindings, each edited in "Настройки MQTT".
#include "gui/editors/EmbeddedForm.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorvu {
class TDevice;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

class TMQTTDeviceDefaults;

class TDeviceMQTTBindForm : public TEmbeddedForm {
  Q_OBJECT
 public:
  TDeviceMQTTBindForm(QWidget* AParent, TDevice& ADevice, bool AReadOnly);

  void ShowSettings();
  // "Редактировать" and "Удалить" on the selected row.
  void EditSelected();
  void DeleteSelected();
  TTag* RowTag(QTreeWidgetItem* AItem) const;

  QTreeWidget* TagsListView;
  QAction* EditPopupMenuItem;
  QAction* DeletePopupMenuItem;
  QGroupBox* SettingsGroupBox;
  QComboBox* MQTTBrokersBox;
  QCheckBox* AutoConfigCheckBox;
  QGroupBox* TopicsGroupBox;
  QRadioButton* FullPathButton;
  QRadioButton* HashSummButton;
  QRadioButton* ManualButton;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void FillRow(QTreeWidgetItem* AItem);

  TDevice& FDevice;
  bool FReadOnly;
  TMQTTDeviceDefaults* FDefaults;
  int FMQTTBrokerIndex = 1;
  int FMQTTTopicIndex = 2;
};

}  // namespace zorvu::gui
