/*
 * Shows a UPI concentrator's structure as a checkable tree and runs a background counter reader
 * that refreshes it. The update button toggles the reader. Starting it clones the device, builds
 * the reader on the clone with the main-thread call dispatcher, and starts a 100 ms timer. The
 * timer, the stop button, CanClose and the destructor all end in StopReader, which waits the
 * reader out, copies the read structure into the device and rebuilds the tree. Checking a node
 * checks its whole subtree and refills the selected-channels list; FChecking keeps the tree's own
 * itemChanged signals from re-entering that handler.
 */
#include "gui/dialogs/UpiReadCountersForm.h"

#include <fmt/format.h>

#include <QtCore/QTimer>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "drivers/meters2/upi/UpiCountersReader.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace {

// Each node keeps the raw pointer of the structure item it shows under this role, so every
// replacement or clearing of the structure is followed by BuildTree.
constexpr int kItemRole = Qt::UserRole + 1;
constexpr const char* kUpdateCaption = "Обновить";
constexpr const char* kStopCaption = "Остановить";

QTreeWidgetItem* NewNode(QTreeWidgetItem* AParent, const std::string& AText, TUpiItem* AItem) {
  auto* node = new QTreeWidgetItem(AParent, QStringList{QString::fromStdString(AText)});
  node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
  node->setCheckState(0, Qt::Unchecked);
  // The pointer travels as a quintptr that NodeItem casts back; a null item gives a null NodeItem.
  node->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(AItem)));
  return node;
}

// Recurses to every descendant, not only the direct children; each setCheckState emits
// itemChanged, which callers silence with FChecking.
void SetCheckBelow(QTreeWidgetItem& ANode, Qt::CheckState AState) {
  for (int i = 0; i < ANode.childCount(); ++i) {
    ANode.child(i)->setCheckState(0, AState);
    SetCheckBelow(*ANode.child(i), AState);
  }
}

}  // namespace

