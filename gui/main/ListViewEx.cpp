/*
 * Turns presses and releases on the horizontal header's viewport into begin and end signals for a
 * column drag. Between those two points, the header's own sectionResized steps are passed on as
 * ColumnResizing. FResizing holds the column being dragged, or -1 when no drag is on. The press
 * sets it, the release clears it, and the resize lambda reads it, so a width change made by code
 * outside a drag emits nothing.
 */
#include "gui/main/ListViewEx.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHeaderView>

namespace zorvu::gui {

TListViewEx::TListViewEx(QWidget* AParent) : QTableView(AParent) {
  horizontalHeader()->viewport()->installEventFilter(this);
  QObject::connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int AColumn, int, int ANewSize) {
    // Outside a drag, such as widths set by setColumnWidth, FResizing is -1 and no step signal
    // goes out.
    if (FResizing >= 0) Q_EMIT ColumnResizing(AColumn, ANewSize);
  });
}

bool TListViewEx::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == horizontalHeader()->viewport()) {
    QHeaderView* header = horizontalHeader();
    if (AEvent->type() == QEvent::MouseButtonPress) {
      // A press on a section's right edge begins a resize (the header's own grip area).
      const int x = static_cast<QMouseEvent*>(AEvent)->position().toPoint().x();
      // Looking 4 pixels to the left lets a press just past a right edge still find that section.
      // Example: with a first section from 0 to 100, a press at x=101 looks up 97, which is column
      // 0. That section ends at 100, within 4 of 101, so the drag begins.
      const int column = header->logicalIndexAt(x - 4);
      if (column >= 0 && std::abs(header->sectionViewportPosition(column) + header->sectionSize(column) - x) <= 4) {
        FResizing = column;
        Q_EMIT ColumnBeginResize(column);
      }
    } else if (AEvent->type() == QEvent::MouseButtonRelease && FResizing >= 0) {
      // The column is copied and FResizing cleared before the signal, so a handler already sees no
      // drag in progress.
      const int column = FResizing;
      FResizing = -1;
      Q_EMIT ColumnResized(column);
    }
  }
  // The event is never consumed, so the header still does the press and the drag itself.
  return QTableView::eventFilter(AWatched, AEvent);
}

}  // namespace zorvu::gui
