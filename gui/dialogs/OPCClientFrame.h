#pragma once
// What the two OPC connection frames share: the connection they edit, the dialog's list the
// name is checked against, the events that tell the dialog's row about a new name or address,
// and the name rule (a name another connection, or this one, bears in any case is refused).
#include <functional>
#include <string>

#include "gui/editors/EmbeddedForm.h"

class QLineEdit;

namespace zorvu {
class TOPCServerClient;
class TOPCServersList;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* OPC_SERVERS_CAPTION = "OPC серверы";
constexpr const char* SERVER_NAME_EXISTS_TEXT = "Сервер с имененм \"{}\" уже существует";

using TOnParamChange = std::function<void(const std::string&)>;

// The connection of that name in the list, case ignored (Cyrillic letters too); nullptr when none.
TOPCServerClient* FindServerByName(const TOPCServersList& AList, const std::string& AName);

class TOPCClientFrame : public TEmbeddedForm {
  Q_OBJECT
 public:
  TOPCServerClient& Client() const { return FClient; }
  TOnParamChange OnNameChange;
  TOnParamChange OnHostChange;

 protected:
  TOPCClientFrame(QWidget* AParent, TOPCServerClient& AClient, const TOPCServersList& AServers);
  // The name edit's change: marks a name that is taken and keeps the old one.
  void NameEditChanged(QLineEdit& AEdit);
  // The address edit's change: stored, then told to the dialog.
  void HostEditChanged(QLineEdit& AEdit);

  TOPCServerClient& FClient;
  const TOPCServersList& FServers;
  bool FFilling = false;  // the change handlers store nothing while the frame fills its controls
};

}  // namespace zorvu::gui
