/*
 * Builds and runs the MQTT brokers dialog: a list of broker rows on the left and, when exactly one
 * row is selected, a settings panel whose edits write straight into that row's broker. The dialog
 * owns the brokers through FBrokers, and each row carries its broker's pointer in its first
 * column's user data, so the rows and the list must change together. ConnectControls wires each
 * field's change signal once. ShowSelected fills the fields, and those same handlers write the
 * values back. TakeBrokers hands ownership out, and ApplyMQTTBrokers moves the brokers into the
 * configuration when polling is stopped.
 */
#include "gui/dialogs/MQTTBrokersForm.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "gui/dialogs/DialogsControl.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/PasswordEdit.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu::gui {

namespace {

// The data role under which each row stores its broker's pointer; RowBroker reads it back.
constexpr int BROKER_ROLE = Qt::UserRole;
constexpr const char* RECONNECT_HINT = "Период с которым OPC сервер пытается переустановить соединение";

// Returns the broker a row points to, or null for a null item; the broker belongs to FBrokers, not
// to the row.
TMQTTBrokerSettings* RowBroker(QTreeWidgetItem* AItem) {
  return AItem ? static_cast<TMQTTBrokerSettings*>(AItem->data(0, BROKER_ROLE).value<void*>()) : nullptr;
}

// A new broker of the kind the configuration runs (one that connects); plain settings without one.
std::unique_ptr<TMQTTBrokerSettings> NewBroker() {
  if (TMQTTBrokersList* brokers = CurrentMQTTBrokers()) return brokers->CreateBroker();
  return std::make_unique<TMQTTBrokerSettings>();
}

}  // namespace

