#pragma once
// The settings of one OPC DA connection inside the connections dialog: name, ProgID (the list
// of the servers installed on the host, read as it opens), host, description, synchronous
// calls only. Every control stores into the connection as it changes.
#include <string>
#include <vector>

#include "gui/dialogs/OPCClientFrame.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

namespace zorvu {
class TOPCDAServerClient;
}

namespace zorvu::gui {

constexpr const char* OWN_PROGID = "Zorvu.ZorvuServer.1";
constexpr const char* OWN_PROGID_TEXT = "Нельзя подключаться к себе самому!";

// The ProgIDs of the OPC DA servers on the host (this computer for an empty or local name):
// the registry's classes view, then the server-list service, our own server left out. A route
// that fails adds nothing; AError gets its message when nothing was found.
std::vector<std::string> ListOpcServerProgIDs(const std::string& AHost, std::string& AError);

class TOPCDAClientForm : public TOPCClientFrame {
  Q_OBJECT
 public:
  TOPCDAClientForm(QWidget* AParent, TOPCDAServerClient& AClient, const TOPCServersList& AServers);

  // The list opened: rebuilt from the host in the edit, the connection's ProgID shown again.
  void ProgIDDropDown();

  QLineEdit* NameEdit;
  QComboBox* ProgIDComboBox;
  QLineEdit* HostEdit;
  QPlainTextEdit* DescrMemo;
  QCheckBox* SyncCheckBox;

 private:
  void ShowSettings();
  void ProgIDChanged();
  TOPCDAServerClient& DAClient() const;
};

}  // namespace zorvu::gui
