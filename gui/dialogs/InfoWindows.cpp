/*
 * Two information windows. The binds window lists the configuration's channels, each row holding
 * the channel pointer in its data; clicking a channel lists the devices GetDevicesByChannel
 * returns for its GUID, and the choice is remembered as that GUID so FillChannels can restore it
 * after a refill. The header sorts the channel rows through CompareChannelRows on the row texts.
 * The statistics window refreshes its labels once a second while shown, finding them by object
 * name.
 */
#include "gui/dialogs/InfoWindows.h"

#include <fmt/format.h>

#include <QtCore/QTimer>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <vector>

#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "foundation/Clock.h"
#include "foundation/FormatSettings.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcua/OPCUA.h"

namespace zorvu::gui {

namespace {

// Raw pointers stored in column 0 of each row: channels in the left list, devices in the right
// one.
constexpr int kChannelRole = Qt::UserRole;
constexpr int kDeviceRole = Qt::UserRole + 1;

// Only ASCII A–Z are folded; other bytes, UTF-8 Cyrillic included, compare by raw unsigned value.
// A shorter text that is a prefix sorts first: "ab" before "ABc" gives -1.
int CompareLatinCaseless(const std::string& A, const std::string& B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// The whole text must be a number, else 0: "502" gives 502, while "" and "50x" give 0, so empty
// ports sort with zero.
long long PortNumber(const std::string& AText) {
  long long value = 0;
  auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  return ec == std::errc() && end == AText.data() + AText.size() ? value : 0;
}

// The first matching kind wins: a serial channel fills only the address, a client or SNMP channel
// host and port, a server channel only the port; any other kind shows its name alone.
TChannelRowTexts ChannelTexts(IDeviceChannel* AChannel) {
  TChannelRowTexts texts{AChannel->Name(), {}, {}};
  if (auto* serial = dynamic_cast<TSerialChannel*>(AChannel)) {
    texts.Address = serial->PortName();
  } else if (auto* client = dynamic_cast<TEthernetChannel*>(AChannel)) {
    texts.Address = client->Host();
    texts.Port = std::to_string(client->Port());
  } else if (auto* snmp = dynamic_cast<TSNMPChannel*>(AChannel)) {
    texts.Address = snmp->Host();
    texts.Port = std::to_string(snmp->Port());
  } else if (auto* server = dynamic_cast<TEthernetServerChannel*>(AChannel)) {
    texts.Port = std::to_string(server->Port());
  }
  return texts;
}

TChannelRowTexts RowTexts(const QTreeWidgetItem* AItem) {
  return {AItem->text(0).toStdString(), AItem->text(1).toStdString(), AItem->text(2).toStdString()};
}

// A width of 0 leaves that column at the default width.
QTreeWidget* ReportList(QWidget* AParent, const char* AName, std::initializer_list<std::pair<const char*, int>> AColumns) {
  auto* list = new QTreeWidget(AParent);
  list->setObjectName(AName);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList captions;
  for (const auto& column : AColumns) captions << QString::fromUtf8(column.first);
  list->setHeaderLabels(captions);
  int i = 0;
  for (const auto& column : AColumns) {
    if (column.second > 0) list->setColumnWidth(i, column.second);
    ++i;
  }
  return list;
}

}  // namespace

// An unknown column compares everything equal, and with the stable sort the rows then keep their
// order. ADesc negates the result, so equal rows stay equal either way.
int CompareChannelRows(const TChannelRowTexts& A, const TChannelRowTexts& B, int AColumn, bool ADesc) {
  int result = 0;
  switch (AColumn) {
    case 0:
      result = CompareLatinCaseless(A.Name, B.Name);
      break;
    case 1:
      result = CompareLatinCaseless(A.Address, B.Address);
      break;
    case 2: {
      const long long a = PortNumber(A.Port), b = PortNumber(B.Port);
      result = a < b ? -1 : (a > b ? 1 : 0);
      break;
    }
    default:
      break;
  }
  return ADesc ? -result : result;
}

TDevicesToChannelsBindsForm::TDevicesToChannelsBindsForm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("DevicesToChannelsBindsForm");
  setWindowTitle(QString::fromUtf8("Устройства по каналам"));
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(this);
  splitter->setObjectName("Splitter1");
  FChannelsView = ReportList(splitter, "ChannelsView", {{"Название", 120}, {"IP адрес (COM)", 100}, {"Порт", 0}});
  FDevicesListView =
      ReportList(splitter, "DevicesListView", {{"Устройство", 150}, {"Тип", 0}, {"Описание", 150}, {"FullName", 250}});
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter);
  // Header clicks sort the channel list; the devices list has no sorting.
  FChannelsView->header()->setSectionsClickable(true);
  connect(FChannelsView->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) { SortByColumn(AColumn); });
  connect(FChannelsView, &QTreeWidget::itemClicked, this, [this] { ChannelClicked(); });
  connect(FDevicesListView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* AItem) {
    // The handler receives the device pointer as stored, or nothing when no handler is set.
    if (AItem && OnGoToDevice) OnGoToDevice(AItem->data(0, kDeviceRole).value<void*>());
  });
  resize(760, 400);
  FillChannels();
}