TUpiReadCountersForm::TUpiReadCountersForm(QWidget* AOwner, TUPIDevice& ADevice)
    : TModalForm(AOwner), FDevice(ADevice), FCalls(this) {
  setObjectName("UpiReadCountersForm");
  setWindowTitle(QString::fromUtf8(UPI_COUNTERS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  auto* buttons = new QHBoxLayout(Panel1);
  UpdateDevicesButton = new QPushButton(QString::fromUtf8(kUpdateCaption), Panel1);
  UpdateDevicesButton->setObjectName("UpdateDevicesButton");
  UpdateDevicesButton->setAutoDefault(false);
  AddButton = new QPushButton(QString::fromUtf8("Добавить"), Panel1);
  AddButton->setObjectName("AddButton");
  AddButton->setAutoDefault(false);
  buttons->addWidget(UpdateDevicesButton);
  buttons->addWidget(AddButton);
  buttons->addStretch(1);
  layout->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Panel2 = new QWidget(Splitter1);
  Panel2->setObjectName("Panel2");
  auto* treeHost = new QVBoxLayout(Panel2);
  treeHost->setContentsMargins(4, 0, 0, 0);
  DevicesTreeView = new QTreeWidget(Panel2);
  DevicesTreeView->setObjectName("DevicesTreeView");
  DevicesTreeView->setHeaderHidden(true);
  DevicesTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  treeHost->addWidget(DevicesTreeView);
  Panel3 = new QWidget(Splitter1);
  Panel3->setObjectName("Panel3");
  auto* listHost = new QVBoxLayout(Panel3);
  listHost->setContentsMargins(0, 0, 4, 0);
  SelectedChannelsGroupBox = new QGroupBox(QString::fromUtf8("Выбранные каналы"), Panel3);
  SelectedChannelsGroupBox->setObjectName("SelectedChannelsGroupBox");
  auto* box = new QVBoxLayout(SelectedChannelsGroupBox);
  SelectedChannelsListView = new QTreeWidget(SelectedChannelsGroupBox);
  SelectedChannelsListView->setObjectName("SelectedChannelsListView");
  SelectedChannelsListView->setRootIsDecorated(false);
  SelectedChannelsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  SelectedChannelsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SelectedChannelsListView->setHeaderLabels(
      {QString::fromUtf8("№"), QString::fromUtf8("Канал"), QString::fromUtf8("Устройство")});
  SelectedChannelsListView->setColumnWidth(0, 40);
  SelectedChannelsListView->setColumnWidth(1, 250);
  SelectedChannelsListView->setColumnWidth(2, 150);
  box->addWidget(SelectedChannelsListView);
  listHost->addWidget(SelectedChannelsGroupBox);
  Splitter1->addWidget(Panel2);
  Splitter1->addWidget(Panel3);
  layout->addWidget(Splitter1, 1);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusText = new QLabel(StatusBar1);
  StatusText->setObjectName("StatusText");
  StatusText->setMinimumWidth(50);
  StatusBar1->addWidget(StatusText, 1);
  layout->addWidget(StatusBar1);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);

  connect(UpdateDevicesButton, &QPushButton::clicked, this, [this] { UpdateDevicesButtonClick(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(DevicesTreeView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* ANode, int AColumn) {
    // Without the FChecking guard, each check state set by BuildTree or SetCheckBelow would rerun
    // this handler recursively.
    if (!FChecking && AColumn == 0) DevicesTreeViewCheckStateChanged(ANode);
  });

  // Updating is possible only when the device returns a channel for GetChannel(0).
  UpdateDevicesButton->setEnabled(FDevice.GetChannel(0) != nullptr);
  resize(760, 480);
  BuildTree();
}

TUpiReadCountersForm::~TUpiReadCountersForm() { StopReader(); }

TUpiItem* TUpiReadCountersForm::NodeItem(const QTreeWidgetItem& ANode) {
  return reinterpret_cast<TUpiItem*>(ANode.data(0, kItemRole).value<quintptr>());
}

void TUpiReadCountersForm::BuildTree() {
  // Set before clear(), since clearing and the initial check states emit itemChanged.
  FChecking = true;
  DevicesTreeView->clear();
  SelectedChannelsListView->clear();
  // A missing structure is created empty, so the tree always has a root even before any reading.
  if (!FDevice.Uspd()) FDevice.SetUspd(std::make_unique<TUpiUspd>());
  TUpiUspd& uspd = *FDevice.Uspd();
  std::string caption = FDevice.GetDeviceTypeString();
  // A serial of 0 leaves just the type as the caption; serial 1234 with object name "A" gives
  // "<type> (1234) - A".
  if (uspd.Serial != 0) {
    caption = fmt::format("{} ({})", caption, uspd.Serial);
    if (!uspd.ObjectName.empty()) caption += " - " + uspd.ObjectName;
  }
  QTreeWidgetItem* root = NewNode(nullptr, caption, &uspd);
  DevicesTreeView->addTopLevelItem(root);
  for (const auto& [number, meter] : uspd.Counters()) {
    QTreeWidgetItem* meterNode =
        NewNode(root, fmt::format("{} №{} ({})", meter->Name(), meter->Number, meter->Serial), meter.get());
    for (const auto& group : meter->Groups()) {
      QTreeWidgetItem* groupNode = NewNode(meterNode, group->Name(), group.get());
      for (const auto& channel : group->Channels()) NewNode(groupNode, channel->Name(), channel.get());
    }
  }
  root->setExpanded(true);
  FChecking = false;
}

void TUpiReadCountersForm::DevicesTreeViewCheckStateChanged(QTreeWidgetItem* ANode) {
  FChecking = true;
  // Only the new state of the clicked node is pushed down; parents are not recomputed from their
  // children.
  SetCheckBelow(*ANode, ANode->checkState(0));
  FillSelectedChannels();
  FChecking = false;
}

void TUpiReadCountersForm::FillSelectedChannels() {
  SelectedChannelsListView->clear();
  for (QTreeWidgetItemIterator it(DevicesTreeView); *it; ++it) {
    // The iterator walks every node in tree order, but only channel nodes pass the dynamic_cast,
    // so roots, meters and groups never enter the list.
    auto* channel = dynamic_cast<TUpiChannel*>(NodeItem(**it));
    if (!channel || (*it)->checkState(0) != Qt::Checked) continue;
    std::string device;
    // The device column comes from the channel's grandparent, the meter above its group, and stays
    // empty when either link is missing.
    if (channel->Parent() && channel->Parent()->Parent()) {
      const TUpiCounterUnit& meter = *channel->Parent()->Parent();
      device = fmt::format("{} ({})", meter.Name(), meter.Number);
    }
    new QTreeWidgetItem(SelectedChannelsListView,
                        QStringList{QString::number(channel->Number), QString::fromStdString(channel->Name()),
                                    QString::fromStdString(device)});
  }
}

void TUpiReadCountersForm::UpdateDevicesButtonClick() {
  // While a reader exists the button stops it instead; Add was disabled during the reading and is
  // enabled again.
  if (FReader) {
    StopReader();
    AddButton->setEnabled(true);
    return;
  }
  // The old items are cleared and the tree is rebuilt first, so no node keeps pointing at them
  // while the new reading runs.
  FDevice.Uspd()->Clear();
  BuildTree();
  // The reader works on a copy of the device's settings as they are now.
  std::unique_ptr<TDevice> copy = FDevice.CloneSelf();
  // Ownership moves from the TDevice pointer to FReadDevice; the cast relies on a UPI device
  // cloning itself as a UPI device.
  FReadDevice.reset(static_cast<TUPIDevice*>(copy.release()));
  FCalls.Reset();
  FReader = std::make_unique<TUpiCountersReader>(*FReadDevice, FCalls.Dispatcher());
  FReader->OnReaderStateChange = [this](const std::string& AText) { StatusText->setText(QString::fromStdString(AText)); };
  FReader->OnError = [this](const std::string& AText) { ReaderError(AText); };
  FReader->Start();
  UpdateDevicesButton->setText(QString::fromUtf8(kStopCaption));
  AddButton->setEnabled(false);
  Timer1->start();
}

void TUpiReadCountersForm::ReaderError(const std::string& AText) {
  // The text is the reader's; it is copied before any box runs an event loop.
  const std::string text = AText;
  UiServices().Prompts->Ask(UPI_COUNTERS_CAPTION, TPromptKind::pkWarning, text, TPromptButtons::pbOk);
  // This only asks the reader to end; the timer then sees it stopped and does the full cleanup.
  if (FReader) FReader->Terminate();
}

void TUpiReadCountersForm::Timer1Timer() {
  // Nothing happens while the reader runs; once it has stopped, by finishing or after an error,
  // the cleanup runs here on the main thread.
  if (FReader && !FReader->Stopped()) return;
  // Stopping rebuilds the tree from what was read.
  StopReader();
  AddButton->setEnabled(true);
}

void TUpiReadCountersForm::StopReader() {
  // The timer is stopped first, so no tick re-enters during the wait below.
  Timer1->stop();
  if (!FReader) return;
  // A reader waiting on a call of this thread is let go first.
  FCalls.Cancel();
  FReader->Terminate();
  FReader->WaitFor();
  // Destroyed only after WaitFor, so the reader is never freed while its thread still runs.
  FReader.reset();
  // What was read, whole or in part, stays with the device.
  if (FReadDevice && FReadDevice->Uspd()) {
    // Assign copies into a fresh structure, so the device shares no items with the copy freed a
    // few steps later.
    auto read = std::make_unique<TUpiUspd>();
    read->Assign(*FReadDevice->Uspd());
    FDevice.SetUspd(std::move(read));
  }
  FReadDevice.reset();
  UpdateDevicesButton->setText(QString::fromUtf8(kUpdateCaption));
  StatusText->clear();
  // The rebuild is required because the old nodes point into the structure just replaced.
  BuildTree();
}

void TUpiReadCountersForm::AddButtonClick() {
  for (QTreeWidgetItemIterator it(DevicesTreeView); *it; ++it)
    if (TUpiItem* item = NodeItem(**it)) item->SetSelected((*it)->checkState(0) == Qt::Checked);
  done(QDialog::Accepted);
}

bool TUpiReadCountersForm::CanClose(int) {
  if (!FReader) return true;
  // While reading, an ordinary close is refused; only when the dialog registry is closing every
  // dialog is the reader stopped and the close allowed.
  if (!DialogsControl().ClosingAll()) return false;
  StopReader();
  return true;
}

bool ShowUpiReadCountersForm(QWidget* AOwner, TUPIDevice& ADevice) {
  TUpiReadCountersForm form(AOwner, ADevice);
  return ExecRegistered(form) == QDialog::Accepted;
}

}  // namespace zorvu::gui