TMQTTBrokersForm::TMQTTBrokersForm(QWidget* AParent) : TModalForm(AParent) {
  setObjectName("MQTTBrokersForm");
  setWindowTitle(Q(MQTT_BROKERS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  layout->addLayout(body, 1);
  auto* left = new QVBoxLayout;
  body->addLayout(left);
  FView = new QTreeWidget(this);
  FView->setObjectName("BrokersListView");
  FView->setRootIsDecorated(false);
  FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setHeaderLabels({Q("Название"), Q("Адрес")});
  FView->setColumnWidth(0, 100);
  FView->setColumnWidth(1, 150);
  FView->setMinimumWidth(270);
  left->addWidget(FView, 1);
  auto* buttons = new QHBoxLayout;
  for (const auto& [name, caption] : {std::pair{"AddButton", "Добавить"}, std::pair{"DeleteButton", "Удалить"},
                                      std::pair{"DublicateButton", "Дублировать"}}) {
    // ConnectControls finds these buttons again by these object names, so renaming a button here
    // loses its click handler.
    buttons->addWidget(NonDefaultButton(this, name, caption));
  }
  left->addLayout(buttons);

  FSettingsPanel = new QWidget(this);
  FSettingsPanel->setObjectName("SettingsPanel");
  auto* panel = new QVBoxLayout(FSettingsPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  body->addWidget(FSettingsPanel, 1);
  auto group = [this, panel](const char* AName, const char* ACaption) {
    auto* box = new QGroupBox(Q(ACaption), FSettingsPanel);
    box->setObjectName(AName);
    new QFormLayout(box);
    panel->addWidget(box);
    return box;
  };
  // Edit adds each field as a row of FForm's form layout, so FForm is set before the first Edit
  // call and switched to each group below; a field created before its group is set lands in the
  // previous grid.
  FForm = new QWidget(FSettingsPanel);
  new QFormLayout(FForm);
  panel->addWidget(FForm);
  FNameEdit = Edit("NameEdit", "Название");
  FAddressEdit = Edit("AddressEdit", "Адрес брокера");
  FPortEdit = Edit("PortEdit", "Порт брокера");
  FUserEdit = Edit("UserEdit", "Пользователь");
  FPasswordEdit = Edit("PasswordEdit", "Пароль");
  MaskWithStars(*FPasswordEdit);
  FClientIDEdit = Edit("ClientIDEdit", "ID клиента");
  FPublishPeriodEdit = Edit("PublishPeriodEdit", "Период публикации, мс");
  FReconnectEdit = Edit("ReconnectEdit", "Период соединения, мс", RECONNECT_HINT);

  FForm = group("WillGroupBox", "Will сообщение");
  FWillTopicEdit = Edit("WillTopicEdit", "Топик");
  FWillValueEdit = Edit("WillValueEdit", "Сообщение");
  FWillComboBox = new QComboBox(FForm);
  FWillComboBox->setObjectName("WillComboBox");
  FWillComboBox->addItems({"0", "1", "2"});
  auto* qos = new QLabel(Q("Qos"), FForm);
  qos->setObjectName("Label1");
  static_cast<QFormLayout*>(FForm->layout())->addRow(qos, FWillComboBox);
  FWillRetainBox = new QCheckBox(Q("Retain"), FForm);
  FWillRetainBox->setObjectName("WillRetainBox");
  static_cast<QFormLayout*>(FForm->layout())->addRow(FWillRetainBox);

  FForm = group("SSLBox", " SSL/TLS");
  FSSLCheckBox = new QCheckBox(Q("Включить SSL/TLS"), FForm);
  FSSLCheckBox->setObjectName("SSLCheckBox");
  FSSLVerifyCheckBox = new QCheckBox(Q("Верификация сертификата"), FForm);
  FSSLVerifyCheckBox->setObjectName("SSLVerifyCheckBox");
  static_cast<QFormLayout*>(FForm->layout())->addRow(FSSLCheckBox);
  static_cast<QFormLayout*>(FForm->layout())->addRow(FSSLVerifyCheckBox);
  // Each path row is a line edit with a 30-pixel "..." button; the button is returned through
  // AButtonOut so ConnectControls can wire it to ChooseFile for that edit.
  auto path = [this](const char* AEdit, const char* AButton, const char* ACaption, QPushButton*& AButtonOut) {
    auto* row = new QWidget(FForm);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(row);
    edit->setObjectName(AEdit);
    AButtonOut = new QPushButton(Q("..."), row);
    AButtonOut->setObjectName(AButton);
    AButtonOut->setAutoDefault(false);
    AButtonOut->setFixedWidth(30);
    rowLayout->addWidget(edit, 1);
    rowLayout->addWidget(AButtonOut);
    static_cast<QFormLayout*>(FForm->layout())->addRow(Q(ACaption), row);
    return edit;
  };
  FCACertEdit = path("CACertEdit", "CACertButton", "CA сертификат", FCACertButton);
  FClientCertEdit = path("ClientCertEdit", "ClientCertButton", "Сертификат клиента", FClientCertButton);
  FClientKeyEdit = path("ClientKeyEdit", "ClientKeyButton", "Ключ клиента", FClientKeyButton);

  FForm = group("TopicsBox", " Автоподстановка ");
  FRootTopicEdit = Edit("RootTopicEdit", "Корневое наименование");
  FPublishTopicEdit = Edit("PublishTopicEdit", "Публикация");
  FSubscribeTopicEdit = Edit("SubscribeTopicEdit", "Подписка");
  panel->addStretch();

  AddOkCancelRow(*this, *layout, true);
  ConnectControls();
  // The panel stays hidden until ShowSelected finds exactly one selected broker.
  FSettingsPanel->hide();
  resize(760, 600);
}

// The rows are cleared before the brokers they point to are freed; brokers already handed out by
// TakeBrokers are no longer in FBrokers and are not freed here.
TMQTTBrokersForm::~TMQTTBrokersForm() {
  FView->clear();
  for (TMQTTBrokerSettings* broker : FBrokers) delete broker;
}

QLineEdit* TMQTTBrokersForm::Edit(const char* AName, const char* ACaption, const char* AHint) {
  auto* edit = new QLineEdit(FForm);
  edit->setObjectName(AName);
  if (AHint) edit->setToolTip(Q(AHint));
  static_cast<QFormLayout*>(FForm->layout())->addRow(Q(ACaption), edit);
  return edit;
}

// Checks the edit's text as an integer from 0 to AMax and hands it to AWrite for the single
// selected broker only when it passes. A refused text, such as port 70000 against 65535, leaves
// the broker's stored value unchanged. Nothing is written when no row or several rows are
// selected.
void TMQTTBrokersForm::NumberEdited(QLineEdit* AEdit, double AMax, bool AWide,
                                    void (*AWrite)(TMQTTBrokerSettings&, int64_t)) {
  TMQTTBrokerSettings* broker = Selected();
  if (FFilling || !broker) return;
  TEditCheck check;
  check.PositiveOnly = true;
  check.Min = 0;
  check.Max = AMax;
  check.Wide = AWide;
  int64_t value = 0;
  const bool ok = CheckEditInt(*AEdit, value, check);
  // The reconnect field keeps its own hint when its text is fine.
  if (AEdit == FReconnectEdit && ok) AEdit->setToolTip(Q(RECONNECT_HINT));
  if (ok) AWrite(*broker, value);
}

void TMQTTBrokersForm::ConnectControls() {
  QObject::connect(findChild<QPushButton*>("AddButton"), &QPushButton::clicked, this, [this] { AddButtonClick(); });
  QObject::connect(findChild<QPushButton*>("DeleteButton"), &QPushButton::clicked, this,
                   [this] { DeleteButtonClick(); });
  QObject::connect(findChild<QPushButton*>("DublicateButton"), &QPushButton::clicked, this,
                   [this] { DublicateButtonClick(); });
  QObject::connect(FView, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
  // Wires one text field: each change is stored through ASet on the selected broker, and when
  // AColumn is given the row's cell follows, so the list shows the name or host as it is typed. A
  // non-null Selected() means exactly one row is selected, and that is the row front() returns.
  auto text = [this](QLineEdit* AEdit, void (TMQTTBrokerSettings::*ASet)(const std::string&), int AColumn = -1) {
    QObject::connect(AEdit, &QLineEdit::textChanged, this, [this, ASet, AColumn](const QString& AText) {
      TMQTTBrokerSettings* broker = Selected();
      if (!broker) return;
      (broker->*ASet)(AText.toStdString());
      if (AColumn >= 0) FView->selectedItems().front()->setText(AColumn, AText);
    });
  };
  text(FNameEdit, &TMQTTBrokerSettings::SetName, 0);
  text(FAddressEdit, &TMQTTBrokerSettings::SetHost, 1);
  text(FUserEdit, &TMQTTBrokerSettings::SetUser);
  text(FPasswordEdit, &TMQTTBrokerSettings::SetPassword);
  text(FClientIDEdit, &TMQTTBrokerSettings::SetID);
  text(FWillTopicEdit, &TMQTTBrokerSettings::SetWillName);
  text(FWillValueEdit, &TMQTTBrokerSettings::SetWillValue);
  text(FCACertEdit, &TMQTTBrokerSettings::SetSSLCACertPath);
  text(FClientCertEdit, &TMQTTBrokerSettings::SetSSLClientSertPath);
  text(FClientKeyEdit, &TMQTTBrokerSettings::SetSSLClientKeyPath);
  text(FRootTopicEdit, &TMQTTBrokerSettings::SetTopicPrefix);
  text(FPublishTopicEdit, &TMQTTBrokerSettings::SetPublishSuffix);
  text(FSubscribeTopicEdit, &TMQTTBrokerSettings::SetSubscribeSuffix);
  // Ports in 16 bits and the publish period in the user parse's range are refused above it,
  // never cut; the reconnect period is a 64-bit value.
  QObject::connect(FPortEdit, &QLineEdit::textChanged, this, [this] {
    // The check has already capped the value at 65535, so the cast to 16 bits keeps it whole; the
    // same holds for the publish period's cap of 4294967295 and 32 bits.
    NumberEdited(FPortEdit, 65535.0, false,
                 [](TMQTTBrokerSettings& ABroker, int64_t AValue) { ABroker.SetPort(static_cast<uint16_t>(AValue)); });
  });
  QObject::connect(FPublishPeriodEdit, &QLineEdit::textChanged, this, [this] {
    NumberEdited(FPublishPeriodEdit, 4294967295.0, false, [](TMQTTBrokerSettings& ABroker, int64_t AValue) {
      ABroker.SetPublishPeriod(static_cast<uint32_t>(AValue));
    });
  });
  QObject::connect(FReconnectEdit, &QLineEdit::textChanged, this, [this] {
    NumberEdited(FReconnectEdit, static_cast<double>(std::numeric_limits<int64_t>::max()), true,
                 [](TMQTTBrokerSettings& ABroker, int64_t AValue) { ABroker.SetReconnectPeriod(AValue); });
  });
  // Index 0, 1 or 2 is the QoS itself; an index of -1, which a combo box reports when it has no
  // current item, is not stored.
  QObject::connect(FWillComboBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (TMQTTBrokerSettings* broker = Selected(); broker && AIndex >= 0) broker->SetWillQos(static_cast<uint8_t>(AIndex));
  });
  QObject::connect(FWillRetainBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (TMQTTBrokerSettings* broker = Selected()) broker->SetWillRetain(AOn);
  });
  QObject::connect(FSSLVerifyCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (TMQTTBrokerSettings* broker = Selected()) broker->SetSSLVerify(AOn);
  });
  // The SSL controls are enabled or disabled even when no single broker is selected.
  QObject::connect(FSSLCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (TMQTTBrokerSettings* broker = Selected()) broker->SetSSLEnable(AOn);
    EnableSSLControls();
  });
  QObject::connect(FCACertButton, &QPushButton::clicked, this, [this] { ChooseFile(FCACertEdit); });
  QObject::connect(FClientCertButton, &QPushButton::clicked, this, [this] { ChooseFile(FClientCertEdit); });
  QObject::connect(FClientKeyButton, &QPushButton::clicked, this, [this] { ChooseFile(FClientKeyEdit); });
}

