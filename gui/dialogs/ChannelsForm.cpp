/*
 * Edits working copies of the configuration's communication channels in a modal dialog and writes
 * them back only when the dialog is accepted. ShowChannels clones every TChannel of the
 * configuration into FChannels, which owns them, and adds one TChannelItem line per channel.
 * Selecting lines runs SelectionChanged, which fills the settings panels through ShowSettings
 * while FFilling is set. Each control's change signal, wired in ConnectControls, writes through
 * ForSelected or NumberEdited into every selected channel and refreshes the list lines. On
 * acceptance, ShowChannelsForm hands the channels to ApplyChannels, which moves them into the
 * configuration with TakeChannels; the destructor deletes whatever the form still owns.
 */
#include "gui/dialogs/ChannelsForm.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "channels/ChannelsList.h"
#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/PasswordEdit.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "platform/SerialPorts.h"

namespace zorvu::gui {

namespace {

// Column titles of the list. TChannelItem::operator< treats index 2 as the port column and index 3
// as the type column, so the order here must stay fixed.
constexpr const char* kColumns[] = {"Название", "IP адрес (COM)", "Порт", "Тип"};
// Kind names passed to TChannelsList::CreateChannel, indexed by TCreateChannelForm's combo box:
// its four items come in the same order, so "COM порт" at index 0 creates "serial" and "SNMP" at
// index 3 creates "snmp".
constexpr const char* kCreateKinds[] = {"serial", "ethernet", "tcpserver", "snmp"};
// Stored SNMP version for each index of FSNMPProtocolBox: index 0 stores 0, index 1 stores 1 and
// index 2 ("Версия 3") stores 3. ShowSettings searches this table in reverse, and
// UpdateSNMPVersion reads it forwards.
constexpr int kSnmpVersions[] = {0, 1, 3};
// Property name under which LabelledEdit keeps an edit's own tooltip. After a check has replaced
// the tooltip, code reads this property to put the original text back.
constexpr const char* OWN_HINT = "ownHint";
// Property name on the view that carries the column to sort by. Sort writes it before sortItems,
// and TChannelItem::operator< reads it, because that operator receives no column argument.
constexpr const char* SORT_COLUMN = "sortColumn";

// A line of the list: its channel, and the order of its column (texts without regard to
// case, the port by number, the kind not at all).
class TChannelItem : public QTreeWidgetItem {
 public:
  explicit TChannelItem(TChannel* AChannel) : Channel(AChannel) {}
  // Compares lines by the column stored in SORT_COLUMN. The port column compares as numbers, and
  // empty text reads as 0: a serial line with no port sorts before "502", and "80" sorts before
  // "502". For the type column every pair compares equal, so that column adds no order of its own.
  // Every other column compares text without regard to case.
  bool operator<(const QTreeWidgetItem& AOther) const override {
    // A line that is not yet in a view sorts by column 0.
    const int column = treeWidget() ? treeWidget()->property(SORT_COLUMN).toInt() : 0;
    if (column == 2) return text(2).toLongLong() < AOther.text(2).toLongLong();
    if (column == 3) return false;
    return text(column).compare(AOther.text(column), Qt::CaseInsensitive) < 0;
  }
  TChannel* Channel;
};

// Relies on every line of FView being a TChannelItem, which AddChannel ensures. A null item gives
// a null channel, so callers can pass currentItem() directly.
TChannel* ItemChannel(QTreeWidgetItem* AItem) { return AItem ? static_cast<TChannelItem*>(AItem)->Channel : nullptr; }

// Shows or hides a field together with its label in the parent's form layout. A field added with
// addRow(widget) alone has no label, so only the field itself changes.
void ShowRow(QWidget* AField, bool AShow) {
  AField->setVisible(AShow);
  if (auto* form = qobject_cast<QFormLayout*>(AField->parentWidget()->layout()))
    if (QWidget* label = form->labelForField(AField)) label->setVisible(AShow);
}

}  // namespace

// A one-question dialog that picks the kind of a new channel. The order of the combo box items
// must match kCreateKinds, because AddButtonClick uses the chosen index into that table.
TCreateChannelForm::TCreateChannelForm(QWidget* AParent) : TModalForm(AParent) {
  setObjectName("CreateChannelForm");
  setWindowTitle(Q("Создание канала связи"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Q("Тип канал связи"), this));
  ChannelTypeBox = new QComboBox(this);
  ChannelTypeBox->setObjectName("ChannelTypeBox");
  for (const char* item : {"COM порт", "Ethernet клиент", "Ethernet сервер", "SNMP"}) ChannelTypeBox->addItem(Q(item));
  ChannelTypeBox->setCurrentIndex(0);
  layout->addWidget(ChannelTypeBox);
  AddOkCancelRow(*this, *layout, true);
}

// CreateControls must run before ConnectControls, which looks up the buttons by object name and
// uses the F* pointers. HideSettings then leaves only the list visible until a line is selected.
TChannelsForm::TChannelsForm(QWidget* AParent)
    : TModalForm(AParent), FChannels(std::make_unique<TChannelsList>(false)) {
  setObjectName("ChannelsForm");
  setWindowTitle(Q(CHANNELS_CAPTION));
  CreateControls();
  ConnectControls();
  HideSettings();
}

// The view is cleared first so that no item still points at a channel after it is deleted. The
// loop walks a copy of Items() because Remove changes the list. After TakeChannels the list is
// empty and nothing is deleted here.
TChannelsForm::~TChannelsForm() {
  FView->clear();
  for (TChannel* channel : std::vector<TChannel*>(FChannels->Items())) {
    FChannels->Remove(channel);
    delete channel;
  }
}

const std::vector<TChannel*>& TChannelsForm::Channels() const { return FChannels->Items(); }

// Precondition: AParent already has a QFormLayout, since the layout is cast without a check. An
// edit without a hint stores no OWN_HINT, so restoring its tooltip later sets it to empty text.
QLineEdit* TChannelsForm::LabelledEdit(QWidget* AParent, const char* AName, const char* ACaption, const char* AHint) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  if (AHint) {
    edit->setToolTip(Q(AHint));
    edit->setProperty(OWN_HINT, Q(AHint));
  }
  static_cast<QFormLayout*>(AParent->layout())->addRow(Q(ACaption), edit);
  return edit;
}

// Same layout precondition as LabelledEdit. The items are added in the given order, and several
// handlers store the chosen index directly as the setting's value.
QComboBox* TChannelsForm::LabelledBox(QWidget* AParent, const char* AName, const char* ACaption,
                                      std::initializer_list<const char*> AItems) {
  auto* box = new QComboBox(AParent);
  box->setObjectName(AName);
  for (const char* item : AItems) box->addItem(Q(item));
  static_cast<QFormLayout*>(AParent->layout())->addRow(Q(ACaption), box);
  return box;
}

