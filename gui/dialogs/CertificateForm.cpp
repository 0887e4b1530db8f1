/*
 * Manages certificate files in two store folders, trusted and untrusted, in a modal dialog. Each
 * store is a group box in a vertical splitter, with a toolbar and a context menu built from the
 * same TStoreAction list. Each row holds a pointer to a TCertificate owned by the matching list,
 * and the rows and lists are rebuilt together from the folders whenever the dialog is shown and
 * after each action. The actions copy a chosen file into the trusted folder, move files between
 * the folders by renaming them, or delete them.
 */
#include "gui/dialogs/CertificateForm.h"

#include <fmt/format.h>

#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <functional>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace fs = std::filesystem;

namespace {

// Rows store raw pointers to certificates owned by FTrustedList or FUntrustedList. A pointer stays
// valid until LoadCertificates clears that list together with its view.
constexpr int CERTIFICATE_ROLE = Qt::UserRole;

// The selected rows' certificates in view order.
std::vector<TCertificate*> SelectedCertificates(QTreeWidget& AView) {
  std::vector<TCertificate*> list;
  // Walking the rows from the top gives view order, whatever order they were selected in.
  for (int i = 0; i < AView.topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = AView.topLevelItem(i); row->isSelected())
      list.push_back(static_cast<TCertificate*>(row->data(0, CERTIFICATE_ROLE).value<void*>()));
  return list;
}

}  // namespace

// Only the file name is shown, so "/x/trusted/ca.pem" shows as "ca.pem". The same name is the
// target file name when the certificate is moved.
std::string TCertificate::DisplayName() const { return fs::path(FPath).filename().string(); }

// One store command: its button and its context menu entry share Run.
struct TCeritificateForm::TStoreAction {
  const char* ButtonName;
  const char* MenuCaption;
  const char* Hint;
  QStyle::StandardPixmap Icon;
  std::function<void()> Run;
};

TCeritificateForm::TCeritificateForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("CeritificateForm");
  setWindowTitle(Q(CERTIFICATES_CAPTION));
  // Both paths end in "/", so a target is the folder followed by a file name.
  FTrustedPath = GetCertStoreFolder("trusted") + "/";
  FUntrustedPath = GetCertStoreFolder("untrusted") + "/";
  auto* layout = new QVBoxLayout(this);
  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName("Splitter1");
  layout->addWidget(FSplitter, 1);
  // The lambdas read FTrustedView and FUntrustedView only when clicked, after AddStore has
  // assigned them. A delete refreshes only its own store, because only that folder changes.
  FTrustedView = AddStore(" Доверенные ", "TrustedListView",
                          {{"ToolButton1", "Добавить сертификат", "Добавить сертификат", QStyle::SP_FileDialogNewFolder,
                            [this] { AddCertificate(); }},
                           {"ToolButton2", "В список недоверенных", "Переместить в список недоверенных",
                            QStyle::SP_ArrowDown, [this] { MoveSelected(*FTrustedView, FUntrustedPath); }},
                           {"ToolButton3", "Удалить", "Удалить", QStyle::SP_TrashIcon, [this] {
                              DeleteSelected(*FTrustedView);
                              RefreshTrusted();
                            }}});
  FUntrustedView = AddStore(" Недоверенные ", "UntrustedListView",
                            {{"ToolButton4", "В список доверенных", "Переместить в список доверенных",
                              QStyle::SP_ArrowUp, [this] { MoveSelected(*FUntrustedView, FTrustedPath); }},
                             {"ToolButton5", "Удалить", "Удалить", QStyle::SP_TrashIcon, [this] {
                                DeleteSelected(*FUntrustedView);
                                RefreshUntrusted();
                              }}});
  resize(520, 480);
}

QTreeWidget* TCeritificateForm::AddStore(const char* ATitle, const char* AViewName,
                                         const std::vector<TStoreAction>& AActions) {
  // Parenting the box to the splitter makes it one of the splitter's resizable panes.
  auto* box = new QGroupBox(Q(ATitle), FSplitter);
  auto* layout = new QVBoxLayout(box);
  auto* bar = new QToolBar(box);
  auto* view = new QTreeWidget(box);
  view->setObjectName(AViewName);
  view->setRootIsDecorated(false);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setHeaderLabels({Q("Сертификат")});
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(view);
  for (const TStoreAction& action : AActions) {
    auto* button = new QToolButton(bar);
    button->setObjectName(action.ButtonName);
    button->setToolTip(Q(action.Hint));
    button->setIcon(style()->standardIcon(action.Icon));
    bar->addWidget(button);
    // The form is the connection context, so a click cannot reach the form once it has been
    // destroyed.
    QObject::connect(button, &QToolButton::clicked, this, action.Run);
    menu->addAction(Q(action.MenuCaption), this, action.Run);
  }
  QObject::connect(view, &QWidget::customContextMenuRequested, this,
                   [view, menu](const QPoint& APos) { menu->popup(view->viewport()->mapToGlobal(APos)); });
  layout->addWidget(bar);
  layout->addWidget(view, 1);
  return view;
}

