#pragma once
// The configuration's connections to outside OPC servers edited on copies that keep their
// identities (the devices name their connection by it): added by kind, duplicated, deleted,
// each shown in the frame of its kind. ShowOPCDAClientsForm hands them back after OK while
// polling is stopped; while polling runs the dialog only shows them.
#include <memory>
#include <string>

#include "gui/dialogs/ModalForm.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorvu {
class TOPCServerClient;
class TOPCServersList;
}  // namespace zorvu

namespace zorvu::gui {

class TOPCClientFrame;

constexpr const char* NEW_SERVER_BASE_NAME = "OPC сервер";

// The naming rule: ABase while no connection of the list bears it (case ignored), else ABase
// followed by ACounter, ACounter + 1, … until one is free.
std::string FreeServerName(const TOPCServersList& AList, const std::string& ABase, int64_t ACounter);

class TOPCDAClientsForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TOPCDAClientsForm(QWidget* AOwner = nullptr);
  ~TOPCDAClientsForm() override;

  // A copy of every connection of the list, identities kept; the first row selected.
  void ShowServers(const TOPCServersList* AServers);
  // Polling runs: the list can be looked through, nothing changed, OK is off.
  void SetReadOnly(bool AValue);
  TOPCServersList& Servers() const { return *FServers; }
  TOPCServerClient* Selected() const;
  TOPCClientFrame* Frame() const { return FFrame; }

  void AddButtonClick();
  void DeleteButtonClick();
  void DublicateButtonClick();

  QTreeWidget* ServersListView;
  QWidget* SettingsPanel;
  QPushButton *AddButton, *DeleteButton, *DublicateButton, *OkButton, *CancelButton;

 private:
  // Named by the rule, appended, its row selected and its frame shown.
  void AddServer(std::unique_ptr<TOPCServerClient> AServer, const std::string& ABase, int64_t ACounter);
  QTreeWidgetItem* AddRow(TOPCServerClient& AServer);
  void SelectRow(QTreeWidgetItem* ARow);
  // The frame of the selected row's kind in the settings panel; none without a selection.
  void ShowSettings();

  std::unique_ptr<TOPCServersList> FServers;
  TOPCClientFrame* FFrame = nullptr;
  bool FReadOnly = false;
};

// The "OPC серверы" command: the dialog on copies; after OK, and only while polling is still
// stopped, the configuration's connections are replaced by the dialog's. True when they were.
bool ShowOPCDAClientsForm(QWidget* AOwner);
bool ApplyOPCClients(TOPCDAClientsForm& AForm, TOPCServersList& ATarget);

}  // namespace zorvu::gui