// addRow with a single widget spans both columns, so the check box has no separate label for
// ShowRow to find.
QCheckBox* TChannelsForm::CheckBox(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* box = new QCheckBox(Q(ACaption), AParent);
  box->setObjectName(AName);
  static_cast<QFormLayout*>(AParent->layout())->addRow(box);
  return box;
}

// Builds the channel list with its buttons and context menu on the left. On the right it builds
// one panel for the common fields, one for timeouts, and one per channel kind. All of them sit in
// one column; HideSettings and ShowSettings choose which are visible.
void TChannelsForm::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  layout->addLayout(body, 1);
  auto* left = new QVBoxLayout;
  body->addLayout(left, 1);
  FView = new QTreeWidget(this);
  FView->setObjectName("ChannelsView");
  FView->setRootIsDecorated(false);
  // Several lines can be selected at once, and edits in the settings then go to every selected
  // channel.
  FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList headers;
  for (const char* column : kColumns) headers << Q(column);
  FView->setHeaderLabels(headers);
  // Header clicks reach SortByColumn. The view's own sorting is never enabled, so Sort is the only
  // thing that orders the lines.
  FView->header()->setSectionsClickable(true);
  FView->setProperty(SORT_COLUMN, 0);
  // Lets eventFilter catch the Delete key on the list.
  FView->installEventFilter(this);
  left->addWidget(FView, 1);
  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, const char*> kButtons[] = {
      {"AddButton", "Добавить"}, {"DeleteButton", "Удалить"}, {"Button1", "Дубликат"}};
  for (const auto& [name, caption] : kButtons) {
    // The object names here are the ones ConnectControls looks up with findChild.
    buttons->addWidget(NonDefaultButton(this, name, caption));
  }
  buttons->addStretch();
  left->addLayout(buttons);
  auto* popup = new QMenu(FView);
  popup->setObjectName("PopupMenu1");
  QAction* duplicate = popup->addAction(Q("Дубликат"));
  duplicate->setObjectName("DuplicateMenuItem");
  duplicate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  duplicate->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Adding the action to the view as well makes Ctrl+D work while the list or its children have
  // focus, even with the menu closed.
  FView->addAction(duplicate);
  popup->addSeparator();
  QAction* remove = popup->addAction(Q("Удалить"));
  remove->setObjectName("DeleteMenuItem");
  QObject::connect(duplicate, &QAction::triggered, this, [this] { DuplicateClick(); });
  QObject::connect(remove, &QAction::triggered, this, [this] { DeleteButtonClick(); });
  QObject::connect(FView, &QWidget::customContextMenuRequested, this,
                   [this, popup](const QPoint& APos) { popup->popup(FView->viewport()->mapToGlobal(APos)); });

  auto* right = new QVBoxLayout;
  body->addLayout(right, 1);
  auto* common = new QWidget(this);
  common->setObjectName("CommonPanel");
  new QFormLayout(common);
  FNameEdit = LabelledEdit(common, "NameEdit", "Название", CHANNEL_NAME_HINT);
  FEnableOPCBox = CheckBox(common, "EnableOPCBox", "Разрешить доступ по OPC");
  FEnableDevicesBox = CheckBox(common, "EnableDevicesBox", "Разрешить опрос устройств");
  FDescriptionMemo = new QPlainTextEdit(common);
  FDescriptionMemo->setObjectName("DescriptionMemo");
  FDescriptionMemo->setMaximumHeight(60);
  FDescriptionLabel = new QLabel(Q("Описание"), common);
  FDescriptionLabel->setObjectName("DescriptionLabel");
  static_cast<QFormLayout*>(common->layout())->addRow(FDescriptionLabel, FDescriptionMemo);
  right->addWidget(common);

  FTimeoutPanel = new QWidget(this);
  FTimeoutPanel->setObjectName("TimeoutPanel");
  new QFormLayout(FTimeoutPanel);
  // Timeout, delay and interval belong to every kind, so SelectionChanged shows this panel for any
  // selection, including one that mixes kinds.
  FTimeoutEdit = LabelledEdit(FTimeoutPanel, "TimeoutEdit", "Таймаут, мс", "Время ожидания ответа");
  FDelayEdit = LabelledEdit(FTimeoutPanel, "DelayEdit", "Задержка, мс", "Задержка перед отправкой следующего пакета");
  FIntervalEdit = LabelledEdit(FTimeoutPanel, "IntervalEdit", "Межбайтовый интервал, мс",
                               "Максимально допустимое время тишины между байтами");
  right->addWidget(FTimeoutPanel);

  FSerialPanel = new QWidget(this);
  FSerialPanel->setObjectName("SerialPanel");
  new QFormLayout(FSerialPanel);
  // Items are filled in ShowChannels from the system's serial ports. The box is editable with
  // NoInsert, so a typed port name reaches the channel without being added to the list.
  FComPortBox = LabelledBox(FSerialPanel, "ComPortBox", "COM порт", {});
  FComPortBox->setEditable(true);
  FComPortBox->setInsertPolicy(QComboBox::NoInsert);
  FComPortBox->setToolTip(Q("Выбирите COM порт или введите название порта вручную"));
  // The handler for this box stores the item's text parsed as a number. ShowSettings looks up a
  // stored rate by text and shows "9600" when the rate is not listed.
  FSpeedBox = LabelledBox(FSerialPanel, "SpeedBox", "Скорость передачи",
                          {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                           "57600", "115200", "128000", "256000"});
  // Index 0 stores 7 data bits and index 1 stores 8.
  FByteSizeBox = LabelledBox(FSerialPanel, "ByteSizeBox", "Бит данных", {"7", "8"});
  // The index is stored as the parity value: 0, 1 or 2.
  FParityBox = LabelledBox(FSerialPanel, "ParityBox", "Бит паритета", {"нет", "нечетный", "четный"});
  // The index is stored as the stop-bits value, so "1,5" stores 1 and "2" stores 2.
  FStopBitsBox = LabelledBox(FSerialPanel, "StopBitsBox", "Стоп биты", {"1", "1,5", "2"});
  // The DTR and RTS boxes store their index as the mode value.
  FDTRBox = LabelledBox(FSerialPanel, "DTRBox", "DTR", {"DISABLE", "ENABLE", "HANDSHAKE"});
  FRTSBox = LabelledBox(FSerialPanel, "RTSBox", "RTS", {"DISABLE", "ENABLE", "HANDSHAKE", "TOGGLE"});
  FCTSBox = CheckBox(FSerialPanel, "CTSBox", "CTS");
  FDSRBox = CheckBox(FSerialPanel, "DSRBox", "DSR");
  FSerialCloseCheckBox = CheckBox(FSerialPanel, "SerialCloseCheckBox", "Закрывать порт, если не используется");
  right->addWidget(FSerialPanel);

  FEthernetPanel = new QWidget(this);
  FEthernetPanel->setObjectName("EthernetPanel");
  new QFormLayout(FEthernetPanel);
  FIPEdit = LabelledEdit(FEthernetPanel, "IPEdit", "IP адрес", "IP адрес по которому устанавливается соединение");
  FPortEdit = LabelledEdit(FEthernetPanel, "PortEdit", "Порт", "IP порт по которому устанавливается соединение");
  FReconnectEdit = LabelledEdit(FEthernetPanel, "ReconnectEdit", "Период соединения, мс",
                                "Период с которым OPC сервер пытается переустановить соединение");
  // Checked means IPv6, and it is stored inverted as SetIPv4(!checked).
  FIPv6CheckBox = CheckBox(FEthernetPanel, "IPv6CheckBox", "IPv6");
  FClientInactiveTimeEdit = LabelledEdit(FEthernetPanel, "ClientInactiveTimeEdit", "Время неактивности, сек",
                                         "Допустимое время неактивности канала связи");
  FEthernetCloseCheckBox =
      CheckBox(FEthernetPanel, "EthernetCloseCheckBox", "Закрывать соединение, если не используется");
  FEthernetPingBox = CheckBox(FEthernetPanel, "EthernetPingBox", "Пинговать");
  right->addWidget(FEthernetPanel);

  FEthernetServerPanel = new QWidget(this);
  FEthernetServerPanel->setObjectName("EthernetServerPanel");
  new QFormLayout(FEthernetServerPanel);
  FServerPortEdit =
      LabelledEdit(FEthernetServerPanel, "ServerPortEdit", "Порт", "IP порт по которому устанавливается соединение");
  FInactivePeriodEdit = LabelledEdit(FEthernetServerPanel, "InactivePeriodEdit", "Время неактивности, сек",
                                     "Допустимое время неактивности канала связи");
  right->addWidget(FEthernetServerPanel);

  FSNMPPanel = new QWidget(this);
  FSNMPPanel->setObjectName("SNMPPanel");
  new QFormLayout(FSNMPPanel);
  FIPEditSNMP = LabelledEdit(FSNMPPanel, "IPEditSNMP", "IP адрес");
  FPortEditSNMP = LabelledEdit(FSNMPPanel, "PortEditSNMP", "Порт");
  FSNMPProtocolBox = LabelledBox(FSNMPPanel, "SNMPProtocolBox", "Протокол", {"Версия 1", "Версия 2c", "Версия 3"});
  // The community edits get the group box as parent, so the group box needs its own QFormLayout
  // before LabelledEdit runs. The group then becomes a spanning row of the SNMP panel.
  auto* community = new QGroupBox(Q(" Community "), FSNMPPanel);
  community->setObjectName("CommunityGroupBox");
  new QFormLayout(community);
  FCommunityReadEdit = LabelledEdit(community, "CommunityReadEdit", "Чтение");
  FCommunityWriteEdit = LabelledEdit(community, "CommunityWriteEdit", "Запись");
  static_cast<QFormLayout*>(FSNMPPanel->layout())->addRow(community);
  FSNMPUserEdit = LabelledEdit(FSNMPPanel, "SNMPUserEdit", "Пользователь");
  // The index is stored as AtrLevel. The user, authorization and encryption rows below are shown
  // only for version 3; see UpdateSNMPVersion.
  FSNMPCryptTypeBox = LabelledBox(FSNMPPanel, "SNMPCryptTypeBox", "Шифрование",
                                  {"Без шифрования", "Авторизация без шифрования", "Авторизация с шифрованием"});
  FSNMPAutorizationBox = LabelledBox(FSNMPPanel, "SNMPAutorizationBox", "Авторизация", {"MD5", "SHA1"});
  FSNMPPasswordEdit = LabelledEdit(FSNMPPanel, "SNMPPasswordEdit", "Пароль авторизации");
  MaskWithStars(*FSNMPPasswordEdit);
  FSNMPCryptBox = LabelledBox(FSNMPPanel, "SNMPCryptBox", "Шифрование", {"DES", "3DES", "AES"});
  FSNMPCryptPasswordEdit = LabelledEdit(FSNMPPanel, "SNMPCryptPasswordEdit", "Пароль шифрования");
  MaskWithStars(*FSNMPCryptPasswordEdit);
  FSNMPPIngBox = CheckBox(FSNMPPanel, "SNMPPIngBox", "Пинговать");
  right->addWidget(FSNMPPanel);
  right->addStretch();

  AddOkCancelRow(*this, *layout, true);
  resize(820, 520);
}

