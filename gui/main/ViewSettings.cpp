/*
 * Defines the default column layouts of the device list and the tag lists, and stores the user's
 * width and visibility choices for them in the view settings XML file. Static TColumnRow tables
 * give each column's title, property key, default width, visibility, protection and view mode.
 * kLists groups these tables per list key together with the device types that use them, and each
 * list class is built from one kLists row chosen by index. TAppViewSettings owns one list of each
 * kind, finds the list for a device type, and loads and saves all of them under root/columns.
 * BuildColumns reduces a list to the columns to display for the current mode and lock state.
 */
#include "gui/main/ViewSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"

namespace zorvu::gui {

// The column rows and their sets are named outside the anonymous namespace: TColumnsListRow,
// declared in the header, holds them.
struct TColumnRow {
  // Display text of the column; the list header's text comes from here.
  const char* Name;
  // Key of the column: the value's property and the XML element name under which its settings are
  // saved and matched on load.
  const char* PropertyName;
  // Default width; a loaded "width" attribute replaces it.
  uint16_t Width;
  // Default visibility; a loaded "visible" attribute replaces it, and BuildColumns drops hidden
  // columns.
  bool Visible;
  // BuildColumns hides such columns when the configuration is locked and protected.
  bool ConfigProtected;
  // dcvmRun columns show only while running, dcvmEdit only in edit mode, dcvmBoth in both.
  TDeviceColumnViewMode ViewMode;
};

namespace {

// Columns every tag list starts with; a list's later sets are appended after these.
constexpr TColumnRow kBaseColumns[] = {
    {"Тег", "Name", 200, true, false, dcvmBoth},
    {"Тип", "vTypeString", 70, true, false, dcvmBoth},
    {"Значение", "ValueAsString", 100, true, false, dcvmRun},
    {"Качество", "QualityAsString", 100, true, false, dcvmRun},
    {"Время", "UpdateTimeAsString", 100, true, false, dcvmRun},
    {"Доступ", "AccessTypeString", 100, false, false, dcvmEdit},
    {"MQTT брокер", "MQTTBroker", 50, false, true, dcvmEdit},
    {"MQTT топик", "MQTTTopic", 250, false, true, dcvmEdit},
    {"Однокр-й опрос", "PollOnce", 50, false, false, dcvmBoth},
    {"Описание", "Description", 250, true, false, dcvmBoth},
    {"FullName", "FullName", 250, true, false, dcvmEdit},
};
// Poll period columns, shared by several lists in kLists.
constexpr TColumnRow kPeriodColumns[] = {
    {"Период опроса осн., мс", "MainPeriodString", 50, false, true, dcvmEdit},
    {"Период опроса рез., мс", "ResPeriodString", 50, false, true, dcvmEdit},
};
// Appended after the base columns for the "modbus" list.
constexpr TColumnRow kModbusColumns[] = {
    {"Адрес", "AddressString", 50, true, true, dcvmEdit},
    {"Размер в регистрах", "RegsCountString", 50, false, true, dcvmEdit},
    {"Команда", "CommandString", 100, false, true, dcvmEdit},
    {"Формат", "DataFormatString", 70, false, true, dcvmEdit},
    {"Значимые биты", "BitsString", 70, false, true, dcvmEdit},
};
constexpr TColumnRow kAbakColumns[] = {
    {"Адрес", "AddressString", 50, true, true, dcvmEdit},
    {"Параметр", "AbakTagname", 70, false, true, dcvmEdit},
};
constexpr TColumnRow kOmniColumns[] = {
    {"Адрес", "AddressString", 50, true, true, dcvmEdit},
    {"Размер в регистрах", "RegsCountString", 50, false, true, dcvmEdit},
};
// A single-row table; Set deduces a count of 1.
constexpr TColumnRow kPulsarModbusColumns[] = {{"Адрес", "AddressString", 50, false, true, dcvmEdit}};
constexpr TColumnRow kSnmpColumns[] = {{"OID", "OID", 50, false, true, dcvmEdit}};
// Used by the "opcda" list, which serves both dtOPCDAServer and dtOPCUAServer.
constexpr TColumnRow kOpcDaColumns[] = {
    {"ItemID", "ItemID", 250, false, false, dcvmEdit},
    {"UpdateRate", "UpdateRate", 250, false, false, dcvmEdit},
    {"DeadBand", "DeadBand", 250, false, false, dcvmEdit},
};
constexpr TColumnRow kUpiColumns[] = {
    {"Канал", "ChannelNumber", 50, false, false, dcvmEdit},
    {"Устройство", "DeviceNumber", 50, false, false, dcvmEdit},
};
// Columns of the device list itself, used only by the "none" row, not by the tag lists.
constexpr TColumnRow kDeviceColumns[] = {
    {"Устройство", "Name", 150, true, false, dcvmBoth},
    {"Тип", "DeviceTypeString", 50, true, false, dcvmBoth},
    {"ID", "IDString", 20, true, true, dcvmBoth},
    {"Основной канал", "Channel1Name", 100, true, true, dcvmEdit},
    {"Резервный канал", "Channel2Name", 100, true, true, dcvmEdit},
    {"Активный канал", "ActiveChannelName", 100, true, true, dcvmRun},
    {"MQTT брокер", "MQTTBroker", 100, true, false, dcvmBoth},
    {"Связь", "ConnectionString", 150, true, false, dcvmRun},
    {"Описание", "Description", 150, true, false, dcvmEdit},
    {"FullName", "FullName", 250, true, false, dcvmEdit},
};

}  // namespace

// A view onto one static column table; Rows null with Count 0 is an empty set, which InitColumns
// skips.
struct TColumnSet {
  const TColumnRow* Rows;
  size_t Count;
};

namespace {

// Takes the array by reference so the count comes from its type; e.g. Set(kAbakColumns) gives
// Count 2.
template <size_t N>
constexpr TColumnSet Set(const TColumnRow (&ARows)[N]) {
  return {ARows, N};
}
// Fills the unused slots of TColumnsListRow::Sets.
constexpr TColumnSet kNoSet{nullptr, 0};

}  // namespace

// One list: key, kinds (ended by dtNone, except the device list's own), column sets in order.
struct TColumnsListRow {
  // Key of the list's XML element under root/columns, also used in load error messages.
  const char* Section;
  // Device types served by this list; the constructor reads only the first TypeCount entries, so
  // 24 bounds the count (the "elcounter" row uses 23).
  TDeviceType Types[24];
  // Must match the number of entries given in Types.
  int TypeCount;
  // Up to three sets, whose columns are added in this order.
  TColumnSet Sets[3];
};

namespace {

// Row order is the index the constructors below pass, e.g. row 17 is the one TTelevacColumnsList
// takes; inserting a row shifts every later index.
constexpr TColumnsListRow kLists[] = {
    {"elcounter",
     {dtMercury230, dtPSCh405, dtPSCh405M, dtPSCh405D, dtPSCh405MD, dtPSCh405MK, dtPSCh405MN, dtSet4TM01, dtSet4TM02,
      dtSet4TM03, dtSet4TM02M, dtSet4TM03M, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02D, dtSeb1TM02M, dtSeb1TM03, dtMercury200,
      dtMercury203, dtMercury206, dtCE303, dtGran101, dtGran301},
     23,
     {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"logica",
     {dtSPT961_1, dtSPG761, dtSPG761_1, dtSPG762, dtSPG762_1, dtSPG763, dtSPG763_1, dtSPT961, dtSPT961M, dtSPT961_1M,
      dtSPT962},
     11,
     {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"modbus", {dtModbus, dtSPT40Modbus}, 2, {Set(kBaseColumns), Set(kModbusColumns), kNoSet}},
    {"ivkabak", {dtAbak}, 1, {Set(kBaseColumns), Set(kAbakColumns), kNoSet}},
    {"dcon", {dtI7017, dtI7041, dtI7043, dtI7050, dtI7012}, 5, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"ivtm", {dtIVTM7M}, 1, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"omni", {dtOmni}, 1, {Set(kBaseColumns), Set(kPeriodColumns), Set(kOmniColumns)}},
    {"pr6100", {dtProstarPR6100}, 1, {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"vse", {dtVSE}, 1, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"rt2010", {dtRT2010}, 1, {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"snmp", {dtSNMP}, 1, {Set(kBaseColumns), Set(kPeriodColumns), Set(kSnmpColumns)}},
    {"pulsarmodbus", {dtPulsarModbusCounter}, 1, {Set(kBaseColumns), Set(kPeriodColumns), Set(kPulsarModbusColumns)}},
    {"service", {dtService, dtSysInfo}, 2, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"pulsar",
     {dtPulsarPulseCounter, dtPulsarV4, dtSANEXT, dtPulsarWC, dtBetarWater, dtSuperFlo21B},
     6,
     {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"simulation", {dtSimulation, dtMQTT}, 2, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"vkt7", {dtVKT7}, 1, {Set(kBaseColumns), kNoSet, kNoSet}},
    {"owen", {dtTRM138, dtCryoPump}, 2, {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    // Cyrillic "с" twice: the key old files carry.
    {"сс10", {dtCC10, dtMX4A}, 2, {Set(kBaseColumns), Set(kPeriodColumns), kNoSet}},
    {"none", {dtNone}, 1, {Set(kDeviceColumns), kNoSet, kNoSet}},
    {"opcda", {dtOPCDAServer, dtOPCUAServer}, 2, {Set(kBaseColumns), Set(kOpcDaColumns), kNoSet}},
    {"upi", {dtSEM3}, 1, {Set(kBaseColumns), Set(kUpiColumns), kNoSet}},
};

// An empty name selects the default view file.
std::string ViewFile(const std::string& AFileName) { return AFileName.empty() ? GetViewFileName() : AFileName; }

}  // namespace

// Each list class differs only in its base class and its kLists row; the index must match the
// row's position in kLists.
#define ZORVU_COLUMNS_LIST_BODY(AName, ABase, AIndex) \
  AName::AName() : ABase(kLists[AIndex]) {}
ZORVU_COLUMNS_LIST_BODY(TElCounterColumnsList, TDeviceWithChannelsColumnsList, 0)
ZORVU_COLUMNS_LIST_BODY(TLogikaColumnsList, TDeviceWithChannelsColumnsList, 1)
ZORVU_COLUMNS_LIST_BODY(TModbusColumnsList, TDeviceColumnsList, 2)
ZORVU_COLUMNS_LIST_BODY(TAbakColumnsList, TDeviceColumnsList, 3)
ZORVU_COLUMNS_LIST_BODY(TDCONColumnsList, TDeviceColumnsList, 4)
ZORVU_COLUMNS_LIST_BODY(TIVTMColumnsList, TDeviceColumnsList, 5)
ZORVU_COLUMNS_LIST_BODY(TOmniColumnsList, TDeviceWithChannelsColumnsList, 6)
ZORVU_COLUMNS_LIST_BODY(TPR6100ColumnsList, TDeviceWithChannelsColumnsList, 7)
ZORVU_COLUMNS_LIST_BODY(TVSEColumnsList, TDeviceColumnsList, 8)
ZORVU_COLUMNS_LIST_BODY(TRT2010ColumnsList, TDeviceWithChannelsColumnsList, 9)
ZORVU_COLUMNS_LIST_BODY(TSNMPColumnsList, TDeviceWithChannelsColumnsList, 10)
ZORVU_COLUMNS_LIST_BODY(TPulsarModbusColumnsList, TDeviceWithChannelsColumnsList, 11)
ZORVU_COLUMNS_LIST_BODY(TServicesColumnsList, TDeviceColumnsList, 12)
ZORVU_COLUMNS_LIST_BODY(TPulsarColumnsList, TDeviceWithChannelsColumnsList, 13)
ZORVU_COLUMNS_LIST_BODY(TSimulationColumnsList, TDeviceColumnsList, 14)
ZORVU_COLUMNS_LIST_BODY(TVKT7ColumnsList, TDeviceColumnsList, 15)
ZORVU_COLUMNS_LIST_BODY(TOwenColumnsList, TDeviceWithChannelsColumnsList, 16)
ZORVU_COLUMNS_LIST_BODY(TTelevacColumnsList, TDeviceWithChannelsColumnsList, 17)
ZORVU_COLUMNS_LIST_BODY(TNoneDeviceColumnsList, TDeviceColumnsList, 18)
ZORVU_COLUMNS_LIST_BODY(TOPCDAColumnsList, TDeviceColumnsList, 19)
ZORVU_COLUMNS_LIST_BODY(TUpiColumnsList, TDeviceColumnsList, 20)
#undef ZORVU_COLUMNS_LIST_BODY

TDeviceColumnsList::TDeviceColumnsList(const TColumnsListRow& ARow) : FRow(ARow), FSection(ARow.Section) {
  // Records each of the row's types in FDevicesTypes, which HasType consults when a list is looked
  // up by type.
  for (int i = 0; i < ARow.TypeCount; ++i) FDevicesTypes.set(ARow.Types[i]);
  // Columns are built once, in table order, so a fresh list holds the defaults.
  InitColumns();
}

// Goes through all three sets in order; kNoSet slots add nothing because their Count is 0.
void TDeviceColumnsList::InitColumns() {
  for (const TColumnSet& set : FRow.Sets)
    for (size_t i = 0; i < set.Count; ++i) {
      const TColumnRow& c = set.Rows[i];
      AddColumn(c.Name, c.PropertyName, c.Width, c.Visible, c.ConfigProtected, c.ViewMode);
    }
}

void TDeviceColumnsList::AddColumn(const char* AName, const char* APropertyName, uint16_t AWidth, bool AVisible,
                                   bool AConfigProtected, TDeviceColumnViewMode AViewMode) {
  // The braces follow TDeviceColumn's order, where the view mode comes before ConfigProtected,
  // unlike TColumnRow.
  auto column = std::make_unique<TDeviceColumn>();
  *column = {AName, APropertyName, AWidth, AVisible, AViewMode, AConfigProtected};
  FColumns.push_back(std::move(column));
}

// Linear search that returns the first column whose property key matches, or null.
TDeviceColumn* TDeviceColumnsList::FindByPropertyName(const std::string& APropertyName) const {
  for (const auto& c : FColumns)
    if (APropertyName == c->PropertyName) return c.get();
  return nullptr;
}

TDeviceColumn* TDeviceColumnsList::GetItem(int AIndex) const {
  // An index out of range yields null instead of failing.
  return AIndex >= 0 && AIndex < Count() ? FColumns[static_cast<size_t>(AIndex)].get() : nullptr;
}

// Copies column by column by position; where the source has fewer columns, GetItem returns null
// and the remaining columns stay as they are.
void TDeviceColumnsList::Assign(const TDeviceColumnsList& ASource) {
  for (int i = 0; i < Count(); ++i)
    if (const TDeviceColumn* other = ASource.GetItem(i)) FColumns[static_cast<size_t>(i)]->Assign(*other);
}

// Puts the columns in the order of the XML elements and applies their width and visibility.
// Unknown elements are skipped, and columns without an element follow in their previous order;
// e.g. columns A, B, C with elements C, X, A give C, A, B.
void TDeviceColumnsList::LoadSettings(TXmlNode ANode) {
  // The columns are moved out and put back one by one, so a repeated element finds nothing the
  // second time and each column is placed once.
  std::vector<std::unique_ptr<TDeviceColumn>> copies = std::move(FColumns);
  FColumns.clear();
  try {
    for (TXmlNode child = ANode.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      auto it = std::find_if(copies.begin(), copies.end(),
                             [&](const auto& c) { return c && std::string_view(child.name()) == c->PropertyName; });
      if (it == copies.end()) continue;
      TDeviceColumn& column = **it;
      // A missing attribute keeps the current value.
      column.Width = GetXmlAttribute<uint16_t>(child, "width", column.Width);
      column.Visible = GetXmlAttribute<bool>(child, "visible", column.Visible);
      FColumns.push_back(std::move(*it));
      copies.erase(it);
    }
    // Columns the file did not mention are appended, so they keep their defaults.
    for (auto& c : copies) FColumns.push_back(std::move(c));
  } catch (const std::exception& e) {
    // The error is logged rather than raised, so a bad section does not stop the other lists from
    // loading.
    AddLog(fmt::format("Ошибка загрузки настроек отображения устройства типа \"{}\": {}", FSection, e.what()));
  }
}

void TDeviceColumnsList::SaveSettings(TXmlNode ANode) const {
  for (const auto& c : FColumns) {
    // Reuses an existing child of that name, so repeated saves do not duplicate elements.
    TXmlNode child = GetOrAddXmlChild(ANode, c->PropertyName);
    SetXmlAttribute(child, "width", static_cast<unsigned>(c->Width));
    SetXmlAttribute(child, "visible", c->Visible);
  }
}

// The order here matches kLists; Assign pairs lists by position, so two instances line up list for
// list.
TAppViewSettings::TAppViewSettings() {
  FList.push_back(std::make_unique<TElCounterColumnsList>());
  FList.push_back(std::make_unique<TLogikaColumnsList>());
  FList.push_back(std::make_unique<TModbusColumnsList>());
  FList.push_back(std::make_unique<TAbakColumnsList>());
  FList.push_back(std::make_unique<TDCONColumnsList>());
  FList.push_back(std::make_unique<TIVTMColumnsList>());
  FList.push_back(std::make_unique<TOmniColumnsList>());
  FList.push_back(std::make_unique<TPR6100ColumnsList>());
  FList.push_back(std::make_unique<TVSEColumnsList>());
  FList.push_back(std::make_unique<TRT2010ColumnsList>());
  FList.push_back(std::make_unique<TSNMPColumnsList>());
  FList.push_back(std::make_unique<TPulsarModbusColumnsList>());
  FList.push_back(std::make_unique<TServicesColumnsList>());
  FList.push_back(std::make_unique<TPulsarColumnsList>());
  FList.push_back(std::make_unique<TSimulationColumnsList>());
  FList.push_back(std::make_unique<TVKT7ColumnsList>());
  FList.push_back(std::make_unique<TOwenColumnsList>());
  FList.push_back(std::make_unique<TTelevacColumnsList>());
  FList.push_back(std::make_unique<TNoneDeviceColumnsList>());
  FList.push_back(std::make_unique<TOPCDAColumnsList>());
  FList.push_back(std::make_unique<TUpiColumnsList>());
}

TAppViewSettings::~TAppViewSettings() = default;

void TAppViewSettings::Assign(const TAppViewSettings& ASource) {
  // Pairs lists by position and stops at the shorter of the two.
  for (size_t i = 0; i < FList.size() && i < ASource.FList.size(); ++i) FList[i]->Assign(*ASource.FList[i]);
}

// Types at or past DeviceTypesCount give null; otherwise the first list that has the type wins, so
// a type in two rows goes to the earlier one.
TDeviceColumnsList* TAppViewSettings::GetItem(TDeviceType AType) const {
  if (AType >= DeviceTypesCount) return nullptr;
  for (const auto& list : FList)
    if (list->HasType(AType)) return list.get();
  return nullptr;
}

// A missing file leaves the current columns; a malformed one raises EXmlError, which is logged.
void TAppViewSettings::LoadSettings(const std::string& AFileName) {
  const std::string file = ViewFile(AFileName);
  try {
    std::error_code ec;
    // An error from exists is reported through ec and read as false, so the file counts as
    // missing.
    if (!std::filesystem::exists(file, ec)) return;
    TXmlDocument doc;
    std::string error;
    if (!LoadXmlFile(doc, file, &error)) throw EXmlError(error);
    TXmlNode columns = doc.child("root").child("columns");
    // Without a columns element the lists keep their current columns.
    if (!columns) return;
    for (const auto& list : FList)
      if (TXmlNode node = columns.child(list->Section().c_str())) list->LoadSettings(node);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка при чтении настроек внешнего вида: {}", e.what()));
  }
}

void TAppViewSettings::SaveSettings(const std::string& AFileName) const {
  const std::string file = ViewFile(AFileName);
  try {
    TXmlDocument doc;
    std::error_code ec;
    // An existing file is loaded so that other content under root survives; if it cannot be
    // parsed, the document is emptied and rebuilt.
    if (std::filesystem::exists(file, ec) && !LoadXmlFile(doc, file)) doc.reset();
    TXmlNode root = doc.child("root");
    if (!root) root = doc.append_child("root");
    // The old children are removed before writing, so only the sections of the current lists
    // remain.
    TXmlNode columns = GetOrAddXmlChild(root, "columns");
    while (TXmlNode child = columns.first_child()) columns.remove_child(child);
    for (const auto& list : FList) list->SaveSettings(GetOrAddXmlChild(columns, list->Section().c_str()));
    SaveXmlDocument(doc, file);
  } catch (const std::exception& e) {
    AddLog(fmt::format("Ошибка при сохранении настроек внешнего вида: {}", e.what()));
  }
}

// Returns the TAppViewSettings instance that the runtime holds as a service.
TAppViewSettings& AppViewSettings() { return Runtime().Service<TAppViewSettings>(); }

// Keeps columns in list order, filtering by mode, then visibility, then protection. E.g. a Modbus
// tag list in edit mode gives Тег, Тип, Адрес, Описание, FullName, and without Адрес when the
// configuration is locked and protected.
std::vector<TDeviceColumn*> BuildColumns(const TDeviceColumnsList* AList, bool ARunning, bool ALockedAndProtected) {
  std::vector<TDeviceColumn*> shown;
  // A null list, as GetItem returns for an unknown type, gives no columns.
  if (!AList) return shown;
  for (int i = 0; i < AList->Count(); ++i) {
    TDeviceColumn* c = AList->GetItem(i);
    if (ARunning && c->ViewMode == dcvmEdit) continue;
    if (!ARunning && c->ViewMode == dcvmRun) continue;
    if (!c->Visible) continue;
    if (ALockedAndProtected && c->ConfigProtected) continue;
    shown.push_back(c);
  }
  return shown;
}

}  // namespace zorvu::gui
