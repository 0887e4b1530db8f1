#pragma once
// The view settings: per group of device kinds, the columns of the window's list (caption,
// property, order, width, visibility, mode, protection), kept in "view.xml" of the data
// folder. The 21 lists are one class driven by a table; the named classes only choose
// their row. No Qt here: the window and its tests read the same object.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/XmlUtils.h"
#include "model/DeviceTypes.h"

namespace zorvu::gui {

enum TDeviceColumnViewMode { dcvmRun = 0, dcvmEdit = 1, dcvmBoth = 2 };

// One column. Captions and properties always come from the defaults, so plain texts do.
struct TDeviceColumn {
  const char* Name = "";
  const char* PropertyName = "";
  uint16_t Width = 0;
  bool Visible = false;
  TDeviceColumnViewMode ViewMode = dcvmBoth;
  bool ConfigProtected = false;
  void Assign(const TDeviceColumn& ASource) { *this = ASource; }
};

// A list's row of the table (its key, kinds and column sets).
struct TColumnsListRow;

class TDeviceColumnsList {
 public:
  explicit TDeviceColumnsList(const TColumnsListRow& ARow);
  virtual ~TDeviceColumnsList() = default;
  virtual void InitColumns();
  // Reads the list's element: the file decides order, width and visibility of what it names.
  virtual void LoadSettings(TXmlNode ANode);
  virtual void SaveSettings(TXmlNode ANode) const;

  void AddColumn(const char* AName, const char* APropertyName, uint16_t AWidth, bool AVisible, bool AConfigProtected,
                 TDeviceColumnViewMode AViewMode);
  TDeviceColumn* FindByPropertyName(const std::string& APropertyName) const;
  TDeviceColumn* GetItem(int AIndex) const;
  int Count() const { return static_cast<int>(FColumns.size()); }
  void Assign(const TDeviceColumnsList& ASource);
  const std::string& Section() const { return FSection; }
  bool HasType(TDeviceType AType) const { return FDevicesTypes.test(AType); }

 private:
  const TColumnsListRow& FRow;
  std::bitset<DeviceTypesCount> FDevicesTypes;
  // Owned one by one: the window's list keeps pointers to them across reorders.
  std::vector<std::unique_ptr<TDeviceColumn>> FColumns;
  std::string FSection;
};

class TDeviceWithChannelsColumnsList : public TDeviceColumnsList {
 public:
  using TDeviceColumnsList::TDeviceColumnsList;
};

// The named lists: each only picks its row of the table.
#define ZORVU_COLUMNS_LIST(AName, ABase) \
  class AName : public ABase {           \
   public:                               \
    AName();                             \
  };
ZORVU_COLUMNS_LIST(TElCounterColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TLogikaColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TModbusColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TAbakColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TDCONColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TIVTMColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TOmniColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TPR6100ColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TVSEColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TRT2010ColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TSNMPColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TPulsarModbusColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TServicesColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TPulsarColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TSimulationColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TVKT7ColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TOwenColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TTelevacColumnsList, TDeviceWithChannelsColumnsList)
ZORVU_COLUMNS_LIST(TNoneDeviceColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TOPCDAColumnsList, TDeviceColumnsList)
ZORVU_COLUMNS_LIST(TUpiColumnsList, TDeviceColumnsList)
#undef ZORVU_COLUMNS_LIST

class TAppViewSettings {
 public:
  TAppViewSettings();
  ~TAppViewSettings();
  void Assign(const TAppViewSettings& ASource);
  // The first list serving the type; null for none.
  TDeviceColumnsList* GetItem(TDeviceType AType) const;
  int Count() const { return static_cast<int>(FList.size()); }
  TDeviceColumnsList* List(int AIndex) const { return FList[static_cast<size_t>(AIndex)].get(); }
  // "view.xml" (empty name: the data folder's); failures are log lines.
  void LoadSettings(const std::string& AFileName = {});
  void SaveSettings(const std::string& AFileName = {}) const;

 private:
  std::vector<std::unique_ptr<TDeviceColumnsList>> FList;
};

// The view settings of the current runtime (the windowed runner loads and saves them).
TAppViewSettings& AppViewSettings();

// The columns a list shows (null list: none): none of the other mode, no hidden ones, no
// protected ones while the configuration is locked and protected.
std::vector<TDeviceColumn*> BuildColumns(const TDeviceColumnsList* AList, bool ARunning, bool ALockedAndProtected);

}  // namespace zorvu::gui