// Applies AWrite to each selected channel of kind TKind and skips the others. It does nothing
// while FFilling is set: ShowSettings sets that flag because filling the controls fires their
// change signals. Without the guard, the shown channel's values would be copied into every other
// selected channel.
template <class TKind, class F>
void TChannelsForm::ForSelected(F AWrite) {
  if (FFilling) return;
  for (TChannel* channel : FSelectedChannels)
    if (auto* kind = dynamic_cast<TKind*>(channel)) AWrite(*kind);
}

// Parses the edit's text as a whole number from 0 to 65535 for ports, or from 0 to 4294967295
// otherwise. On success it writes the number to every selected channel and refreshes their lines.
// For example, 70000 typed into a port field fails the check and nothing is stored. A non-port
// field always gets its own tooltip back, while a failing port field keeps whatever CheckEditInt
// left. Unlike ForSelected there is no kind filter here; the kind-specific AWrite lambdas do their
// own dynamic_cast.
void TChannelsForm::NumberEdited(QLineEdit* AEdit, bool APort, void (*AWrite)(TChannel&, uint32_t)) {
  if (FFilling) return;
  TEditCheck check;
  check.PositiveOnly = true;
  check.Min = 0;
  check.Max = APort ? 65535.0 : 4294967295.0;
  check.Hint = APort;
  int64_t value = 0;
  const bool ok = CheckEditInt(*AEdit, value, check);
  if (ok || !APort) AEdit->setToolTip(AEdit->property(OWN_HINT).toString());
  if (!ok) return;
  // The check above keeps values within uint32_t. The port lambdas narrow further to uint16_t,
  // which the 65535 limit covers.
  for (TChannel* channel : FSelectedChannels) AWrite(*channel, static_cast<uint32_t>(value));
  RewriteSelectedLines();
}

