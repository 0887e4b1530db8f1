/*
 * The editing frame of one OPC DA connection. The constructor builds the controls and fills them
 * through ShowSettings, then connects them, so the first fill stores nothing. Each handler then
 * writes its control's value into the connection as soon as it changes, skipped while FFilling is
 * set by a refill. The ProgID list is rebuilt from the host in the edit each time it drops down.
 * ListOpcServerProgIDs tries two enumeration routes on the same list.
 */
#include "gui/dialogs/OPCDAClientFrame.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <exception>

#include "clients/OPCDAServerClient.h"
#include "clients/OpcServerList.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace {

// Set on the ProgID combo when it refuses our own server; ProgIDChanged wipes it on the next edit,
// so a corrected entry loses the red.
constexpr const char* MARKED_COMBO = "QComboBox { background: red; color: yellow; }";

// A combo box that tells its owner before its list drops down.
class TDropDownComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  // OnDropDown runs before the base class shows the popup, so the items it rebuilds are the ones
  // that drop down; the popup waits while the host is enumerated.
  void showPopup() override {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
  }
};

}  // namespace

std::vector<std::string> ListOpcServerProgIDs(const std::string& AHost, std::string& AError) {
  // A local name is passed on as an empty host, the same as an empty name.
  const std::string host = IsLocalHost(AHost) ? std::string() : AHost;
  TOpcServerList list;
  AError.clear();
  // Both routes are given the same list; a route that throws does not stop the other one from
  // being tried.
  for (unsigned flags : {0u, OPC_ENUM_SERVER_LIST}) {
    try {
      GetOpcServers(host, list, flags);
    } catch (const std::exception& e) {
      // Only the first failure's message is kept, so a later failing route cannot hide the earlier
      // reason.
      if (AError.empty()) AError = e.what();
    }
  }
  std::vector<std::string> progIDs;
  for (const TOpcServerInfo& info : list)
    if (info.ProgID != OWN_PROGID) progIDs.push_back(info.ProgID);
  // Any entry found clears the error, even if one route failed. Entries are counted before our own
  // ProgID is filtered out, so a host whose only server is ours gives an empty vector and no
  // error.
  if (!list.empty()) AError.clear();
  return progIDs;
}

TOPCDAClientForm::TOPCDAClientForm(QWidget* AParent, TOPCDAServerClient& AClient, const TOPCServersList& AServers)
    : TOPCClientFrame(AParent, AClient, AServers) {
  setObjectName("OPCDAClientForm");
  auto* form = new QFormLayout(this);
  NameEdit = AddLabelledEdit(*form, this, "NameEdit", "Название");
  auto* progID = new TDropDownComboBox(this);
  progID->OnDropDown = [this] { ProgIDDropDown(); };
  ProgIDComboBox = progID;
  ProgIDComboBox->setObjectName("ProgIDComboBox");
  ProgIDComboBox->setEditable(true);
  // Typed text is not added as an item; the list is rebuilt from the host on every drop-down
  // anyway.
  ProgIDComboBox->setInsertPolicy(QComboBox::NoInsert);
  form->addRow(Q("ProgID"), ProgIDComboBox);
  HostEdit = AddLabelledEdit(*form, this, "HostEdit", "Host");
  DescrMemo = new QPlainTextEdit(this);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setTabChangesFocus(true);
  form->addRow(Q("Описание"), DescrMemo);
  SyncCheckBox = new QCheckBox(Q("Использовать только синхронные методы"), this);
  SyncCheckBox->setObjectName("SyncCheckBox");
  form->addRow(SyncCheckBox);

  // The controls are filled before any handler is connected, so this fill writes nothing back into
  // the connection.
  ShowSettings();
  connect(NameEdit, &QLineEdit::textChanged, this, [this] { NameEditChanged(*NameEdit); });
  connect(HostEdit, &QLineEdit::textChanged, this, [this] { HostEditChanged(*HostEdit); });
  connect(ProgIDComboBox, &QComboBox::editTextChanged, this, [this] { ProgIDChanged(); });
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FClient.SetDescription(DescrMemo->toPlainText().toStdString());
  });
  connect(SyncCheckBox, &QCheckBox::toggled, this, [this](bool AOn) {
    if (!FFilling) DAClient().SetUseSyncOnly(AOn);
  });
}

TOPCDAServerClient& TOPCDAClientForm::DAClient() const { return static_cast<TOPCDAServerClient&>(FClient); }

void TOPCDAClientForm::ShowSettings() {
  FFilling = true;
  NameEdit->setText(Q(FClient.Name()));
  HostEdit->setText(Q(FClient.Host()));
  DescrMemo->setPlainText(Q(FClient.Description()));
  ProgIDComboBox->setEditText(Q(DAClient().ProgID()));
  SyncCheckBox->setChecked(DAClient().UseSyncOnly());
  FFilling = false;
}

void TOPCDAClientForm::ProgIDDropDown() {
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  std::string error;
  const std::vector<std::string> progIDs = ListOpcServerProgIDs(HostEdit->text().toStdString(), error);
  QGuiApplication::restoreOverrideCursor();
  // clear() and setEditText fire editTextChanged; without the flag ProgIDChanged would store the
  // blank text into the connection. The edit text is then set back to the stored ProgID, because
  // clear() wiped it.
  FFilling = true;
  ProgIDComboBox->clear();
  for (const std::string& progID : progIDs) ProgIDComboBox->addItem(Q(progID));
  ProgIDComboBox->setEditText(Q(DAClient().ProgID()));
  FFilling = false;
  // A host whose servers cannot be listed says why instead of showing an empty list silently.
  if (!error.empty())
    UiServices().Prompts->Ask(OPC_SERVERS_CAPTION, TPromptKind::pkError, error, TPromptButtons::pbOk);
}

void TOPCDAClientForm::ProgIDChanged() {
  // Refills by ShowSettings and ProgIDDropDown pass through here and must not store anything.
  if (FFilling) return;
  ProgIDComboBox->setToolTip(QString());
  ProgIDComboBox->setStyleSheet(QString());
  ProgIDComboBox->setProperty(CHECK_ERROR_PROPERTY, QString());
  const std::string text = ProgIDComboBox->currentText().toStdString();
  // Our own ProgID on the local host is marked with a tooltip, a check-error property and the red
  // style. The connection keeps its previous ProgID because the return comes before SetProgID.
  if (text == OWN_PROGID && IsLocalHost(HostEdit->text().toStdString())) {
    ProgIDComboBox->setToolTip(Q(OWN_PROGID_TEXT));
    ProgIDComboBox->setProperty(CHECK_ERROR_PROPERTY, Q(OWN_PROGID_TEXT));
    ProgIDComboBox->setStyleSheet(MARKED_COMBO);
    return;
  }
  DAClient().SetProgID(text);
}

}  // namespace zorvu::gui