// An empty result from the file dialog leaves the edit unchanged; a chosen path goes in through
// setText, so the edit's change handler stores it in the broker.
void TMQTTBrokersForm::ChooseFile(QLineEdit* AEdit) {
  TFileDialogOptions options;
  options.Filter = "(*.*)";
  options.InitialPath = AEdit->text().toStdString();
  const std::string path = UiServices().FileDialogs->ChooseFile(options);
  if (!path.empty()) AEdit->setText(Q(path));
}

// The verify box and the three certificate and key path rows can be used only while SSL is
// switched on.
void TMQTTBrokersForm::EnableSSLControls() {
  const bool on = FSSLCheckBox->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{FSSLVerifyCheckBox, FCACertEdit, FCACertButton, FClientCertEdit,
                                                          FClientCertButton, FClientKeyEdit, FClientKeyButton})
    control->setEnabled(on);
}

// With two or more rows selected this returns null, so the panel hides, Duplicate does nothing and
// the field handlers write nowhere.
TMQTTBrokerSettings* TMQTTBrokersForm::Selected() const {
  const QList<QTreeWidgetItem*> rows = FView->selectedItems();
  return rows.size() == 1 ? RowBroker(rows.front()) : nullptr;
}

void TMQTTBrokersForm::ShowSelected() {
  TMQTTBrokerSettings* broker = Selected();
  FSettingsPanel->setVisible(broker != nullptr);
  if (!broker) return;
  // The change handlers store the same values again; numbers are only checked.
  FNameEdit->setText(Q(broker->Name()));
  FAddressEdit->setText(Q(broker->Host()));
  FPortEdit->setText(QString::number(broker->Port()));
  FUserEdit->setText(Q(broker->User()));
  FPasswordEdit->setText(Q(broker->Password()));
  FClientIDEdit->setText(Q(broker->ID()));
  FWillTopicEdit->setText(Q(broker->WillName()));
  FWillValueEdit->setText(Q(broker->WillValue()));
  // A stored QoS above 2 is shown as 2, the combo box's last entry; for example, 5 is shown as 2.
  FWillComboBox->setCurrentIndex(std::min<int>(broker->WillQos(), 2));
  FWillRetainBox->setChecked(broker->WillRetain());
  FPublishPeriodEdit->setText(QString::number(broker->PublishPeriod()));
  FSSLCheckBox->setChecked(broker->SSLEnable());
  FSSLVerifyCheckBox->setChecked(broker->SSLVerify());
  FCACertEdit->setText(Q(broker->SSLCACertPath()));
  FClientCertEdit->setText(Q(broker->SSLClientSertPath()));
  FClientKeyEdit->setText(Q(broker->SSLClientKeyPath()));
  FReconnectEdit->setText(QString::number(broker->ReconnectPeriod()));
  FRootTopicEdit->setText(Q(broker->TopicPrefix()));
  FPublishTopicEdit->setText(Q(broker->PublishSuffix()));
  FSubscribeTopicEdit->setText(Q(broker->SubscribeSuffix()));
  // This is called last, after the SSL box shows its broker's state, so the dependent controls
  // match it.
  EnableSSLControls();
}