// Wires each settings control to a write into the selected channels. Text fields that appear in
// the list columns also refresh the lines once the form is not filling.
void TChannelsForm::ConnectControls() {
  QObject::connect(findChild<QPushButton*>("AddButton"), &QPushButton::clicked, this, [this] { AddButtonClick(); });
  QObject::connect(findChild<QPushButton*>("DeleteButton"), &QPushButton::clicked, this,
                   [this] { DeleteButtonClick(); });
  QObject::connect(findChild<QPushButton*>("Button1"), &QPushButton::clicked, this, [this] { DuplicateClick(); });
  QObject::connect(FView, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  QObject::connect(FView->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) { SortByColumn(AColumn); });

  QObject::connect(FNameEdit, &QLineEdit::textChanged, this, [this] { NameEdited(); });
  QObject::connect(FEnableOPCBox, &QCheckBox::toggled, this, [this] { EnableOPCClicked(); });
  QObject::connect(FEnableDevicesBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TChannel>([AOn](TChannel& AChannel) { AChannel.SetEnableDevices(AOn); });
  });
  // Each change writes the whole text to every selected channel.
  QObject::connect(FDescriptionMemo, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = FDescriptionMemo->toPlainText().toStdString();
    ForSelected<TChannel>([&text](TChannel& AChannel) { AChannel.SetDescription(text); });
  });
  auto number = [this](QLineEdit* AEdit, bool APort, void (*AWrite)(TChannel&, uint32_t)) {
    QObject::connect(AEdit, &QLineEdit::textChanged, this, [this, AEdit, APort, AWrite] {
      NumberEdited(AEdit, APort, AWrite);
    });
  };
  // These setters belong to the base TChannel, so they apply to every kind.
  number(FTimeoutEdit, false, [](TChannel& AChannel, uint32_t AValue) { AChannel.SetTimeout(AValue); });
  number(FDelayEdit, false, [](TChannel& AChannel, uint32_t AValue) { AChannel.SetDelay(AValue); });
  number(FIntervalEdit, false, [](TChannel& AChannel, uint32_t AValue) { AChannel.SetInterval(AValue); });
  // A TCP client's stored inactivity time is checked against its new timeout.
  QObject::connect(FTimeoutEdit, &QLineEdit::textChanged, this, [this] {
    // Connected after the number handler of FTimeoutEdit. Qt calls slots in connection order, so
    // the new timeout is already stored when the inactivity time is checked against it.
    if (!FFilling && dynamic_cast<TEthernetChannel*>(FSelectedChannel)) CheckInactiveTime(false);
  });

  QObject::connect(FComPortBox, &QComboBox::editTextChanged, this, [this](const QString& AText) {
    ForSelected<TSerialChannel>([&AText](TSerialChannel& AChannel) { AChannel.SetPortName(AText.toStdString()); });
    // The port name is the address column of a serial line, so the selected lines are redrawn.
    if (!FFilling) RewriteSelectedLines();
  });
  auto serialBox = [this](QComboBox* ABox, void (*AWrite)(TSerialChannel&, QComboBox&)) {
    QObject::connect(ABox, &QComboBox::currentIndexChanged, this, [this, ABox, AWrite] {
      // An index of -1 comes from an empty or cleared box and is not stored.
      if (ABox->currentIndex() >= 0) ForSelected<TSerialChannel>([ABox, AWrite](TSerialChannel& AChannel) { AWrite(AChannel, *ABox); });
    });
  };
  // Stores the item's text as a number, for example "115200" gives 115200.
  serialBox(FSpeedBox, [](TSerialChannel& AChannel, QComboBox& ABox) { AChannel.SetBaudRate(ABox.currentText().toUInt()); });
  serialBox(FByteSizeBox, [](TSerialChannel& AChannel, QComboBox& ABox) {
    AChannel.SetByteSize(static_cast<uint8_t>(ABox.currentIndex() == 1 ? 8 : 7));
  });
  serialBox(FParityBox, [](TSerialChannel& AChannel, QComboBox& ABox) { AChannel.SetParity(static_cast<uint8_t>(ABox.currentIndex())); });
  serialBox(FStopBitsBox, [](TSerialChannel& AChannel, QComboBox& ABox) { AChannel.SetStopBits(static_cast<uint8_t>(ABox.currentIndex())); });
  serialBox(FDTRBox, [](TSerialChannel& AChannel, QComboBox& ABox) { AChannel.SetDTRMode(static_cast<uint8_t>(ABox.currentIndex())); });
  serialBox(FRTSBox, [](TSerialChannel& AChannel, QComboBox& ABox) { AChannel.SetRTSMode(static_cast<uint8_t>(ABox.currentIndex())); });
  QObject::connect(FCTSBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TSerialChannel>([AOn](TSerialChannel& AChannel) { AChannel.SetCTSEnable(AOn); });
  });
  QObject::connect(FDSRBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TSerialChannel>([AOn](TSerialChannel& AChannel) { AChannel.SetDSREnable(AOn); });
  });
  // Both check boxes drive the same base-class flag. Each is shown only on its own kind's panel.
  for (QCheckBox* box : {FSerialCloseCheckBox, FEthernetCloseCheckBox})
    QObject::connect(box, &QCheckBox::toggled, this, [this](bool AOn) {
      ForSelected<TChannel>([AOn](TChannel& AChannel) { AChannel.SetEnableDisconnect(AOn); });
    });

  QObject::connect(FIPEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    ForSelected<TEthernetChannel>([&AText](TEthernetChannel& AChannel) { AChannel.SetHost(AText.toStdString()); });
    if (!FFilling) RewriteSelectedLines();
  });
  // The lambda writes only to Ethernet clients, narrowing the checked value to 16 bits.
  number(FPortEdit, true, [](TChannel& AChannel, uint32_t AValue) {
    if (auto* client = dynamic_cast<TEthernetChannel*>(&AChannel)) client->SetPort(static_cast<uint16_t>(AValue));
  });
  number(FReconnectEdit, false, [](TChannel& AChannel, uint32_t AValue) {
    if (auto* client = dynamic_cast<TEthernetChannel*>(&AChannel)) client->SetReconnectPeriod(AValue);
  });
  QObject::connect(FIPv6CheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TEthernetChannel>([AOn](TEthernetChannel& AChannel) { AChannel.SetIPv4(!AOn); });
  });
  // Goes through CheckInactiveTime rather than NumberEdited, because the value must also be
  // compared with the channels' timeouts. The list lines do not show this value, so none are
  // redrawn.
  QObject::connect(FClientInactiveTimeEdit, &QLineEdit::textChanged, this, [this] {
    if (!FFilling) CheckInactiveTime(true);
  });
  QObject::connect(FEthernetPingBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TEthernetChannel>([AOn](TEthernetChannel& AChannel) { AChannel.SetPing(AOn); });
  });

  number(FServerPortEdit, true, [](TChannel& AChannel, uint32_t AValue) {
    if (auto* server = dynamic_cast<TEthernetServerChannel*>(&AChannel)) server->SetPort(static_cast<uint16_t>(AValue));
  });
  number(FInactivePeriodEdit, false, [](TChannel& AChannel, uint32_t AValue) {
    if (auto* server = dynamic_cast<TEthernetServerChannel*>(&AChannel)) server->SetInactiveTime(AValue);
  });

  QObject::connect(FIPEditSNMP, &QLineEdit::textChanged, this, [this](const QString& AText) {
    ForSelected<TSNMPChannel>([&AText](TSNMPChannel& AChannel) { AChannel.SetHost(AText.toStdString()); });
    if (!FFilling) RewriteSelectedLines();
  });
  number(FPortEditSNMP, true, [](TChannel& AChannel, uint32_t AValue) {
    if (auto* snmp = dynamic_cast<TSNMPChannel*>(&AChannel)) snmp->SetPort(static_cast<uint16_t>(AValue));
  });
  // The version change also shows or hides the version-3 rows.
  QObject::connect(FSNMPProtocolBox, &QComboBox::currentIndexChanged, this, [this] { UpdateSNMPVersion(); });
  // Connects a text field to a TSNMPChannel string setter through a member pointer. The text is
  // written to each selected SNMP channel.
  auto snmpText = [this](QLineEdit* AEdit, void (TSNMPChannel::*ASet)(const std::string&)) {
    QObject::connect(AEdit, &QLineEdit::textChanged, this, [this, ASet](const QString& AText) {
      ForSelected<TSNMPChannel>([&AText, ASet](TSNMPChannel& AChannel) { (AChannel.*ASet)(AText.toStdString()); });
    });
  };
  snmpText(FCommunityReadEdit, &TSNMPChannel::SetReadCommunity);
  snmpText(FCommunityWriteEdit, &TSNMPChannel::SetWriteCommunity);
  snmpText(FSNMPUserEdit, &TSNMPChannel::SetUser);
  snmpText(FSNMPPasswordEdit, &TSNMPChannel::SetPassword);
  snmpText(FSNMPCryptPasswordEdit, &TSNMPChannel::SetCryptPassword);
  // The combo box index is stored as is through the given setter; -1 is skipped.
  auto snmpBox = [this](QComboBox* ABox, void (TSNMPChannel::*ASet)(uint8_t)) {
    QObject::connect(ABox, &QComboBox::currentIndexChanged, this, [this, ASet](int AIndex) {
      if (AIndex >= 0)
        ForSelected<TSNMPChannel>([AIndex, ASet](TSNMPChannel& AChannel) { (AChannel.*ASet)(static_cast<uint8_t>(AIndex)); });
    });
  };
  snmpBox(FSNMPCryptTypeBox, &TSNMPChannel::SetAtrLevel);
  snmpBox(FSNMPAutorizationBox, &TSNMPChannel::SetAtrType);
  snmpBox(FSNMPCryptBox, &TSNMPChannel::SetPrivacyType);
  QObject::connect(FSNMPPIngBox, &QCheckBox::toggled, this, [this](bool AOn) {
    ForSelected<TSNMPChannel>([AOn](TSNMPChannel& AChannel) { AChannel.SetPing(AOn); });
  });
}

