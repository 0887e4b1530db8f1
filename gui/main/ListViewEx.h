#pragma once
// The list of the right pane: a table view that tells when the user begins resizing a column,
// each step of the resize, and its end.
#include <QtWidgets/QTableView>

namespace zorvu::gui {

class TListViewEx : public QTableView {
  Q_OBJECT
 public:
  explicit TListViewEx(QWidget* AParent = nullptr);

 Q_SIGNALS:
  void ColumnBeginResize(int AColumn);
  void ColumnResizing(int AColumn, int AWidth);
  void ColumnResized(int AColumn);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  int FResizing = -1;
};

}  // namespace zorvu::gui
