/*
 * Implements the right pane's table model, which reads each cell from a tag or device property
 * only when the view asks for it, and the delegate that colours selected tag rows by quality.
 * ShowTags, ShowDevices and Clear replace rows and columns inside one model reset and zero the
 * read counters. data() counts every display read and records the highest row, so a caller can
 * check that rows off screen were not read. The model keeps raw pointers to tags, devices and
 * columns it does not own, so it must be given new rows before those objects are destroyed.
 */
#include "gui/main/RegsModel.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QStyledItemDelegate>

#include "model/DeviceProperties.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

// Only the top two bits of the quality count, and only for a selected row in run mode. For
// example, 0x1C & 0xC0 = 0 gives rcBad, 0x56 & 0xC0 = 0x40 gives rcUncertain, and 0x80 or 0xC0
// gives rcDefault.
TRowColours RowColours(uint32_t AQuality, bool ARunMode, bool ASelected) {
  if (!ARunMode || !ASelected) return TRowColours::rcDefault;
  if ((AQuality & 0xC0) == 0) return TRowColours::rcBad;
  if ((AQuality & 0xC0) == 0x40) return TRowColours::rcUncertain;
  return TRowColours::rcDefault;
}

// FTagList chooses which vector supplies the rows, and the other vector is emptied so that TagAt
// and DeviceAt never read a stale list. The counters are reset inside the reset, so reads of the
// old rows do not count.
void TRegsModel::ShowTags(std::vector<TTag*> ATags, std::vector<TDeviceColumn*> AColumns) {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTagList = true;
  FTags = std::move(ATags);
  FDevices.clear();
  FColumns = std::move(AColumns);
  endResetModel();
}

void TRegsModel::ShowDevices(std::vector<TDevice*> ADevices, std::vector<TDeviceColumn*> AColumns) {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTagList = false;
  FDevices = std::move(ADevices);
  FTags.clear();
  FColumns = std::move(AColumns);
  endResetModel();
}

// FTagList keeps its value; with both lists empty, rowCount is zero in either mode.
void TRegsModel::Clear() {
  beginResetModel();
  FCellReads = 0;
  FHighestRow = -1;
  FTags.clear();
  FDevices.clear();
  FColumns.clear();
  endResetModel();
}

// Returns null when the row is out of range or the list is in device mode; SwapTagRows relies on
// this as its bounds check.
TTag* TRegsModel::TagAt(int ARow) const {
  return FTagList && ARow >= 0 && ARow < static_cast<int>(FTags.size()) ? FTags[static_cast<size_t>(ARow)] : nullptr;
}

TDevice* TRegsModel::DeviceAt(int ARow) const {
  return !FTagList && ARow >= 0 && ARow < static_cast<int>(FDevices.size()) ? FDevices[static_cast<size_t>(ARow)]
                                                                            : nullptr;
}

// Searches FTags in either mode; ShowDevices empties FTags, so the result is -1 there.
int TRegsModel::FindTagRow(const TTag* ATag) const {
  for (size_t i = 0; i < FTags.size(); ++i)
    if (FTags[i] == ATag) return static_cast<int>(i);
  return -1;
}

// Only the order of the data changes and the row count stays the same, so dataChanged over the
// span is enough. Swapping rows 5 and 2 refreshes rows 2 to 5 across every column.
void TRegsModel::SwapTagRows(int ARow1, int ARow2) {
  if (!TagAt(ARow1) || !TagAt(ARow2)) return;
  std::swap(FTags[static_cast<size_t>(ARow1)], FTags[static_cast<size_t>(ARow2)]);
  RefreshRows(std::min(ARow1, ARow2), std::max(ARow1, ARow2));
}

// Clamped to the last row: RefreshRows(3, 100) on 10 rows emits for rows 3 to 9. With no columns
// nothing is emitted, since the last column would be -1.
void TRegsModel::RefreshRows(int AFirst, int ALast) {
  if (AFirst < 0 || ALast < AFirst || FColumns.empty()) return;
  ALast = std::min(ALast, rowCount() - 1);
  if (ALast < AFirst) return;
  emit dataChanged(index(AFirst, 0), index(ALast, static_cast<int>(FColumns.size()) - 1));
}

int TRegsModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.isValid()) return 0;
  return static_cast<int>(FTagList ? FTags.size() : FDevices.size());
}

int TRegsModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

// Only DisplayRole gives text and counts a read. A row beyond both lists is still counted and
// shows an empty string.
QVariant TRegsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.column() >= static_cast<int>(FColumns.size())) return {};
  if (ARole == Qt::DisplayRole) {
    ++FCellReads;
    FHighestRow = std::max(FHighestRow, AIndex.row());
    const char* property = FColumns[static_cast<size_t>(AIndex.column())]->PropertyName;
    try {
      if (TTag* tag = TagAt(AIndex.row())) return QString::fromStdString(tag->GetPropertyText(property));
      if (TDevice* device = DeviceAt(AIndex.row())) return QString::fromStdString(GetDevicePropertyText(*device, property));
    } catch (const std::exception&) {
      // A property that cannot be read shows empty; the other cells keep their columns.
    }
    return QString();
  }
  return {};
}

// Only horizontal display headers have text; row headers stay empty. Column names are converted
// from UTF-8.
QVariant TRegsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
      ASection >= static_cast<int>(FColumns.size()))
    return {};
  return QString::fromUtf8(FColumns[static_cast<size_t>(ASection)]->Name);
}

}  // namespace zorvu::gui

namespace zorvu::gui {

namespace {

// Draws the default way with the highlight taken from the row's quality.
class TQualityDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Works on a copy of the option, so the view's palette stays untouched. Only the highlight
  // colours change, so they show only on selected rows. Device rows draw the default way.
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyleOptionViewItem option(AOption);
    const auto* model = qobject_cast<const TRegsModel*>(AIndex.model());
    if (TTag* tag = model ? model->TagAt(AIndex.row()) : nullptr) {
      switch (RowColours(tag->GetQuality(), model->RunMode(), AOption.state & QStyle::State_Selected)) {
        case TRowColours::rcBad:
          option.palette.setColor(QPalette::Highlight, Qt::red);
          option.palette.setColor(QPalette::HighlightedText, Qt::white);
          break;
        case TRowColours::rcUncertain:
          option.palette.setColor(QPalette::Highlight, Qt::yellow);
          // The uncertain row keeps the normal text colour on its yellow highlight.
          option.palette.setColor(QPalette::HighlightedText, AOption.palette.color(QPalette::Text));
          break;
        case TRowColours::rcDefault:
          break;
      }
    }
    QStyledItemDelegate::paint(APainter, option, AIndex);
  }
};

}  // namespace

// The view is the delegate's parent, so the delegate is destroyed with the view; the view stops
// using any delegate set before.
void InstallRowColouring(QAbstractItemView& AView) { AView.setItemDelegate(new TQualityDelegate(&AView)); }

}  // namespace zorvu::gui
