/*
 * Helpers shared by the OPC client device, group and tag editors. Server boxes hold the
 * connection's GUID text as item data under ID_ROLE, with item 0 as the no-server entry, so
 * FillServerBox, SelectServer and ServerBoxId all rely on that layout. The type and access helpers
 * map stored codes to list indexes and back, BrowseForItem chains the two modal browse windows,
 * and the text helpers format a deadband and turn a browse id into a tag name.
 */
#include "gui/editors/OPCClientEditorKit.h"

#include <fmt/format.h>

#include <QtWidgets/QComboBox>
#include <algorithm>

#include "clients/OPCClientDevice.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "model/AppStateUnit.h"

namespace zorvu::gui {

namespace {
constexpr int ID_ROLE = Qt::UserRole;
}

TOPCServerClient* FindClientConnection(const std::string& AId, TOPCServerType AType) {
  TOPCServersList* servers = CurrentOPCServers();
  // An empty id skips the lookup, so a device with no server set gets nullptr even when the list
  // exists.
  TOPCServerClient* server = servers && !AId.empty() ? servers->Find(AId) : nullptr;
  return server && server->ServerType() == AType ? server : nullptr;
}

void FillServerBox(QComboBox& ABox, TOPCServerType AType) {
  ABox.clear();
  ABox.addItem(QString::fromUtf8(NO_SERVER_TEXT));
  TOPCServersList* servers = CurrentOPCServers();
  for (int i = 0; servers && i < servers->Count(); ++i) {
    TOPCServerClient* server = servers->GetServer(i);
    if (server->ServerType() == AType)
      ABox.addItem(QString::fromStdString(server->Name()), QString::fromStdString(server->GuidText()));
  }
}

void SelectServer(QComboBox& ABox, const std::string& AId) {
  const QString id = QString::fromStdString(AId);
  // The loop starts at 1 to skip "Не задано"; an empty id matches nothing and so selects item 0.
  for (int i = 1; i < ABox.count(); ++i)
    if (!id.isEmpty() && ABox.itemData(i, ID_ROLE).toString().compare(id, Qt::CaseInsensitive) == 0) {
      ABox.setCurrentIndex(i);
      return;
    }
  ABox.setCurrentIndex(0);
}

std::string ServerBoxId(const QComboBox& ABox) {
  if (ABox.currentIndex() <= 0) return {};
  // Upper-casing makes stored ids uniform whatever case GuidText uses, and SelectServer compares
  // without case, so either form selects its entry again.
  return ABox.currentData(ID_ROLE).toString().toUpper().toStdString();
}

void FillTypeBox(QComboBox& ABox, std::span<const TOPCTypeItem> ATypes) {
  for (const TOPCTypeItem& item : ATypes) ABox.addItem(QString::fromUtf8(item.Text), int(item.Code));
}

int TypeIndex(std::span<const TOPCTypeItem> ATypes, uint16_t ACode) {
  const auto found =
      std::find_if(ATypes.begin(), ATypes.end(), [ACode](const TOPCTypeItem& AItem) { return AItem.Code == ACode; });
  return found == ATypes.end() ? -1 : static_cast<int>(found - ATypes.begin());
}

void FillAccessBox(QComboBox& ABox) {
  for (const char* item : {"Чтение и запись", "Только чтение", "Только запись"}) ABox.addItem(QString::fromUtf8(item));
}

// The indexes follow the order of FillAccessBox: 0 is full access, 1 read only, 2 write only.
int AccessIndex(TTagAccessType AAccess) { return AAccess == atRead ? 1 : AAccess == atWrite ? 2 : 0; }

// Any index other than 1 or 2, including -1 for an empty box, maps to atFull.
TTagAccessType AccessOfIndex(int AIndex) { return AIndex == 1 ? atRead : AIndex == 2 ? atWrite : atFull; }

std::optional<TOPCBrowsedItem> BrowseForItem(QWidget* AOwner, const std::string& AServerId, TOPCServerType AType) {
  TOPCServerClient* server = FindClientConnection(AServerId, AType);
  // Nothing is browsed while the application is running.
  if (!server || AppState().Running()) return std::nullopt;
  if (!TOPCUABrowseWaitForm::BrowseOPCServer(AOwner, *server, nullptr, false, false, "")) return std::nullopt;
  // The wait window is modal, so the connection may have been removed meanwhile; it is found again
  // by id rather than through the old pointer.
  server = FindClientConnection(AServerId, AType);
  if (!server || AppState().Running()) return std::nullopt;
  TOPCBrowseForm form(AOwner);
  form.SetServer(server);
  // Cancelling, or accepting with no item chosen, yields nothing.
  if (ExecRegistered(form) != QDialog::Accepted || !form.Item()) return std::nullopt;
  if (!FindClientConnection(AServerId, AType) || AppState().Running()) return std::nullopt;
  return form.Item();
}

std::string DeadbandText(double AValue) {
  // Worked cases: 12.5 gives "12.500" then "12.5"; 3.0 gives "3.000", "3." and then "3"; -0.0001
  // gives "-0.000", then "-0", which is returned as "0".
  std::string text = fmt::format("{:.3f}", AValue);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string BrowsedTagName(const std::string& ABrowseID) {
  std::string name = ABrowseID;
  // For example "Dev.Line.Temp" becomes "Dev_Line_Temp".
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

}  // namespace zorvu::gui
