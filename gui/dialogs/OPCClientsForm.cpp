/*
 * Edits copies of the live OPC connection list. ShowServers clones each connection into the form's
 * own FServers and adds a row carrying a raw pointer to that copy. Selecting a row builds a DA or
 * UA settings frame for the copy, wired to update that row's name and address columns. Add,
 * Duplicate and Delete change the copies and rows, giving each new connection a free name. On OK,
 * ShowOPCDAClientsForm hands the copies over to the live list through ApplyOPCClients. Rows and
 * the frame point into FServers, so they are removed before the copies are.
 */
#include "gui/dialogs/OPCClientsForm.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <charconv>

#include "clients/OPCClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCServerClient.h"
#include "clients/OPCUAServerClient.h"
#include "foundation/TextUtils.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/OPCDAClientFrame.h"
#include "gui/dialogs/OPCUAClientFrame.h"
#include "gui/dialogs/SelectOPCTypeForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/FrameTabOrder.h"
#include "gui/main/QtText.h"
#include "model/AppStateUnit.h"

namespace zorvu::gui {

namespace {

constexpr int SERVER_ROLE = Qt::UserRole;

// Null for a null row.
TOPCServerClient* RowServer(QTreeWidgetItem* ARow) {
  return ARow ? static_cast<TOPCServerClient*>(ARow->data(0, SERVER_ROLE).value<void*>()) : nullptr;
}

}  // namespace

// Tries the base itself first, then the base plus the counter, stepping the counter; matching
// ignores case. For example, with "OPC" and "OPC1" taken and a counter of 1, the result is "OPC2".
std::string FreeServerName(const TOPCServersList& AList, const std::string& ABase, int64_t ACounter) {
  std::string name = ABase;
  while (FindServerByName(AList, name)) name = ABase + std::to_string(ACounter++);
  return name;
}

TOPCDAClientsForm::TOPCDAClientsForm(QWidget* AOwner)
    : TModalForm(AOwner), FServers(std::make_unique<TOPCServersList>()) {
  setObjectName("OPCDAClientsForm");
  setWindowTitle(Q(OPC_SERVERS_CAPTION));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  layout->addLayout(body, 1);
  auto* left = new QVBoxLayout;
  body->addLayout(left);
  ServersListView = new QTreeWidget(this);
  ServersListView->setObjectName("ServersListView");
  ServersListView->setRootIsDecorated(false);
  ServersListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ServersListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ServersListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ServersListView->setHeaderLabels({Q("Название"), Q("Тип"), Q("Адрес")});
  ServersListView->setColumnWidth(0, 100);
  ServersListView->setColumnWidth(1, 40);
  ServersListView->setColumnWidth(2, 200);
  ServersListView->setMinimumWidth(350);
  left->addWidget(ServersListView, 1);
  auto* buttons = new QHBoxLayout;
  auto button = [this, buttons](const char* AName, const char* ACaption) {
    QPushButton* result = NonDefaultButton(this, AName, ACaption);
    buttons->addWidget(result);
    return result;
  };
  AddButton = button("AddButton", "Добавить");
  DeleteButton = button("DeleteButton", "Удалить");
  DublicateButton = button("DublicateButton", "Дублировать");
  left->addLayout(buttons);
  SettingsPanel = new QWidget(this);
  SettingsPanel->setObjectName("SettingsPanel");
  SettingsPanel->setMinimumWidth(440);
  auto* panel = new QVBoxLayout(SettingsPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  body->addWidget(SettingsPanel, 1);
  const TOkCancelButtons row = AddOkCancelRow(*this, *layout, true);
  OkButton = row.Ok;
  CancelButton = row.Cancel;
  resize(840, 440);

  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(DublicateButton, &QPushButton::clicked, this, [this] { DublicateButtonClick(); });
  connect(ServersListView, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSettings(); });
}

// The rows and the frame point into the copies: they go first.
TOPCDAClientsForm::~TOPCDAClientsForm() {
  // Signals are blocked so that clearing the rows cannot fire ShowSettings and build a new frame
  // over copies that are about to go.
  delete FFrame;
  FFrame = nullptr;
  const QSignalBlocker blocker(ServersListView);
  ServersListView->clear();
}

void TOPCDAClientsForm::ShowServers(const TOPCServersList* AServers) {
  for (int i = 0; AServers && i < AServers->Count(); ++i) {
    // The clone is released to FServers only after the cast succeeds. A clone that is not a server
    // is freed by its unique_ptr on continue.
    std::unique_ptr<TUniqueObject> copy = AServers->GetServer(i)->CloneSelf(false);
    auto* server = dynamic_cast<TOPCServerClient*>(copy.get());
    if (!server) continue;
    copy.release();
    FServers->Add(std::unique_ptr<TOPCServerClient>(server));
    AddRow(*server);
  }
  // With no servers the selection is simply cleared, and ShowSettings builds no frame.
  SelectRow(ServersListView->topLevelItem(0));
  ShowSettings();
}

void TOPCDAClientsForm::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  // The click handlers also check FReadOnly, so disabling these buttons is not the only guard.
  for (QWidget* control : {AddButton, DeleteButton, DublicateButton, OkButton}) control->setEnabled(!AValue);
  SettingsPanel->setEnabled(!AValue);
}

