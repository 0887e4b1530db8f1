#pragma once
// The right pane's list (EditRegsView) as a table model that copies no values: each cell is
// read from its tag's or device's property when the view draws it, so only visible rows are
// read. Rows are the window's tag list or device list; columns come from a column source.
#include <QtCore/QAbstractTableModel>
#include <cstdint>
#include <vector>

namespace zorvu {
class TDevice;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

enum TColumnViewMode { dcvmBoth, dcvmEdit, dcvmRun };

// One column of a list (the view settings' TDeviceColumn).
struct TDeviceColumn {
  const char* Name;
  const char* PropertyName;
  int Width;
  bool Visible;
  bool ConfigProtected;
  TColumnViewMode ViewMode;
};

// Where a list's columns come from; the view settings replace the base source.
class IColumnSource {
 public:
  virtual ~IColumnSource() = default;
  // The columns of a device type's tag list; ATagList false: the device list's.
  virtual std::vector<TDeviceColumn> Columns(bool ATagList, int ADeviceType) const = 0;
};
// The base tag columns and the device list's columns.
const IColumnSource& BaseColumnSource();

// The columns a list shows: visible ones of the mode; protected ones not while the
// configuration is locked and protected.
std::vector<TDeviceColumn> BuildColumns(const IColumnSource& ASource, bool ATagList, int ADeviceType, bool ARunning,
                                        bool ALockedAndProtected);

class TRegsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TRegsModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}

  void ShowTags(std::vector<TTag*> ATags, std::vector<TDeviceColumn> AColumns);
  void ShowDevices(std::vector<TDevice*> ADevices, std::vector<TDeviceColumn> AColumns);
  void Clear();
  bool TagList() const { return FTagList; }
  TTag* TagAt(int ARow) const;
  TDevice* DeviceAt(int ARow) const;
  int FindTagRow(const TTag* ATag) const;
  // Two tag rows change places (the tag move).
  void SwapTagRows(int ARow1, int ARow2);
  // Asks the view to read the rows again (the visible ones are all it reads).
  void RefreshRows(int AFirst, int ALast);
  // How many cells were read, and the highest row read, since the rows were set (rows off
  // screen must not be read).
  uint64_t CellReads() const { return FCellReads; }
  int HighestRowRead() const { return FHighestRow; }
  const std::vector<TDeviceColumn>& ShownColumns() const { return FColumns; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

 private:
  std::vector<TTag*> FTags;
  std::vector<TDevice*> FDevices;
  std::vector<TDeviceColumn> FColumns;
  bool FTagList = false;
  mutable uint64_t FCellReads = 0;
  mutable int FHighestRow = -1;
};

}  // namespace zorvu::gui