// The brokers are cloned so that edits stay in the dialog until ApplyMQTTBrokers. AddBroker
// selects each clone as it comes, and the selection is then moved back to the first row. With no
// brokers, no row is selected and the panel stays hidden.
void TMQTTBrokersForm::ShowBrokers(const TConfiguration* AConfig) {
  if (const TMQTTBrokersList* brokers = MQTTBrokersOf(AConfig))
    for (int i = 0; i < brokers->Count(); ++i) AddBroker(brokers->GetItem(i)->CloneBroker(false));
  FView->clearSelection();
  if (QTreeWidgetItem* first = FView->topLevelItem(0)) {
    FView->setCurrentItem(first);
    first->setSelected(true);
  }
}

void TMQTTBrokersForm::AddBroker(std::unique_ptr<TMQTTBrokerSettings> ABroker) {
  // The list's naming rule over the names the brokers bear now (they change here).
  auto taken = [this](const std::string& AName) {
    return std::any_of(FBrokers.begin(), FBrokers.end(),
                       [&AName](const TMQTTBrokerSettings* ABroker) { return ABroker->Name() == AName; });
  };
  // An empty name starts from "Брокер"; while the name is taken, "Брокер №n" is tried with n
  // counting from 1. For example, a copy of "Main" next to "Main" and "Брокер №1" becomes "Брокер
  // №2", because the original name is not kept as a base.
  std::string name = ABroker->Name().empty() ? std::string("Брокер") : ABroker->Name();
  for (int n = 1; taken(name); ++n) name = "Брокер №" + std::to_string(n);
  ABroker->SetName(name);
  // From here the dialog owns the broker: FBrokers holds it and the new row points to it.
  TMQTTBrokerSettings* broker = ABroker.release();
  FBrokers.push_back(broker);
  auto* row = new QTreeWidgetItem({Q(broker->Name()), Q(broker->Host())});
  row->setData(0, BROKER_ROLE, QVariant::fromValue(static_cast<void*>(broker)));
  FView->addTopLevelItem(row);
  // The new row becomes the only selection, which shows its settings in the panel.
  FView->clearSelection();
  FView->setCurrentItem(row);
  row->setSelected(true);
}