// FFilling covers the refill of the COM port box, because clearing and selecting items fires
// editTextChanged. The configuration's channels are cloned with CloneSelf(false), so the
// configuration itself is untouched until ApplyChannels; entries that are not TChannel are
// skipped. Selecting the first line fires SelectionChanged, which shows its settings.
void TChannelsForm::ShowChannels(const TConfiguration* AConfig) {
  FFilling = true;
  FComPortBox->clear();
  for (const std::string& port : PortNamesFromDisplayNames(ListSerialPortDisplayNames())) FComPortBox->addItem(Q(port));
  if (FComPortBox->count() > 0) FComPortBox->setCurrentIndex(0);
  FFilling = false;
  HideSettings();
  if (AConfig) {
    IConfigChannels& channels = AConfig->Channels();
    for (int i = 0; i < channels.Count(); ++i)
      if (auto* channel = dynamic_cast<TChannel*>(channels.GetChannel(i))) AddChannel(channel->CloneSelf(false));
  }
  // Sort has already run in AddChannel, so this is the first line in the current order.
  if (QTreeWidgetItem* first = FView->topLevelItem(0)) {
    FView->setCurrentItem(first);
    first->setSelected(true);
  }
}

// Ownership moves from the unique_ptr to FChannels, and the item keeps only a raw pointer.
// clearSelection fires SelectionChanged unless the caller has blocked the view's signals, as
// DuplicateClick does. The line is filled before Sort so it lands in its sorted place.
QTreeWidgetItem* TChannelsForm::AddChannel(std::unique_ptr<TChannel> AChannel) {
  TChannel* channel = AChannel.release();
  FChannels->Add(channel);
  auto* item = new TChannelItem(channel);
  FView->addTopLevelItem(item);
  FView->clearSelection();
  FillLine(item);
  Sort();
  return item;
}

// Hands every channel out as a unique_ptr and leaves the form empty, so the destructor deletes
// nothing. The view is cleared and the selection pointers are reset first, so no line or pointer
// refers to a channel the form no longer owns.
std::vector<std::unique_ptr<TChannel>> TChannelsForm::TakeChannels() {
  FView->clear();
  FSelectedChannels.clear();
  FSelectedChannel = nullptr;
  FSelectedItem = nullptr;
  std::vector<std::unique_ptr<TChannel>> channels;
  for (TChannel* channel : std::vector<TChannel*>(FChannels->Items())) {
    FChannels->Remove(channel);
    channels.emplace_back(channel);
  }
  return channels;
}

