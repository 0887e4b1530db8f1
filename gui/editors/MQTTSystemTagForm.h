#pragma once
// "Настройки MQTT": one system tag's MQTT binding, edited with the per-tag frame on a clone
// of the tag that the caller copies back on OK.
#include <memory>

#include "gui/dialogs/ModalForm.h"

class QPushButton;

namespace zorvu {
class TTag;
}

namespace zorvu::gui {

class TMQTTTagSettingsForm;

class TMQTTSystemTagForm : public TModalForm {
  Q_OBJECT
 public:
  TMQTTSystemTagForm(QWidget* AOwner, const TTag& ATag);
  ~TMQTTSystemTagForm() override;

  TTag& Tag() const { return *FTag; }
  TMQTTTagSettingsForm* SettingsForm() const { return FSettingsForm; }

  QWidget* MainPanel;
  QWidget* ButtonsPanel;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  std::unique_ptr<TTag> FTag;
  TMQTTTagSettingsForm* FSettingsForm;
};

}  // namespace zorvu::gui