void TDevicesToChannelsBindsForm::FillChannels() {
  FChannelsView->clear();
  TConfiguration* config = GetConfiguration();
  bool found = false;
  if (config) {
    // Each row's pointer is the configuration's own channel, so the rows are good only while that
    // list is unchanged; a refill rebuilds them.
    for (int i = 0; i < config->Channels().Count(); ++i) {
      IDeviceChannel* channel = config->Channels().GetChannel(i);
      const TChannelRowTexts texts = ChannelTexts(channel);
      auto* item = new QTreeWidgetItem(FChannelsView, {QString::fromStdString(texts.Name),
                                                       QString::fromStdString(texts.Address),
                                                       QString::fromStdString(texts.Port)});
      item->setData(0, kChannelRole, QVariant::fromValue(static_cast<void*>(channel)));
      // A default TGUID stands for no choice and never counts as found.
      found = found || (FSelectedChannel != TGUID{} && channel->ChannelGuid() == FSelectedChannel);
    }
  }
  SortRows();
  if (found) {
    ShowChannelDevices(FSelectedChannel);
    // The devices are listed before the row is made current, as the current row alone does not
    // fill the right list.
    SelectChannel(FSelectedChannel);
  } else {
    // The remembered channel is gone, so the choice is dropped and the right list cleared.
    FSelectedChannel = TGUID{};
    FDevicesListView->clear();
  }
}

void TDevicesToChannelsBindsForm::ShowChannelDevices(const TGUID& AChannel) {
  FDevicesListView->clear();
  TConfiguration* config = GetConfiguration();
  if (!config) return;
  std::unique_ptr<TDevicesList> devices = config->GetDevicesByChannel(AChannel);
  for (int i = 0; i < devices->Count(); ++i) {
    TDevice* device = devices->GetDevice(i);
    auto* item = new QTreeWidgetItem(
        FDevicesListView, {QString::fromStdString(device->Name()), QString::fromStdString(device->DeviceTypeString()),
                           QString::fromStdString(device->Description()), QString::fromStdString(device->FullName())});
    item->setData(0, kDeviceRole, QVariant::fromValue(static_cast<void*>(device)));
  }
}

// A GUID not in the list leaves the current row as it is.
void TDevicesToChannelsBindsForm::SelectChannel(const TGUID& AChannel) {
  for (int i = 0; i < FChannelsView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FChannelsView->topLevelItem(i);
    if (static_cast<IDeviceChannel*>(item->data(0, kChannelRole).value<void*>())->ChannelGuid() == AChannel) {
      FChannelsView->setCurrentItem(item);
      return;
    }
  }
}

void TDevicesToChannelsBindsForm::SortByColumn(int AColumn) {
  FEditColIndex = AColumn;
  // Each click flips the direction, whichever column it is on, so the first click sorts
  // descending.
  FDescOrder = !FDescOrder;
  SortRows();
}

void TDevicesToChannelsBindsForm::SortRows() {
  QTreeWidgetItem* current = FChannelsView->currentItem();
  std::vector<QTreeWidgetItem*> rows;
  while (FChannelsView->topLevelItemCount() > 0) rows.push_back(FChannelsView->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* A, QTreeWidgetItem* B) {
    // Rows are compared by their shown texts, not by the channels themselves.
    return CompareChannelRows(RowTexts(A), RowTexts(B), FEditColIndex, FDescOrder) < 0;
  });
  for (QTreeWidgetItem* row : rows) FChannelsView->addTopLevelItem(row);
  if (current) FChannelsView->setCurrentItem(current);
}

