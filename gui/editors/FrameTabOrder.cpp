#include "gui/editors/FrameTabOrder.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace zorvu::gui {

namespace {

bool TakesTab(const QWidget& AWidget) { return (AWidget.focusPolicy() & Qt::TabFocus) != 0; }

// A widget with a focus proxy is no tab stop of its own (Tab skips it); its proxy is.
bool IsTabStop(const QWidget& AWidget) { return TakesTab(AWidget) && !AWidget.focusProxy(); }

// Collects the tab stops under a widget in the order they are shown.
class TShownOrder {
 public:
  std::vector<QWidget*> Stops;

  void Visit(QWidget& AWidget) {
    if (!FSeen.insert(&AWidget).second) return;
    if (IsTabStop(AWidget)) Stops.push_back(&AWidget);
    if (auto* pages = qobject_cast<QTabWidget*>(&AWidget)) {
      Visit(*pages->tabBar());
      for (int i = 0; i < pages->count(); ++i) Visit(*pages->widget(i));
    }
    if (AWidget.layout()) VisitLayout(*AWidget.layout());
    // What no layout places (an edit inside a spin box, a scroll area's contents) in the order made.
    for (QObject* child : AWidget.children())
      if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) Visit(*w);
  }

 private:
  void VisitItem(QLayoutItem* AItem) {
    if (!AItem) return;
    if (QWidget* w = AItem->widget()) Visit(*w);
    else if (QLayout* inner = AItem->layout()) VisitLayout(*inner);
  }

  void VisitLayout(QLayout& ALayout) {
    if (auto* form = qobject_cast<QFormLayout*>(&ALayout)) {
      for (int row = 0; row < form->rowCount(); ++row)
        for (auto role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
          VisitItem(form->itemAt(row, role));
      return;
    }
    std::vector<std::tuple<int, int, int>> places;  // row, column, index
    auto* grid = qobject_cast<QGridLayout*>(&ALayout);
    for (int i = 0; i < ALayout.count(); ++i) {
      int row = 0, column = i, rowSpan = 0, columnSpan = 0;
      if (grid) grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
      places.emplace_back(row, column, i);
    }
    std::sort(places.begin(), places.end());
    for (const auto& [row, column, index] : places) VisitItem(ALayout.itemAt(index));
  }

  std::unordered_set<QWidget*> FSeen;
};

}  // namespace

void TabInShownOrder(QWidget& APanel, std::initializer_list<QWidget*> AThen) {
  TShownOrder order;
  order.Visit(APanel);
  std::vector<QWidget*> chain = order.Stops;
  for (QWidget* w : AThen)
    if (w && IsTabStop(*w)) chain.push_back(w);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace zorvu::gui
