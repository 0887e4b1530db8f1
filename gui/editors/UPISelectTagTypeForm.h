#pragma once
// TUPISelectTagTypeForm: asks which kind of SEM-3 tag a new tag is (instantaneous or
// accumulated); the SEM-3's tag factory then opens the editor of that kind. It edits no tag.
#include "gui/editors/EditorForms.h"

class QComboBox;
class QLabel;

namespace zorvu::gui {

class TUPISelectTagTypeForm : public TTagForm {
  Q_OBJECT
 public:
  explicit TUPISelectTagTypeForm(QWidget* AOwner);
  ~TUPISelectTagTypeForm() override;

  QLabel* TagTypeLabel = nullptr;
  QComboBox* TagTypeComboBox = nullptr;

  // The SEM-3's tag factory: an existing tag opens the editor of its kind; a new one asks
  // first (registered with the dialog registry, so a start of polling closes it), and a
  // cancelled question gives no editor.
  static std::unique_ptr<TTagForm> CreateForm(QWidget* AOwner, TDevice* ADevice, TTag* ATag, bool AReadOnly);

 protected:
  void ShowSettings() override {}
  bool ApplySettings() override { return true; }
  void CreateEditedTag() override {}
};

void RegisterUPITagForms();

}  // namespace zorvu::gui