void TMQTTBrokersForm::AddButtonClick() { AddBroker(NewBroker()); }

// Works only with a single row selected. The copy goes through AddBroker's naming rule, so it
// never keeps the source's name, and MakeNewClientID is called on it before it is added.
void TMQTTBrokersForm::DublicateButtonClick() {
  TMQTTBrokerSettings* broker = Selected();
  if (!broker) return;
  std::unique_ptr<TMQTTBrokerSettings> copy = broker->CloneBroker(true);
  copy->MakeNewClientID();
  AddBroker(std::move(copy));
}

void TMQTTBrokersForm::DeleteButtonClick() {
  if (UiServices().Prompts->Ask(MQTT_BROKERS_CAPTION, TPromptKind::pkQuestion, DELETE_BROKERS_QUESTION,
                                      TPromptButtons::pbYesNo) != TPromptAnswer::paYes)
    return;
  // Signals are blocked so the selection handler does not run while rows and brokers are freed one
  // by one; for that reason the panel is hidden by hand at the end.
  const bool blocked = FView->blockSignals(true);
  for (QTreeWidgetItem* row : FView->selectedItems()) {
    TMQTTBrokerSettings* broker = RowBroker(row);
    // Each row is removed before its broker is freed, so no row points to freed settings.
    delete row;
    FBrokers.erase(std::remove(FBrokers.begin(), FBrokers.end(), broker), FBrokers.end());
    delete broker;
  }
  FView->blockSignals(blocked);
  FSettingsPanel->hide();
}

// Clearing the rows with signals blocked keeps ShowSelected from running. Afterwards FBrokers is
// empty, so the destructor frees nothing that was handed out.
std::vector<std::unique_ptr<TMQTTBrokerSettings>> TMQTTBrokersForm::TakeBrokers() {
  const bool blocked = FView->blockSignals(true);
  FView->clear();
  FView->blockSignals(blocked);
  std::vector<std::unique_ptr<TMQTTBrokerSettings>> brokers;
  for (TMQTTBrokerSettings* broker : FBrokers) brokers.emplace_back(broker);
  FBrokers.clear();
  return brokers;
}

// Returns false when the configuration has no broker list or polling is running; the configuration
// is then untouched and the brokers stay in the form to be freed with it. Otherwise the old list
// is emptied first and then filled in the dialog's order, and only after that are the MQTT
// settings assigned and the topic names renewed.
bool ApplyMQTTBrokers(TMQTTBrokersForm& AForm, TConfiguration& AConfig) {
  TMQTTBrokersList* brokers = MQTTBrokersOf(&AConfig);
  if (!brokers || AppState().Running()) return false;
  brokers->Clear();
  for (std::unique_ptr<TMQTTBrokerSettings>& broker : AForm.TakeBrokers()) brokers->AddBroker(std::move(broker));
  AConfig.AssignMQTT(false);
  AConfig.DevicesList().UpdateMQTTTopicNames();
  return true;
}

bool ShowMQTTBrokersForm(QWidget* AOwner) {
  TConfiguration* config = GetConfiguration();
  if (!config) return false;
  TMQTTBrokersForm form(AOwner);
  form.ShowBrokers(config);
  // The && applies the brokers only after OK; Cancel or closing returns false, and the clones are
  // freed with the form.
  return ExecRegistered(form) == QDialog::Accepted && ApplyMQTTBrokers(form, *config);
}

}  // namespace zorvu::gui