// Writes the four columns from the channel. A serial line has no port, and a server line has only
// a port. The item must belong to a channel, because its name is read without a null check.
void TChannelsForm::FillLine(QTreeWidgetItem* AItem) {
  const TChannel* channel = ItemChannel(AItem);
  std::string address, port;
  if (auto* serial = dynamic_cast<const TSerialChannel*>(channel)) {
    address = serial->PortName();
  } else if (auto* client = dynamic_cast<const TEthernetChannel*>(channel)) {
    address = client->Host();
    port = std::to_string(client->Port());
  } else if (auto* snmp = dynamic_cast<const TSNMPChannel*>(channel)) {
    address = snmp->Host();
    port = std::to_string(snmp->Port());
  } else if (auto* server = dynamic_cast<const TEthernetServerChannel*>(channel)) {
    port = std::to_string(server->Port());
  }
  AItem->setText(0, Q(channel->Name()));
  AItem->setText(1, Q(address));
  AItem->setText(2, Q(port));
  AItem->setText(3, Q(channel->ChannelTypeString()));
}

// Edited text can change a line's place, so the list is sorted again after the lines are
// rewritten.
void TChannelsForm::RewriteSelectedLines() {
  for (QTreeWidgetItem* item : FView->selectedItems()) FillLine(item);
  Sort();
}

// Each header click flips the direction, even when it switches to another column. A new column
// therefore starts opposite to the direction the previous click left, not always ascending.
void TChannelsForm::SortByColumn(int AColumn) {
  FEditColIndex = AColumn;
  FDescOrder = !FDescOrder;
  Sort();
}

