#pragma once
// The OPC DA client's tag editor: the item id ("Путь") besides the common rows; a picked item
// gives the path, and a new tag also its name, type, access and description.
#include "gui/editors/OPCClientTagForm.h"

namespace zorvu {
class TOPCDAClientTag;
}

namespace zorvu::gui {

class TOPCDAClientTagForm : public TOPCClientTagForm {
  Q_OBJECT
 public:
  explicit TOPCDAClientTagForm(QWidget* AOwner);

  QLineEdit* TagPathEdit;
  TOPCDAClientTag& DATag() const;

 protected:
  void CreateEditedTag() override;
  void ShowSettings() override;
  void SetReadOnly(bool AReadOnly) override;
  void ApplyBrowsedItem(const TOPCBrowsedItem& AItem) override;
};

}  // namespace zorvu::gui
