#pragma once
// The OPC UA client's tag editor: the node id (namespace, identifier kind and identifier) on
// the "Настройки" page, and the monitored item's settings with its data-change filter on
// "Дополнительно". A picked node gives the node id and the name; a new tag also its type,
// access and description.
#include "gui/editors/OPCClientTagForm.h"

class QGroupBox;
class QLabel;

namespace zorvu {
class TOPCUAClientTag;
}

namespace zorvu::gui {

class TUpDown;

class TOPCUAClientTagForm : public TOPCClientTagForm {
  Q_OBJECT
 public:
  explicit TOPCUAClientTagForm(QWidget* AOwner);

  QGroupBox* AddressGroupBox;
  QLabel* IdentTypeLable;
  QComboBox* IdentTypeBox;
  QLineEdit* NamespaceEdit;
  TUpDown* NamespaceUpDown;
  QLineEdit* IdentEdit;
  QWidget* AddSettSheet;
  QLineEdit *SamplingPeriodEdit, *QueueSizeEdit;
  QCheckBox *DeleteOldCheckBox, *EnableFilterBox;
  QGroupBox* FilterGroupBox;
  QComboBox* TriggerBox;
  QGroupBox* DeadbandGroupBox;
  QComboBox* DeadbandTypeBox;
  QLineEdit* DeadbandValueEdit;

  TOPCUAClientTag& UATag() const;

 protected:
  void CreateEditedTag() override;
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  void ApplyBrowsedItem(const TOPCBrowsedItem& AItem) override;

 private:
  // The identifier rule: text as typed for a string id; a non-negative number for a numeric one.
  void IdentChanged();
  void DeadbandTypeChanged();
};

}  // namespace zorvu::gui