TOPCServerClient* TOPCDAClientsForm::Selected() const {
  const QList<QTreeWidgetItem*> rows = ServersListView->selectedItems();
  return rows.size() == 1 ? RowServer(rows.front()) : nullptr;
}

QTreeWidgetItem* TOPCDAClientsForm::AddRow(TOPCServerClient& AServer) {
  auto* row = new QTreeWidgetItem({Q(AServer.Name()), Q(AServer.TypeString()), Q(AServer.Host())});
  row->setData(0, SERVER_ROLE, QVariant::fromValue(static_cast<void*>(&AServer)));
  ServersListView->addTopLevelItem(row);
  return row;
}

void TOPCDAClientsForm::SelectRow(QTreeWidgetItem* ARow) {
  // Blocked, so changing the selection does not run ShowSettings on its own; each caller runs it
  // once, after the rows are settled.
  const QSignalBlocker blocker(ServersListView);
  ServersListView->clearSelection();
  if (!ARow) return;
  ServersListView->setCurrentItem(ARow);
  ARow->setSelected(true);
}

void TOPCDAClientsForm::ShowSettings() {
  // Each selection change throws away the old frame, which points at the previously selected copy.
  delete FFrame;
  FFrame = nullptr;
  TOPCServerClient* server = Selected();
  if (!server) return;
  if (auto* da = dynamic_cast<TOPCDAServerClient*>(server))
    FFrame = new TOPCDAClientForm(SettingsPanel, *da, *FServers);
  else if (auto* ua = dynamic_cast<TOPCUAServerClient*>(server))
    FFrame = new TOPCUAClientForm(SettingsPanel, *ua, *FServers);
  if (!FFrame) return;
  // Selected() returned non-null only when exactly one row is selected, so front() exists. The
  // captured row outlives the frame because DeleteButtonClick deletes the frame before the row.
  QTreeWidgetItem* row = ServersListView->selectedItems().front();
  FFrame->OnNameChange = [row](const std::string& AText) { row->setText(0, Q(AText)); };
  FFrame->OnHostChange = [row](const std::string& AText) { row->setText(2, Q(AText)); };
  FFrame->show();
  // The frame made on each selection joins the focus chain last: Tab as the dialog shows it.
  TabInShownOrder(*this, {});
}

void TOPCDAClientsForm::AddServer(std::unique_ptr<TOPCServerClient> AServer, const std::string& ABase,
                                  int64_t ACounter) {
  // The name is fixed before the row is added, so the row shows the free name from the start.
  AServer->SetName(FreeServerName(*FServers, ABase, ACounter));
  TOPCServerClient& server = *AServer;
  FServers->Add(std::move(AServer));
  SelectRow(AddRow(server));
  ShowSettings();
}

void TOPCDAClientsForm::AddButtonClick() {
  if (FReadOnly) return;
  std::unique_ptr<TOPCServerClient> server = TSelectOPCTypeForm::CreateOPCServerClient(this);
  if (server) AddServer(std::move(server), NEW_SERVER_BASE_NAME, 1);
}

void TOPCDAClientsForm::DublicateButtonClick() {
  TOPCServerClient* source = Selected();
  if (FReadOnly || !source) return;
  std::unique_ptr<TUniqueObject> copy = source->CloneSelf(true);
  auto* server = dynamic_cast<TOPCServerClient*>(copy.get());
  if (!server) return;
  copy.release();
  std::string digits;
  // The source's trailing digits become the counter. For example, duplicating "Srv7" while "Srv"
  // exists tries "Srv7", which is taken by the source, and gives "Srv8".
  const std::string base = SplitTrailingDigits(source->Name(), digits);
  int64_t counter = 1;
  // A run of digits too long for a number counts from 1, as none would.
  if (!digits.empty()) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) counter = value;
  }
  AddServer(std::unique_ptr<TOPCServerClient>(server), base, counter);
}

void TOPCDAClientsForm::DeleteButtonClick() {
  TOPCServerClient* server = Selected();
  if (FReadOnly || !server) return;
  // The frame goes first because it holds the server and the row, both freed below.
  delete FFrame;
  FFrame = nullptr;
  {
    const QSignalBlocker blocker(ServersListView);
    // The row is deleted with signals blocked, so no ShowSettings runs while the server is still
    // in the list; the first row is selected afterwards.
    delete ServersListView->selectedItems().front();
  }
  FServers->Remove(server);
  SelectRow(ServersListView->topLevelItem(0));
  ShowSettings();
}

bool ApplyOPCClients(TOPCDAClientsForm& AForm, TOPCServersList& ATarget) {
  // Refuses while the application is running and leaves the target unchanged. The check runs again
  // here because the state may have changed while the dialog was open.
  if (AppState().Running()) return false;
  ATarget.Clear();
  AForm.Servers().ExtractTo(ATarget);
  return true;
}

bool ShowOPCDAClientsForm(QWidget* AOwner) {
  // Without a current list, no dialog is shown.
  TOPCServersList* servers = CurrentOPCServers();
  if (!servers) return false;
  TOPCDAClientsForm form(AOwner);
  form.ShowServers(servers);
  // While the application is running, the dialog opens only for viewing.
  form.SetReadOnly(AppState().Running());
  if (ExecRegistered(form) != QDialog::Accepted) return false;
  // The frame and rows point into the copies about to move.
  form.ServersListView->clearSelection();
  return ApplyOPCClients(form, *servers);
}

}  // namespace zorvu::gui
