#pragma once
// TBlockListModuleForm: the editor of a module polled with a list of read blocks (I-7041,
// I-7044/50/55, I-7012). The block page is the shared block-list panel without adding or
// planning, one block selected at a time; block settings and model clicks go into the edited
// device at once, name, description and ID on OK.
#include "gui/editors/ModuleDeviceForm.h"

namespace zorvu::gui {

class TBlocksPanel;

class TBlockListModuleForm : public TModuleDeviceForm {
  Q_OBJECT
 public:
  TBlockListModuleForm(QWidget* AOwner, const TModuleFormKind& AKind);
  ~TBlockListModuleForm() override;

  TBlocksPanel* BlocksGroupBox = nullptr;

 protected:
  void SetReadOnly(bool AReadOnly) override;
  // The model setter rebuilds the blocks: the list is filled again from them.
  void ModelClicked(int AValue) override;
  void ShowModuleSettings() override;
  void ApplyModuleSettings() override {}
};

}  // namespace zorvu::gui