void TCeritificateForm::showEvent(QShowEvent* AEvent) {
  // Only a show requested by the program rereads the folders. Spontaneous shows from the window
  // system, such as restoring a minimised window, keep the rows as they are.
  if (!AEvent->spontaneous()) RefreshLists();
  TModalForm::showEvent(AEvent);
}

void TCeritificateForm::RefreshLists() {
  RefreshTrusted();
  RefreshUntrusted();
}

void TCeritificateForm::RefreshTrusted() { LoadCertificates(FTrustedPath, FTrustedList, *FTrustedView); }

void TCeritificateForm::RefreshUntrusted() { LoadCertificates(FUntrustedPath, FUntrustedList, *FUntrustedView); }

void TCeritificateForm::LoadCertificates(const std::string& AFolder, TCertificates& AList, QTreeWidget& AView) {
  // The view is cleared before the list, so no row outlives the certificate its pointer refers to.
  // A missing folder leaves both empty.
  AView.clear();
  AList.clear();
  std::error_code error;
  if (!fs::is_directory(AFolder, error)) return;
  // Iteration stops at the first error code from the iterator; entries that are not regular files
  // get no row.
  for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    AList.push_back(std::make_unique<TCertificate>(it->path().string()));
    auto* row = new QTreeWidgetItem(&AView);
    row->setText(0, QString::fromStdString(AList.back()->DisplayName()));
    row->setData(0, CERTIFICATE_ROLE, QVariant::fromValue(static_cast<void*>(AList.back().get())));
  }
}

bool TCeritificateForm::Question(const std::string& AText) {
  // True only when the user answers Yes.
  return UiServices().Prompts->Ask(windowTitle().toStdString(), TPromptKind::pkWarning, AText,
                                   TPromptButtons::pbYesNo) == TPromptAnswer::paYes;
}

void TCeritificateForm::ShowError(const std::string& AText) {
  UiServices().Prompts->Ask(windowTitle().toStdString(), TPromptKind::pkError, AText, TPromptButtons::pbOk);
}

void TCeritificateForm::AddCertificate() {
  TFileDialogOptions options;
  options.Filter = CERTIFICATES_FILTER;
  const std::string chosen = UiServices().FileDialogs->ChooseFile(options);
  // An empty result means the file dialog was cancelled.
  if (chosen.empty()) return;
  std::error_code error;
  if (!fs::is_regular_file(chosen, error)) {
    ShowError(fmt::format("Файл \"{}\" не существует", chosen));
    return;
  }
  const std::string name = fs::path(chosen).filename().string();
  const std::string target = FTrustedPath + name;
  if (fs::exists(target, error) && !Question(fmt::format("Файл c именем \"{}\" уже существует, перезаписать?", name)))
    return;
  // overwrite_existing is safe here, because an existing file reaches this point only after the
  // user agreed to overwrite it. The list is reloaded even after a failed copy.
  if (!fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, error)) ShowError(error.message());
  RefreshTrusted();
}

void TCeritificateForm::MoveSelected(QTreeWidget& AView, const std::string& AFolder) {
  const std::vector<TCertificate*> selected = SelectedCertificates(AView);
  if (selected.empty()) return;
  // Pointers from SelectedCertificates stay valid through the loop, because the lists are reloaded
  // only after it ends. Declining an overwrite skips only that file.
  for (const TCertificate* certificate : selected) {
    const std::string target = AFolder + certificate->DisplayName();
    std::error_code error;
    if (fs::exists(target, error)) {
      if (!Question(fmt::format("Файл {} уже существует. Перезаписать?", target))) continue;
      fs::remove(target, error);
    }
    // A failed remove leaves error set, so the rename is skipped and the failure is logged.
    // Failures go to the log rather than to a prompt, and the loop continues.
    if (!error) fs::rename(certificate->Path(), target, error);
    if (error)
      AddLog(fmt::format("Ошибка перемещения сертификата \"{}\": {}", certificate->Path(), error.message()));
  }
  RefreshLists();
}

void TCeritificateForm::DeleteSelected(QTreeWidget& AView) {
  const std::vector<TCertificate*> selected = SelectedCertificates(AView);
  if (selected.empty()) return;
  const std::string question =
      selected.size() == 1
          ? fmt::format("Вы действительно хотите удалить сертификат \"{}\"?", selected.front()->DisplayName())
          : std::string("Вы действительно хотите удалить выбранные сертификаты?");
  if (!Question(question)) return;
  for (const TCertificate* certificate : selected) {
    std::error_code error;
    // remove returns false without an error when the file is already gone; that case is turned
    // into an error so it is logged too. The callers reload the list afterwards.
    if (!fs::remove(certificate->Path(), error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) AddLog(fmt::format("Ошибка удаления сертификата \"{}\": {}", certificate->Path(), error.message()));
  }
}

void ShowCertificateForm(QWidget* AOwner) {
  // The form lives on the stack for the duration of ExecRegistered.
  TCeritificateForm form(AOwner);
  ExecRegistered(form);
}

}  // namespace zorvu::gui
