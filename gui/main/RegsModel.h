#pragma once
// The right pane's list (EditRegsView) as a table model that copies no values: each cell is
// read from its tag's or device's property when the view draws it, so only visible rows are
// read. Rows are the window's tag list or device list; columns are the view settings' own
// columns (a resize writes its width back into them).
#include <QtCore/QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "gui/main/ViewSettings.h"

class QAbstractItemView;

namespace zorvu {
class TDevice;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

// How a tag row is drawn: in run mode a row drawn selected takes its colours from the tag's
// quality (bad: red with white text; uncertain: yellow); otherwise the defaults.
enum class TRowColours { rcDefault, rcBad, rcUncertain };
TRowColours RowColours(uint32_t AQuality, bool ARunMode, bool ASelected);
// Gives the view the drawing of those colours.
void InstallRowColouring(QAbstractItemView& AView);

class TRegsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TRegsModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}

  void ShowTags(std::vector<TTag*> ATags, std::vector<TDeviceColumn*> AColumns);
  void ShowDevices(std::vector<TDevice*> ADevices, std::vector<TDeviceColumn*> AColumns);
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
  const std::vector<TDeviceColumn*>& ShownColumns() const { return FColumns; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  // Run mode: rows drawn selected take the quality colours.
  void SetRunMode(bool AOn) { FRunMode = AOn; }
  bool RunMode() const { return FRunMode; }
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

 private:
  std::vector<TTag*> FTags;
  std::vector<TDevice*> FDevices;
  std::vector<TDeviceColumn*> FColumns;
  bool FTagList = false;
  bool FRunMode = false;
  mutable uint64_t FCellReads = 0;
  mutable int FHighestRow = -1;
};

}  // namespace zorvu::gui
