#pragma once
// The column chooser ("Колонки устройств"): per device kind, which columns show and in what
// order. It works on its own view settings (Sett); the caller copies them in and, on OK, back.
#include <memory>
#include <vector>

#include "gui/dialogs/ModalForm.h"
#include "gui/main/ViewSettings.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace zorvu::gui {

class TColumnsViewForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TColumnsViewForm(QWidget* AOwner = nullptr);
  ~TColumnsViewForm() override;
  TAppViewSettings& Sett() { return *FSett; }
  // Fills both boxes from the chosen kind's list (run-only columns never show).
  void ShowColumns();
  void ShowSelected();
  void ShowAll();
  void HideAll();
  void HideSelected();
  void MoveUp();
  void MoveDown();
  void Defaults();

 protected:
  // The caller copies its settings in after construction: the boxes are filled on show.
  void showEvent(class QShowEvent* AEvent) override;

 private:
  void Move(int ADelta);
  std::unique_ptr<TAppViewSettings> FSett;
  QComboBox* FDeviceTypeBox;
  QListWidget* FHiddenBox;
  QListWidget* FVisibleBox;
  // The column of each entry of the boxes.
  std::vector<TDeviceColumn*> FHidden, FVisible;
};

// The chooser's kinds in order: text and the device type that picks the list.
struct TColumnsKind {
  const char* Text;
  TDeviceType Type;
};
extern const TColumnsKind kColumnsKinds[20];

}  // namespace zorvu::gui
