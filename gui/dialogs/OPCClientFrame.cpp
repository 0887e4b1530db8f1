/*
 * Lets a connection's frame edit its name, refusing any name already in the dialog's list, and its
 * address, forwarding each accepted change to the dialog through OnNameChange and OnHostChange.
 */
#include "gui/dialogs/OPCClientFrame.h"

#include <fmt/format.h>

#include <QtWidgets/QLineEdit>

#include "clients/OPCServerClient.h"
#include "gui/editors/EditHelpers.h"

namespace zorvu::gui {

// Compares as QStrings without case, so Cyrillic names fold too. Returns the first match in list
// order.
TOPCServerClient* FindServerByName(const TOPCServersList& AList, const std::string& AName) {
  const QString name = QString::fromStdString(AName);
  for (int i = 0; i < AList.Count(); ++i) {
    TOPCServerClient* server = AList.GetServer(i);
    if (QString::fromStdString(server->Name()).compare(name, Qt::CaseInsensitive) == 0) return server;
  }
  return nullptr;
}

TOPCClientFrame::TOPCClientFrame(QWidget* AParent, TOPCServerClient& AClient, const TOPCServersList& AServers)
    : TEmbeddedForm(AParent), FClient(AClient), FServers(AServers) {}

// The frame's own connection is also in the list, so retyping its current name, in any case, is
// marked and not stored.
void TOPCClientFrame::NameEditChanged(QLineEdit& AEdit) {
  if (FFilling) return;
  UnmarkEdit(AEdit);
  const std::string name = AEdit.text().toStdString();
  if (FindServerByName(FServers, name)) {
    MarkEdit(AEdit, fmt::format(SERVER_NAME_EXISTS_TEXT, name));
    return;
  }
  FClient.SetName(name);
  if (OnNameChange) OnNameChange(name);
}

void TOPCClientFrame::HostEditChanged(QLineEdit& AEdit) {
  if (FFilling) return;
  const std::string host = AEdit.text().toStdString();
  FClient.SetHostValue(host);
  if (OnHostChange) OnHostChange(host);
}

}  // namespace zorvu::gui
