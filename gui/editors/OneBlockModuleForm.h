#pragma once
// TOneBlockModuleForm: the editor of a module polled with one read block (I-7017, I-7042/43/45,
// IVTM-7M). Nothing but a model change at the click reaches the edited device before OK; the
// numbers are checked while typed and OK takes each one that passes.
#include "gui/editors/FirstBlockFields.h"
#include "gui/editors/ModuleDeviceForm.h"

class QComboBox;

namespace zorvu {
class TBlock;
}

namespace zorvu::gui {

class TOneBlockModuleForm : public TModuleDeviceForm {
  Q_OBJECT
 public:
  TOneBlockModuleForm(QWidget* AOwner, const TModuleFormKind& AKind);
  ~TOneBlockModuleForm() override;

  QComboBox* FormatBox = nullptr;
  TFirstBlockFields Block0;

 protected:
  void SetReadOnly(bool AReadOnly) override;
  void ModelClicked(int AValue) override;
  void ShowModuleSettings() override;
  void ApplyModuleSettings() override;

 private:
  TBlock* FirstBlock() const;
};

}  // namespace zorvu::gui
