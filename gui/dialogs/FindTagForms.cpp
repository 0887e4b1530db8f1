/*
 * Tag search: FindTags walks every device's tags in order and keeps the name and full name of each
 * match, comparing the texts after SearchText has lower-cased both when case does not count.
 * TTagsListForm shows those pairs as rows and, on the action or a double-click, hands the selected
 * row's full name to OnGoToTag, which decides whether the tag was reached. FindConfigTag looks a
 * tag up again by that full name. TFindTegForm only builds its controls; reading them is left to
 * its user.
 */
#include "gui/dialogs/FindTagForms.h"

#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/editors/EditHelpers.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

std::string SearchText(const std::string& AText, bool ACaseSensitive) {
  // QString's toLower also lowers Cyrillic, unlike a byte-wise ASCII fold: "Тег1" becomes "тег1".
  return ACaseSensitive ? AText : QString::fromStdString(AText).toLower().toStdString();
}

std::vector<TFoundTag> FindTags(const TConfiguration& AConfig, const std::string& AText, bool AExact,
                                bool ACaseSensitive) {
  // The searched text goes through the same folding as every name, so the two always compare in
  // the same case.
  const std::string text = SearchText(AText, ACaseSensitive);
  std::vector<TFoundTag> found;
  TDevicesList& devices = AConfig.DevicesList();
  for (int d = 0; d < devices.Count(); ++d) {
    TTagsList& tags = devices.GetDevice(d)->Tags();
    for (int t = 0; t < tags.Count(); ++t) {
      TTag* tag = tags.GetItem(t);
      const std::string name = SearchText(tag->Name(), ACaseSensitive);
      // With AExact false an empty text matches every tag, since find of an empty string returns
      // 0.
      if (AExact ? name == text : name.find(text) != std::string::npos) found.push_back({tag->Name(), tag->FullName()});
    }
  }
  return found;
}

// The text is put in quotes as given; the caller chooses whether that is the typed or the folded
// form.
std::string NoMatchText(const std::string& AComparedText) {
  return "Нет совпадений по указанному имени \"" + AComparedText + "\"";
}

TTag* FindConfigTag(const TConfiguration& AConfig, const std::string& AFullName) {
  TDevicesList& devices = AConfig.DevicesList();
  for (int d = 0; d < devices.Count(); ++d)
    if (TTag* tag = devices.GetDevice(d)->Tags().FindTagByFullName(AFullName)) return tag;
  return nullptr;
}

TFindTegForm::TFindTegForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("FindTegForm");
  setWindowTitle(QString::fromUtf8("Поиск тега"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Имя тега"), this);
  TegNameEdit = new QLineEdit(this);
  TegNameEdit->setObjectName("TegNameEdit");
  // The buddy lets the label's mnemonic focus the edit.
  label->setBuddy(TegNameEdit);
  layout->addWidget(label);
  layout->addWidget(TegNameEdit);
  RadioGroup1 = new QGroupBox(QString::fromUtf8(" Критерии поиска "), this);
  RadioGroup1->setObjectName("RadioGroup1");
  auto* criteria = new QVBoxLayout(RadioGroup1);
  exactMatch = new QCheckBox(QString::fromUtf8("точное совпадение"), RadioGroup1);
  exactMatch->setObjectName("exactMatch");
  caseSensce = new QCheckBox(QString::fromUtf8("с учетом регистра"), RadioGroup1);
  caseSensce->setObjectName("caseSensce");
  criteria->addWidget(exactMatch);
  criteria->addWidget(caseSensce);
  layout->addWidget(RadioGroup1);
  // OK and Cancel come from the shared row helper and are only kept here for the caller.
  const TOkCancelButtons row = AddOkCancelRow(*this, *layout, true);
  OkButton = row.Ok;
  CancelButton = row.Cancel;
}

TTagsListForm::TTagsListForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("TagsListForm");
  setWindowTitle(QString::fromUtf8("Список тегов"));
  // Modeless, so the results stay open while the user works in the main window.
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  TagsListView = new QTreeWidget(this);
  TagsListView->setObjectName("TagsListView");
  TagsListView->setRootIsDecorated(false);
  TagsListView->setColumnCount(2);
  TagsListView->setHeaderLabels({QString::fromUtf8("Тег"), QString::fromUtf8("Полный путь")});
  TagsListView->setColumnWidth(0, 150);
  TagsListView->header()->setStretchLastSection(true);
  TagsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TagsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // With ActionsContextMenu the right-click menu is made of the list's actions, here only
  // GoToTagItem.
  TagsListView->setContextMenuPolicy(Qt::ActionsContextMenu);
  GoToTagItem = new QAction(QString::fromUtf8("Перейти к тегу"), TagsListView);
  GoToTagItem->setObjectName("GoToTagItem");
  GoToTagItem->setShortcut(QKeySequence(QString::fromUtf8("Ctrl+G")));
  // Ctrl+G fires only while the list or a child has focus, so it cannot clash with the same key
  // elsewhere.
  GoToTagItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  TagsListView->addAction(GoToTagItem);
  layout->addWidget(TagsListView);
  resize(500, 350);
  connect(GoToTagItem, &QAction::triggered, this, [this] { GoToSelectedTag(); });
  connect(TagsListView, &QTreeWidget::itemDoubleClicked, this, [this] { GoToSelectedTag(); });
}

void TTagsListForm::SetTags(const std::vector<TFoundTag>& ATags) {
  // Old rows go first; the new ones keep FindTags' order.
  TagsListView->clear();
  for (const TFoundTag& found : ATags) {
    auto* item = new QTreeWidgetItem(TagsListView);
    item->setText(0, QString::fromStdString(found.Name));
    item->setText(1, QString::fromStdString(found.FullName));
  }
}

void TTagsListForm::GoToSelectedTag() {
  QTreeWidgetItem* item = TagsListView->currentItem();
  // The current item can exist without being selected, and then nothing happens.
  if (!item || !item->isSelected()) return;
  const std::string fullName = item->text(1).toStdString();
  // The window stays open when there is no handler or the handler reports that the tag was not
  // found.
  if (OnGoToTag && OnGoToTag(fullName)) close();
}

}  // namespace zorvu::gui