void TDevicesToChannelsBindsForm::ChannelClicked() {
  // The current row is read rather than the clicked one; with none, both the devices list and the
  // remembered channel stay as they were.
  QTreeWidgetItem* item = FChannelsView->currentItem();
  if (!item) return;
  auto* channel = static_cast<IDeviceChannel*>(item->data(0, kChannelRole).value<void*>());
  ShowChannelDevices(channel->ChannelGuid());
  FSelectedChannel = channel->ChannelGuid();
}

void TDevicesToChannelsBindsForm::DevicesChanged() {
  FDevicesListView->clear();
  // The devices list is refilled for the current row; with no current row it stays empty while the
  // remembered GUID is kept.
  ChannelClicked();
}

// Days, hours within the day, minutes within the hour and seconds within the minute. Example:
// 90061000 ms gives s=90061, m=1501, h=25, so 1 d. 1 h. 1 m. 1 s.
std::string WorkTimeText(uint64_t AMs) {
  const uint64_t s = AMs / 1000, m = s / 60, h = s / 3600;
  return fmt::format("{} д. {} ч. {} м. {} с.", h / 24, h % 24, m - 60 * h, s - 60 * m);
}

TStatisticForm::TStatisticForm(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      FAppStartTime(Now()),
      FStartWorkTick(Clock().TickMs()) {
  setObjectName("StatisticForm");
  setWindowTitle(QString::fromUtf8("Статистика"));
  auto* layout = new QVBoxLayout(this);
  for (const char* name : {"DevicesCountLabel", "ChannelsCountLabel", "TagsCountLabel", "StartTimeLabel",
                           "WorkTimeLabel", "OPCClientsCountLabel", "OPCUAClientsCountLabel"})
    layout->addWidget(Line(name));
  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setObjectName("UpdateTimer");
  FUpdateTimer->setInterval(1000);
  connect(FUpdateTimer, &QTimer::timeout, this, [this] { GetStatistic(); });
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QLabel* TStatisticForm::Line(const char* AName) {
  auto* label = new QLabel(this);
  label->setObjectName(AName);
  return label;
}

void TStatisticForm::GetStatistic() {
  TConfiguration* config = GetConfiguration();
  // A configuration worker changes the lists meanwhile: the figures wait for its end.
  if (config && config->ProcessingConfiguration()) return;
  unsigned devices = 0, channels = 0, tags = 0;
  if (config) {
    for (int i = 0; i < config->DevicesList().Count(); ++i)
      if (!config->DevicesList().GetDevice(i)->Hidden()) ++devices;
    channels = static_cast<unsigned>(config->Channels().Count());
    tags = static_cast<unsigned>(config->DevicesList().AllTAgsCount());
  }
  auto set = [this](const char* AName, const std::string& AText) {
    findChild<QLabel*>(AName)->setText(QString::fromStdString(AText));
  };
  set("DevicesCountLabel", fmt::format("Количество устройств: {}", devices));
  set("ChannelsCountLabel", fmt::format("Количество каналов: {}", channels));
  set("TagsCountLabel", fmt::format("Количество тегов (включая системные): {}", tags));
  set("StartTimeLabel", fmt::format("Время запуска: {}", DateTimeToStr(FAppStartTime)));
  set("WorkTimeLabel", fmt::format("Время работы: {}", WorkTimeText(Clock().TickMs() - FStartWorkTick)));
  set("OPCClientsCountLabel",
      fmt::format("Количество подключенных OPC DA/HDA клиентов: {}", GetOpcDaClientCount()));
  set("OPCUAClientsCountLabel", fmt::format("Количество подключенных OPC UA клиентов: {}", GetOPCUASessionCountNow()));
}

void TStatisticForm::showEvent(QShowEvent* AEvent) {
  // Filled at once, so the window never shows a second of empty labels.
  GetStatistic();
  FUpdateTimer->start();
  QDialog::showEvent(AEvent);
}

void TStatisticForm::closeEvent(QCloseEvent* AEvent) {
  // Closing and hiding both stop the timer, so no refresh runs while the window is not shown.
  FUpdateTimer->stop();
  QDialog::closeEvent(AEvent);
}

void TStatisticForm::hideEvent(QHideEvent* AEvent) {
  FUpdateTimer->stop();
  QDialog::hideEvent(AEvent);
}

}  // namespace zorvu::gui
