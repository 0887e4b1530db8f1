#pragma once
// The group editors of the OPC client kinds, on a clone of the group: name and update rate,
// and for OPC DA the deadband. OK copies the clone into the group; the OPC UA editor then hands
// a changed rate down to the group's tags (sampling interval) and subgroups.
#include <memory>

#include "gui/dialogs/ModalForm.h"

class QLineEdit;
class QPushButton;

namespace zorvu {
class TDevice;
class TOPCClientGroup;
class TOPCDAClientGroup;
class TOPCUaClientGroup;
}  // namespace zorvu

namespace zorvu::gui {

class TOPCClientGroupEditForm : public TModalForm {
  Q_OBJECT
 public:
  ~TOPCClientGroupEditForm() override;
  void SetReadOnly(bool AReadOnly);
  const TOPCClientGroup& EditedGroup() const { return *FGroup; }

  QWidget* MainPanel;
  QLineEdit* GroupNameEdit;
  QLineEdit* UpdateRateEdit;
  QLineEdit* DeadbandEdit = nullptr;  // OPC DA only
  QPushButton *OKButton, *CancelButton;

 protected:
  TOPCClientGroupEditForm(QWidget* AOwner, TOPCClientGroup& AGroup, bool AWithDeadband);
  void showEvent(QShowEvent* AEvent) override;
  // OK: the group takes the clone's settings.
  virtual void OKButtonClick();

  std::unique_ptr<TOPCClientGroup> FGroup;
  TOPCClientGroup& FSourceGroup;

 private:
  bool FFilling = false;
};

class TOPCDAGroupEditForm : public TOPCClientGroupEditForm {
  Q_OBJECT
 public:
  TOPCDAGroupEditForm(QWidget* AOwner, TOPCDAClientGroup& AGroup);
};

class TOPCUAGroupEditForm : public TOPCClientGroupEditForm {
  Q_OBJECT
 public:
  TOPCUAGroupEditForm(QWidget* AOwner, TDevice* ADevice, TOPCUaClientGroup& AGroup);

 protected:
  void OKButtonClick() override;

 private:
  TDevice* FDevice;
};

}  // namespace zorvu::gui