// The column property is set before sortItems, because the comparison reads it. The view's signals
// are blocked during the sort and then restored to their earlier state, so a block set by the
// caller, as in DuplicateClick, stays in force.
void TChannelsForm::Sort() {
  FView->setProperty(SORT_COLUMN, FEditColIndex);
  const bool blocked = FView->blockSignals(true);
  FView->sortItems(FEditColIndex, FDescOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
  FView->blockSignals(blocked);
}

// An index outside kCreateKinds, or a kind CreateChannel cannot make, adds nothing. The new
// channel starts with an empty name and becomes the current, selected line, so its settings are
// shown for editing.
void TChannelsForm::AddButtonClick() {
  TCreateChannelForm create(this);
  if (ExecRegistered(create) != QDialog::Accepted) return;
  const int kind = create.ChannelTypeBox->currentIndex();
  if (kind < 0 || kind >= static_cast<int>(std::size(kCreateKinds))) return;
  std::unique_ptr<TChannel> channel = TChannelsList::CreateChannel(kCreateKinds[kind]);
  if (!channel) return;
  channel->SetName(std::string());
  QTreeWidgetItem* item = AddChannel(std::move(channel));
  FView->setCurrentItem(item);
  item->setSelected(true);
}

void TChannelsForm::DuplicateClick() {
  if (!FSelectedChannel) return;
  // Only the current channel is cloned, even when several lines are selected. The clone starts
  // with an empty name.
  std::unique_ptr<TChannel> clone = FSelectedChannel->CloneSelf(true);
  clone->SetName(std::string());
  // The settings go on showing the duplicated channel until the next click.
  const bool blocked = FView->blockSignals(true);
  AddChannel(std::move(clone));
  FView->blockSignals(blocked);
}

void TChannelsForm::DeleteButtonClick() {
  // Asked even with nothing selected; Yes then deletes nothing and hides the settings.
  if (UiServices().Prompts->Ask(CHANNELS_CAPTION, TPromptKind::pkQuestion, DELETE_CHANNELS_QUESTION,
                                      TPromptButtons::pbYesNo) != TPromptAnswer::paYes)
    return;
  // Signals stay blocked while items are deleted, so SelectionChanged cannot run with half-deleted
  // lines. selectedItems() returns a list taken before the loop, and each item is deleted before
  // the channel it points to. The selection state is then reset here by hand.
  const bool blocked = FView->blockSignals(true);
  for (QTreeWidgetItem* item : FView->selectedItems()) {
    TChannel* channel = ItemChannel(item);
    delete item;
    FChannels->Remove(channel);
    delete channel;
  }
  FView->blockSignals(blocked);
  FSelectedChannels.clear();
  FSelectedChannel = nullptr;
  FSelectedItem = nullptr;
  HideSettings();
}

// The Delete key on the list works like the delete button, question included, and the key is
// consumed.
bool TChannelsForm::eventFilter(QObject* AObject, QEvent* AEvent) {
  if (AObject == FView && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Delete) {
    DeleteButtonClick();
    return true;
  }
  return TModalForm::eventFilter(AObject, AEvent);
}

// Cancel always closes. Accept closes only when RevealRefusedNumber returns false for this form.
bool TChannelsForm::CanClose(int AResult) {
  return AResult != QDialog::Accepted || !RevealRefusedNumber(*this);
}

// Hides every settings panel and the common rows. FNameEdit goes through ShowRow so that its label
// hides as well.
void TChannelsForm::HideSettings() {
  // The marks belong to the channel shown last.
  for (QLineEdit* edit : {FTimeoutEdit, FDelayEdit, FIntervalEdit, FPortEdit, FReconnectEdit, FClientInactiveTimeEdit,
                          FServerPortEdit, FInactivePeriodEdit, FPortEditSNMP}) {
    UnmarkEdit(*edit);
    edit->setToolTip(edit->property(OWN_HINT).toString());
  }
  ShowRow(FNameEdit, false);
  FEnableOPCBox->hide();
  FEnableDevicesBox->hide();
  FDescriptionLabel->hide();
  FDescriptionMemo->hide();
  for (QWidget* panel : {FTimeoutPanel, FSerialPanel, FEthernetPanel, FEthernetServerPanel, FSNMPPanel}) panel->hide();
}

void TChannelsForm::SelectionChanged() {
  // A channel whose number field holds a refused number stays in front until it is mended: another
  // line shown would leave the channel with a value nobody typed (a prefix of the number).
  if (FSelectedChannel && RefusedNumberEdit(*this)) {
    KeepShownChannels();
    RevealRefusedNumber(*this);
    return;
  }
  // From here the selection in the view is taken as the new set of edited channels.
  HideSettings();
  FSelectedChannels.clear();
  const QList<QTreeWidgetItem*> selected = FView->selectedItems();
  for (QTreeWidgetItem* item : selected) FSelectedChannels.push_back(ItemChannel(item));
  QTreeWidgetItem* current = FView->currentItem();
  // A current line that is not selected counts as no shown channel. The settings then stay hidden
  // while the edited set can still be non-empty.
  FSelectedItem = current && current->isSelected() ? current : nullptr;
  FSelectedChannel = ItemChannel(FSelectedItem);
  // A name must be unique, so it can be edited only with exactly one line selected.
  FNameEdit->setEnabled(FSelectedChannels.size() == 1);
  if (!FSelectedChannel) return;
  FTimeoutPanel->show();
  FEnableOPCBox->show();
  FEnableDevicesBox->show();
  // Kind-specific settings are shown only when every selected channel has the shown channel's
  // type. A mixed selection gets only the timeout panel and the two access check boxes.
  const bool oneKind = std::all_of(FSelectedChannels.begin(), FSelectedChannels.end(), [this](TChannel* AChannel) {
    return AChannel->ChannelType() == FSelectedChannel->ChannelType();
  });
  if (oneKind) ShowSettings();
}

// Puts the view's selection back to FSelectedChannels with signals blocked, so SelectionChanged
// does not run again. The current line is restored with NoUpdate so that doing so does not change
// the selection.
void TChannelsForm::KeepShownChannels() {
  const QSignalBlocker blocker(FView);
  FView->clearSelection();
  for (int i = 0; i < FView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FView->topLevelItem(i);
    if (std::find(FSelectedChannels.begin(), FSelectedChannels.end(), ItemChannel(item)) != FSelectedChannels.end())
      item->setSelected(true);
  }
  if (FSelectedItem) FView->setCurrentItem(FSelectedItem, 0, QItemSelectionModel::NoUpdate);
}

// Fills the controls from FSelectedChannel with FFilling set, so their change signals store
// nothing. A stored value outside a box's range is shown as index 0, but it stays in the channel
// until that box is changed; for example, parity 5 shows "нет" and remains 5.
void TChannelsForm::ShowSettings() {
  TChannel* channel = FSelectedChannel;
  FFilling = true;
  ShowRow(FNameEdit, true);
  FNameEdit->setText(Q(channel->Name()));
  UnmarkEdit(*FNameEdit);
  FNameEdit->setToolTip(Q(CHANNEL_NAME_HINT));
  FEnableOPCBox->setChecked(channel->EnableOPC());
  FEnableDevicesBox->setChecked(channel->EnableDevices());
  // Matches EnableOPCClicked: the devices check box can be changed only while OPC access is on.
  FEnableDevicesBox->setEnabled(channel->EnableOPC());
  FDescriptionLabel->show();
  FDescriptionMemo->show();
  FDescriptionMemo->setPlainText(Q(channel->Description()));
  FTimeoutEdit->setText(QString::number(channel->Timeout()));
  FDelayEdit->setText(QString::number(channel->Delay()));
  FIntervalEdit->setText(QString::number(channel->Interval()));
  // Clears marks and error tooltips left by the previously shown channel.
  for (QLineEdit* edit : {FTimeoutEdit, FDelayEdit, FIntervalEdit, FPortEdit, FReconnectEdit, FClientInactiveTimeEdit,
                          FServerPortEdit, FInactivePeriodEdit, FPortEditSNMP}) {
    UnmarkEdit(*edit);
    edit->setToolTip(edit->property(OWN_HINT).toString());
  }
  if (auto* serial = dynamic_cast<TSerialChannel*>(channel)) {
    FSerialPanel->show();
    FSerialCloseCheckBox->setChecked(serial->EnableDisconnect());
    // setEditText shows the port name even when it is not in the box's list.
    FComPortBox->setEditText(Q(serial->PortName()));
    int speed = FSpeedBox->findText(QString::number(serial->BaudRate()));
    // A stored rate missing from the list, such as 250000, shows "9600". Nothing is written while
    // filling.
    FSpeedBox->setCurrentIndex(speed >= 0 ? speed : FSpeedBox->findText("9600"));
    FByteSizeBox->setCurrentIndex(serial->ByteSize() == 8 ? 1 : 0);
    FParityBox->setCurrentIndex(serial->Parity() <= 2 ? serial->Parity() : 0);
    FStopBitsBox->setCurrentIndex(serial->StopBits() <= 2 ? serial->StopBits() : 0);
    FRTSBox->setCurrentIndex(serial->RTSMode() < FRTSBox->count() ? serial->RTSMode() : 0);
    FDTRBox->setCurrentIndex(serial->DTRMode() < FDTRBox->count() ? serial->DTRMode() : 0);
    FCTSBox->setChecked(serial->CTSEnable());
    FDSRBox->setChecked(serial->DSREnable());
  } else if (auto* client = dynamic_cast<TEthernetChannel*>(channel)) {
    FEthernetPanel->show();
    FIPEdit->setText(Q(client->Host()));
    FPortEdit->setText(QString::number(client->Port()));
    FReconnectEdit->setText(QString::number(client->ReconnectPeriod()));
    FIPv6CheckBox->setChecked(!client->IPv4());
    FClientInactiveTimeEdit->setText(QString::number(client->InactiveTime()));
    FEthernetCloseCheckBox->setChecked(client->EnableDisconnect());
    FEthernetPingBox->setChecked(client->Ping());
  } else if (auto* server = dynamic_cast<TEthernetServerChannel*>(channel)) {
    FEthernetServerPanel->show();
    FServerPortEdit->setText(QString::number(server->Port()));
    FInactivePeriodEdit->setText(QString::number(server->InactiveTime()));
  } else if (auto* snmp = dynamic_cast<TSNMPChannel*>(channel)) {
    FSNMPPanel->show();
    FIPEditSNMP->setText(Q(snmp->Host()));
    FPortEditSNMP->setText(QString::number(snmp->Port()));
    const int* version = std::find(std::begin(kSnmpVersions), std::end(kSnmpVersions), snmp->Version());
    // A stored version not found in kSnmpVersions leaves the box at its previous index.
    if (version != std::end(kSnmpVersions)) FSNMPProtocolBox->setCurrentIndex(static_cast<int>(version - kSnmpVersions));
    FCommunityReadEdit->setText(Q(snmp->ReadCommunity()));
    FCommunityWriteEdit->setText(Q(snmp->WriteCommunity()));
    FSNMPCryptTypeBox->setCurrentIndex(snmp->AtrLevel() < 3 ? snmp->AtrLevel() : 0);
    FSNMPUserEdit->setText(Q(snmp->User()));
    FSNMPPasswordEdit->setText(Q(snmp->Password()));
    FSNMPCryptPasswordEdit->setText(Q(snmp->CryptPassword()));
    FSNMPAutorizationBox->setCurrentIndex(snmp->AtrType() < 2 ? snmp->AtrType() : 0);
    FSNMPCryptBox->setCurrentIndex(snmp->PrivacyType() < 3 ? snmp->PrivacyType() : 0);
    FSNMPPIngBox->setChecked(snmp->Ping());
  }
  FFilling = false;
  // Runs after FFilling is cleared. Besides showing the rows for the version, it writes the box's
  // version to every selected SNMP channel.
  if (FSNMPPanel->isVisibleTo(this)) UpdateSNMPVersion();
}

// Version-3 rows are shown only for index 2. Index -1 hides them and stores nothing; otherwise the
// index maps through kSnmpVersions, so index 2 stores 3.
void TChannelsForm::UpdateSNMPVersion() {
  const int index = FSNMPProtocolBox->currentIndex();
  const bool v3 = index == 2;
  for (QWidget* field : {static_cast<QWidget*>(FSNMPUserEdit), static_cast<QWidget*>(FSNMPCryptTypeBox),
                         static_cast<QWidget*>(FSNMPAutorizationBox), static_cast<QWidget*>(FSNMPCryptBox),
                         static_cast<QWidget*>(FSNMPPasswordEdit), static_cast<QWidget*>(FSNMPCryptPasswordEdit)})
    ShowRow(field, v3);
  if (index < 0) return;
  const int version = kSnmpVersions[index];
  ForSelected<TSNMPChannel>([version](TSNMPChannel& AChannel) { AChannel.SetVersion(version); });
}

// Refuses the reserved name "Не используется" and any name an other channel already has, both
// without regard to case. A refused name is marked and not stored, so the channel keeps its last
// accepted name. For example, with a channel named "Line1", typing "line1" for another channel
// marks CHANNEL_NAME_EXISTS. An empty name also counts: it clashes with another channel whose name
// is still empty.
void TChannelsForm::NameEdited() {
  if (FFilling || !FSelectedChannel) return;
  UnmarkEdit(*FNameEdit);
  FNameEdit->setToolTip(Q(CHANNEL_NAME_HINT));
  const QString name = FNameEdit->text();
  if (name.compare(Q("Не используется"), Qt::CaseInsensitive) == 0) {
    MarkEdit(*FNameEdit, CHANNEL_NAME_INVALID);
    return;
  }
  for (TChannel* other : FChannels->Items())
    if (other != FSelectedChannel && Q(other->Name()).compare(name, Qt::CaseInsensitive) == 0) {
      MarkEdit(*FNameEdit, CHANNEL_NAME_EXISTS);
      return;
    }
  FSelectedChannel->SetName(name.toStdString());
  if (FSelectedItem) FillLine(FSelectedItem);
  Sort();
}

// With AStore set, checks the typed inactivity time, from 0 to 4294967295 seconds, and stores it
// in every selected Ethernet client. Without AStore, it re-checks the shown client's stored time
// after its timeout changed, and only marks the field. A time passes when it is 0 or when its
// milliseconds exceed the timeout. For example, with a timeout of 5000 ms, 5 s is refused (5000 <=
// 5000) and 6 s passes. Seconds are widened to 64 bits before multiplying by 1000, because
// 4294967295 × 1000 does not fit in 32 bits.
bool TChannelsForm::CheckInactiveTime(bool AStore) {
  QLineEdit& edit = *FClientInactiveTimeEdit;
  int64_t seconds = 0;
  if (AStore) {
    TEditCheck check;
    check.PositiveOnly = true;
    check.Min = 0;
    check.Max = 4294967295.0;
    check.Hint = false;
    const bool ok = CheckEditInt(edit, seconds, check);
    edit.setToolTip(edit.property(OWN_HINT).toString());
    // A number that fails the check is neither compared nor stored.
    if (!ok) return false;
  } else if (auto* client = dynamic_cast<TEthernetChannel*>(FSelectedChannel)) {
    // A refused number stays refused whatever the timeout.
    if (RefusedNumber(edit)) return false;
    seconds = client->InactiveTime();
    UnmarkEdit(edit);
    edit.setToolTip(edit.property(OWN_HINT).toString());
  }
  // 0 is no limit; any other time must outlast the reply timeout of every channel it goes to.
  for (TChannel* channel : FSelectedChannels)
    if (seconds != 0 && dynamic_cast<TEthernetChannel*>(channel) &&
        static_cast<uint64_t>(seconds) * 1000 <= channel->Timeout()) {
      // Typed, the time is refused; after a change of the timeout the stored time is only marked.
      if (AStore)
        RefuseNumber(edit, INACTIVE_TIME_ERROR);
      else
        MarkEdit(edit, INACTIVE_TIME_ERROR);
      // A refusal leaves every channel's stored time unchanged.
      return false;
    }
  // Only a typed time is stored. A re-check after a timeout change writes nothing.
  if (AStore)
    ForSelected<TEthernetChannel>(
        [seconds](TEthernetChannel& AChannel) { AChannel.SetInactiveTime(static_cast<uint32_t>(seconds)); });
  return true;
}

// Turning OPC access off first checks the devices box. Because FFilling is clear, that toggle also
// stores true through the devices handler, before the explicit write that follows. The devices box
// is then enabled only while OPC is on, and the OPC flag is written to every selected channel.
void TChannelsForm::EnableOPCClicked() {
  if (FFilling) return;
  // A channel that allows no OPC access always polls its devices.
  if (!FEnableOPCBox->isChecked()) {
    FEnableDevicesBox->setChecked(true);
    ForSelected<TChannel>([](TChannel& AChannel) { AChannel.SetEnableDevices(true); });
  }
  FEnableDevicesBox->setEnabled(FEnableOPCBox->isChecked());
  const bool on = FEnableOPCBox->isChecked();
  ForSelected<TChannel>([on](TChannel& AChannel) { AChannel.SetEnableOPC(on); });
}

// While the application is running nothing is applied and false is returned. The configuration is
// unchanged, and the channels stay in the form, whose destructor deletes them. Otherwise the
// configuration's channels are replaced by the form's, and AssignChannels runs only after the new
// channels are in place.
bool ApplyChannels(TChannelsForm& AForm, TConfiguration& AConfig) {
  if (AppState().Running()) return false;
  IConfigChannels& channels = AConfig.Channels();
  channels.Clear();
  for (std::unique_ptr<TChannel>& channel : AForm.TakeChannels()) channels.AddChannel(std::move(channel));
  AConfig.DevicesList().AssignChannels();
  return true;
}

// Without a configuration the dialog is not shown. The result is true only when the dialog was
// accepted and ApplyChannels succeeded.
bool ShowChannelsForm(QWidget* AOwner) {
  TConfiguration* config = GetConfiguration();
  if (!config) return false;
  TChannelsForm form(AOwner);
  form.ShowChannels(config);
  return ExecRegistered(form) == QDialog::Accepted && ApplyChannels(form, *config);
}

}  // namespace zorvu::gui
