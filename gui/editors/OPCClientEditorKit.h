#pragma once
// What the OPC client device, tag and group editors share: the connection of a device found by
// its id and kind, the server list of the device editors, the data type and access lists of
// the tag editors, the browse for one item, and the name a browse id gives a tag.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "clients/OPCServerClient.h"
#include "gui/dialogs/OPCBrowseForm.h"

class QComboBox;
class QWidget;

namespace zorvu::gui {

constexpr const char* NO_SERVER_TEXT = "Не задано";

struct TOPCTypeItem {
  const char* Text;
  uint16_t Code;
};
constexpr TOPCTypeItem DA_TAG_TYPES[] = {{"Bool", 11},   {"UInt8", 17},  {"Int8", 16},     {"UInt16", 18},
                                         {"Int16", 2},   {"UInt32", 19}, {"Int32", 3},     {"UInt64", 21},
                                         {"Int64", 20},  {"Float", 4},   {"Double", 5},    {"DateTime", 7},
                                         {"String", 8},  {"Currency", 6}};
constexpr TOPCTypeItem UA_TAG_TYPES[] = {{"Bool", 11},    {"UInt8", 17},     {"Int8", 16},   {"UInt16", 18},
                                         {"Int16", 2},    {"UInt32", 19},    {"Int32", 3},   {"UInt64", 21},
                                         {"Int64", 20},   {"Float", 4},      {"Double", 5},  {"DateTime", 7},
                                         {"UnixTime", 272}, {"String", 8},   {"LocalText", 273}};

// The configuration's connection of that id (GUID text, any case) and kind; nullptr when there
// is none or it is of the other kind.
TOPCServerClient* FindClientConnection(const std::string& AId, TOPCServerType AType);

// "Не задано", then every connection of the kind in the configuration's order under its name.
void FillServerBox(QComboBox& ABox, TOPCServerType AType);
// The item whose connection's id is AId (first match from item 1), else item 0.
void SelectServer(QComboBox& ABox, const std::string& AId);
// The id of the chosen connection as GUID text in braces, upper case; empty for "Не задано".
std::string ServerBoxId(const QComboBox& ABox);

void FillTypeBox(QComboBox& ABox, std::span<const TOPCTypeItem> ATypes);
// The position of the code in the list; -1 when it is not there.
int TypeIndex(std::span<const TOPCTypeItem> ATypes, uint16_t ACode);
void FillAccessBox(QComboBox& ABox);
// The access list's index of a stored access; any other value shows as 0.
int AccessIndex(TTagAccessType AAccess);
TTagAccessType AccessOfIndex(int AIndex);

// The connection's top read behind the wait window, then the browse window. The connection is
// looked up again by its id after each modal window, and nothing is picked when it is gone or
// polling started meanwhile.
std::optional<TOPCBrowsedItem> BrowseForItem(QWidget* AOwner, const std::string& AServerId, TOPCServerType AType);
// A deadband as "0.###": at most three decimals, no trailing zeros, the point as separator.
std::string DeadbandText(double AValue);
// A browse id as a tag name: "." joins names into full names, so it becomes "_".
std::string BrowsedTagName(const std::string& ABrowseID);

}  // namespace zorvu::gui
