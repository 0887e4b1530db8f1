/*
 * Shows a device's system tags in a three-column list (name, broker, topic) above the device's
 * default binding settings, and lets the user edit or clear each tag's binding in place. Each row
 * stores a raw pointer to its TTag from FDevice.SystemTags() under TAG_ROLE. RowTag reads that
 * pointer back, and FillRow redraws the row from the tag. showEvent rebuilds every row and
 * refreshes the defaults on each show, so the list reflects the tags as they stand then. The
 * read-only flag withholds the popup and double click, and EditSelected and DeleteSelected check
 * it again.
 */
#include "gui/editors/DeviceMQTTBindForm.h"

#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/MQTTDeviceDefaults.h"
#include "gui/editors/MQTTSystemTagForm.h"
#include "gui/main/QtText.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu::gui {

namespace {
// Item data role holding the tag pointer in column 0; ShowSettings and RowTag must use the same
// role and column.
constexpr int TAG_ROLE = Qt::UserRole;
}  // namespace

// Builds the list, the two popup actions and the defaults box. The defaults widget's controls are
// copied into this form's public fields so callers reach them by name. The actions are always
// made, but they are attached to the list only when the form is not read-only.
TDeviceMQTTBindForm::TDeviceMQTTBindForm(QWidget* AParent, TDevice& ADevice, bool AReadOnly)
    : TEmbeddedForm(AParent), FDevice(ADevice), FReadOnly(AReadOnly) {
  setObjectName("DeviceMQTTBindForm");
  auto* layout = new QVBoxLayout(this);
  TagsListView = new QTreeWidget(this);
  TagsListView->setObjectName("TagsListView");
  TagsListView->setRootIsDecorated(false);
  TagsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  TagsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TagsListView->setHeaderLabels({Q("Системный тег"), Q("MQTT брокер"), Q("MQTT topic")});
  TagsListView->setColumnWidth(0, 150);
  // Broker and topic columns are placed by FMQTTBrokerIndex and FMQTTTopicIndex (1 and 2), which
  // match the order of the header labels.
  TagsListView->setColumnWidth(FMQTTBrokerIndex, 150);
  TagsListView->setColumnWidth(FMQTTTopicIndex, 250);
  TagsListView->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");
  // A short device page would squeeze the list to two lines.
  TagsListView->setMinimumHeight(160);
  layout->addWidget(TagsListView, 1);
  EditPopupMenuItem = new QAction(Q("Редактировать"), TagsListView);
  EditPopupMenuItem->setObjectName("EditPopupMenuItem");
  DeletePopupMenuItem = new QAction(Q("Удалить"), TagsListView);
  DeletePopupMenuItem->setObjectName("DeletePopupMenuItem");
  connect(EditPopupMenuItem, &QAction::triggered, this, [this] { EditSelected(); });
  connect(DeletePopupMenuItem, &QAction::triggered, this, [this] { DeleteSelected(); });

  SettingsGroupBox = new QGroupBox(Q(" Настройки тегов по умолчанию "), this);
  SettingsGroupBox->setObjectName("SettingsGroupBox");
  auto* settings = new QFormLayout(SettingsGroupBox);
  // TMQTTDeviceDefaults makes the broker, auto-config and topic controls; this form only places
  // them in the settings form layout.
  FDefaults = new TMQTTDeviceDefaults(SettingsGroupBox, FDevice);
  MQTTBrokersBox = FDefaults->MQTTBrokersBox;
  AutoConfigCheckBox = FDefaults->AutoConfigCheckBox;
  TopicsGroupBox = FDefaults->TopicsGroupBox;
  FullPathButton = FDefaults->FullPathButton;
  HashSummButton = FDefaults->HashSummButton;
  ManualButton = FDefaults->ManualButton;
  settings->addRow(Q("MQTT брокер"), MQTTBrokersBox);
  settings->addRow(AutoConfigCheckBox);
  settings->addRow(TopicsGroupBox);
  layout->addWidget(SettingsGroupBox);

  // Read-only: no popup, no double click, the defaults disabled.
  if (!FReadOnly) {
    // ActionsContextMenu shows the list's own actions as its popup, so the two actions added next
    // are the whole menu.
    TagsListView->setContextMenuPolicy(Qt::ActionsContextMenu);
    TagsListView->addAction(EditPopupMenuItem);
    TagsListView->addAction(DeletePopupMenuItem);
    connect(TagsListView, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
  }
  // Runs after every settings control exists, so each child of the box, labels included, follows
  // the flag; the box itself is left enabled.
  for (QWidget* control : SettingsGroupBox->findChildren<QWidget*>()) control->setEnabled(!FReadOnly);
}

void TDeviceMQTTBindForm::showEvent(QShowEvent* AEvent) {
  // Refreshed before the base show, so the list is already full when the form appears.
  ShowSettings();
  TEmbeddedForm::showEvent(AEvent);
}

// A null item (no current row) gives null; otherwise it returns the pointer ShowSettings stored,
// which is valid only while the device's system tag list holds that tag.
TTag* TDeviceMQTTBindForm::RowTag(QTreeWidgetItem* AItem) const {
  return AItem ? static_cast<TTag*>(AItem->data(0, TAG_ROLE).value<void*>()) : nullptr;
}

// AItem must carry a tag, because the name, broker, topic and description are read from RowTag
// without a null check.
void TDeviceMQTTBindForm::FillRow(QTreeWidgetItem* AItem) {
  const TTag* tag = RowTag(AItem);
  AItem->setText(0, Q(tag->Name()));
  AItem->setText(FMQTTBrokerIndex, Q(tag->MQTTBroker()));
  AItem->setText(FMQTTTopicIndex, Q(tag->MQTTTopic()));
  // The description is the row's hint.
  for (int column = 0; column < TagsListView->columnCount(); ++column) AItem->setToolTip(column, Q(tag->Description()));
}

void TDeviceMQTTBindForm::ShowSettings() {
  FDefaults->ShowSettings();
  // clear deletes the old items, so any item pointer taken before this call is stale afterwards.
  TagsListView->clear();
  TTagsList& tags = FDevice.SystemTags();
  for (int i = 0; i < tags.Count(); ++i) {
    auto* item = new QTreeWidgetItem(TagsListView);
    // The tag pointer is stored as void* and cast back to TTag* in RowTag.
    item->setData(0, TAG_ROLE, QVariant::fromValue(static_cast<void*>(tags.GetItem(i))));
    FillRow(item);
  }
}

// The dialog edits its own tag; only on Accepted is that copied into the real tag with Assign and
// the row redrawn, so Cancel leaves the tag unchanged.
void TDeviceMQTTBindForm::EditSelected() {
  QTreeWidgetItem* item = TagsListView->currentItem();
  TTag* tag = RowTag(item);
  if (!tag || FReadOnly) return;
  TMQTTSystemTagForm form(window(), *tag);
  if (ExecRegistered(form) != QDialog::Accepted) return;
  tag->Assign(form.Tag());
  FillRow(item);
}

// Empties both the broker and topic of the selected tag and redraws its row; the tag itself stays
// in the list.
void TDeviceMQTTBindForm::DeleteSelected() {
  QTreeWidgetItem* item = TagsListView->currentItem();
  TTag* tag = RowTag(item);
  if (!tag || FReadOnly) return;
  // Without a topic the tag neither publishes nor subscribes; the broker identity stays.
  tag->SetMQTTBroker(std::string());
  tag->SetMQTTTopic(std::string());
  FillRow(item);
}

}  // namespace zorvu::gui
