/*
 * The dialog for the program's own OPC UA server settings, edited on a TOPCUAServer that the form
 * owns. ShowOPCUASettings loads the first "server" element of the configuration's opcua section
 * into that object. It makes the dialog read-only while polling runs. After OK, and only if
 * polling is still stopped, ApplyOPCUASettings writes the object back in place of that element.
 * Check boxes bound to bool members are registered by Box and refilled by FormShow, which runs on
 * each show the program itself causes. Every edit writes into the object as it changes, unless
 * FFilling is set.
 */
#include "gui/dialogs/OPCUASettingsForm.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <stdexcept>

#include "foundation/DataFolder.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/UAKeySizeForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/PasswordEdit.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "servers/opcua/OPCUAServer.h"
#include "servers/opcua/OpcUaLibrary.h"

namespace zorvu::gui {

namespace {

// Ports the endpoint can listen on: 0 would be refused when the configuration is read again.
const TEditCheck PORT_CHECK{.PositiveOnly = true, .Min = 1, .Max = 65535};

// Creates a named line edit; the tooltip is set only when a hint is given.
QLineEdit* NewEdit(QWidget* AParent, const char* AName, const char* AHint = nullptr) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  if (AHint) edit->setToolTip(Q(AHint));
  return edit;
}

// The first "server" element of the section, or nullptr.
pugi::xml_node FirstServer(const pugi::xml_node& ASection) { return ASection.child("server"); }

}  // namespace

// With a flag, the box is registered so FormShow sets it from the member, and each toggle writes
// straight into that member. Boxes made with nullptr (password and certificate) are wired
// separately, because they also change accounts or enable other controls.
QCheckBox* TOPCUASettings::Box(QWidget* AParent, const char* AName, const char* ACaption,
                               bool TOPCUAServer::*AFlag) {
  auto* box = new QCheckBox(Q(ACaption), AParent);
  box->setObjectName(AName);
  if (AFlag) {
    FFlagBoxes.emplace_back(box, AFlag);
    QObject::connect(box, &QCheckBox::toggled, this, [this, AFlag](bool AChecked) {
      if (!FFilling) (*FOPCUAServer).*AFlag = AChecked;
    });
  }
  return box;
}

TOPCUASettings::TOPCUASettings(QWidget* AOwner) : TModalForm(AOwner), FOPCUAServer(std::make_unique<TOPCUAServer>()) {
  setObjectName("OPCUASettings");
  setWindowTitle(Q(OPCUA_SETTINGS_CAPTION));
  auto* layout = new QVBoxLayout(this);

  auto* auth = new QGroupBox(Q("Подключение "), this);
  auth->setObjectName("OPCUAAuthenticationSettingsGroupBox");
  auto* authGrid = new QGridLayout(auth);
  authGrid->addWidget(Box(auth, "OPCUAAnonimCheckBox", "Анонимный", &TOPCUAServer::AnonimusEnable), 0, 0, 1, 3);
  // An empty caption: the Login and Password labels in the columns to its right name this row.
  OPCUAPasswordCheckBox = Box(auth, "OPCUAPasswordCheckBox", "", nullptr);
  authGrid->addWidget(OPCUAPasswordCheckBox, 1, 0);
  authGrid->addWidget(new QLabel(Q("Логин"), auth), 1, 1);
  OPCUALoginEdit = NewEdit(auth, "OPCUALoginEdit");
  authGrid->addWidget(OPCUALoginEdit, 1, 2);
  authGrid->addWidget(new QLabel(Q("Пароль"), auth), 2, 1);
  OPCUAPasswordEdit = NewEdit(auth, "OPCUAPasswordEdit");
  MaskWithStars(*OPCUAPasswordEdit);
  authGrid->addWidget(OPCUAPasswordEdit, 2, 2);
  OPCUACertificateCheckBox = Box(auth, "OPCUACertificateCheckBox", "Сертификаты", nullptr);
  authGrid->addWidget(OPCUACertificateCheckBox, 3, 0, 1, 3);
  auto* pathRow = new QHBoxLayout;
  OPCUACertificatePathEdit =
      NewEdit(auth, "OPCUACertificatePathEdit", "Полный путь к каталогу с сертификатами");
  OPCUACertificatePathButton = new QPushButton(Q("..."), auth);
  OPCUACertificatePathButton->setObjectName("OPCUACertificatePathButton");
  OPCUACertificatePathButton->setAutoDefault(false);
  OPCUACertificatePathButton->setFixedWidth(30);
  pathRow->addWidget(OPCUACertificatePathEdit, 1);
  pathRow->addWidget(OPCUACertificatePathButton);
  // The path row spans columns 1 and 2, under the certificate box, so it sits indented beside that
  // box's column.
  authGrid->addLayout(pathRow, 4, 1, 1, 2);
  authGrid->setColumnStretch(2, 1);
  layout->addWidget(auth);

  auto* policies = new QGroupBox(Q(" Политика безопасности "), this);
  policies->setObjectName("OPCUASecurityPolicyGroupBox");
  auto* policyGrid = new QGridLayout(policies);
  const struct {
    const char* Name;
    const char* Caption;
    bool TOPCUAServer::*Flag;
  } kPolicies[] = {
      {"OPCUANoneSecurityCheckBox", "None", &TOPCUAServer::PolicyNoneEnable},
      {"OPCBASIC128RSA15SecurityCheckBox", "Basic128Rsa15", &TOPCUAServer::PolicyBasic128Rsa15Enable},
      {"OPCUABASIC256SecurityCheckBox", "Basic256", &TOPCUAServer::PolicyBasic256Enable},
      {"OPCUABASIC256SHA256SecurityCheckBox", "Basic256Sha256", &TOPCUAServer::PolicyBasic256Sha256Enable},
      {"OPCUAAES128SHA256RSAOAEPSecurityCheckBox", "Aes128Sha256RsaOaep",
       &TOPCUAServer::PolicyAes128Sha256RsaoAepEnable},
      {"Aes256Sha256RsaPssCheckBox", "Aes256Sha256RsaPss", &TOPCUAServer::PolicyAes256Sha256RsaPssEnable},
  };
  int index = 0;
  for (const auto& policy : kPolicies) {
    // Three rows per column: index 3 (Basic256Sha256) goes to row 0, column 1, and index 5 to row
    // 2, column 1.
    policyGrid->addWidget(Box(policies, policy.Name, policy.Caption, policy.Flag), index % 3, index / 3);
    ++index;
  }
  layout->addWidget(policies);

  QCheckBox* acceptAll =
      Box(this, "AcceptAllCeritificatesCheckBox", "Доверять всем", &TOPCUAServer::AcceptAllCeritificates);
  acceptAll->setToolTip(Q("Не проверяет нахождение сертификата в списке доверенных"));
  layout->addWidget(acceptAll);
  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(Q("Порт"), this), 0, 0);
  OPCUATCPPortEdit = NewEdit(this, "OPCUATCPPortEdit", "TCP порт для подключения к OPC UA серверу");
  fields->addWidget(OPCUATCPPortEdit, 0, 1);
  fields->addWidget(new QLabel(Q("Название корневого узла"), this), 1, 0);
  RootNameEdit = NewEdit(this, "RootNameEdit");
  fields->addWidget(RootNameEdit, 1, 1);
  layout->addLayout(fields);
  CreateSertificateButton = new QPushButton(Q("Создать собственный сертификат"), this);
  CreateSertificateButton->setObjectName("CreateSertificateButton");
  CreateSertificateButton->setAutoDefault(false);
  layout->addWidget(CreateSertificateButton);
  OkButton = AddOkCancelRow(*this, *layout, true).Ok;
  // The dialog takes the layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QObject::connect(OPCUAPasswordCheckBox, &QCheckBox::toggled, this, [this] {
    if (!FFilling) OPCUAPasswordCheckBoxClick();
  });
  QObject::connect(OPCUACertificateCheckBox, &QCheckBox::toggled, this, [this] {
    if (!FFilling) OPCUACertificateCheckBoxClick();
  });
  QObject::connect(OPCUALoginEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    // Login and password go only into the first account. When there is none (password access off),
    // typing changes nothing.
    if (!FFilling && !FOPCUAServer->Accounts.empty()) FOPCUAServer->Accounts.front().Login = AText.toStdString();
  });
  QObject::connect(OPCUAPasswordEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    if (!FFilling && !FOPCUAServer->Accounts.empty()) FOPCUAServer->Accounts.front().Password = AText.toStdString();
  });
  QObject::connect(OPCUACertificatePathEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    if (!FFilling) FOPCUAServer->CeritificatesPath = AText.toStdString();
  });
  QObject::connect(OPCUATCPPortEdit, &QLineEdit::textChanged, this, [this] {
    if (FFilling) return;
    // The port starts from its stored value and is overwritten only when the text passes
    // PORT_CHECK. That keeps the value within 1..65535, so it fits the uint16_t. Example: "70000"
    // is refused and the old port stays.
    int64_t port = FOPCUAServer->Port;
    if (CheckEditInt(*OPCUATCPPortEdit, port, PORT_CHECK)) FOPCUAServer->Port = static_cast<uint16_t>(port);
  });
  QObject::connect(RootNameEdit, &QLineEdit::textChanged, this, [this](const QString& AText) {
    if (!FFilling) FOPCUAServer->RootNodeName = AText.toStdString();
  });
  QObject::connect(OPCUACertificatePathButton, &QPushButton::clicked, this,
                   [this] { OPCUACertificatePathButtonClick(); });
  QObject::connect(CreateSertificateButton, &QPushButton::clicked, this, [this] { CreateSertificateButtonClick(); });
}

TOPCUASettings::~TOPCUASettings() = default;

void TOPCUASettings::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  // Every line edit, check box and push button except the one named CancelButton is enabled or
  // disabled, so OK is covered as well.
  for (QWidget* child : findChildren<QWidget*>())
    if (child->objectName() != "CancelButton" && (qobject_cast<QLineEdit*>(child) || qobject_cast<QCheckBox*>(child) ||
                                                  qobject_cast<QPushButton*>(child)))
      child->setEnabled(!AValue);
  // The loop has just enabled everything, so the login and certificate controls are switched off
  // again when their own setting is off.
  if (!AValue) {
    UpdateLoginControls();
    UpdateCertificateControls();
  }
}

void TOPCUASettings::showEvent(QShowEvent* AEvent) {
  // Spontaneous shows come from the window system, for example when a minimized window is
  // restored. Only shows caused by the program refill the controls, so restoring the window keeps
  // unsaved edits.
  if (!AEvent->spontaneous()) FormShow();
  TModalForm::showEvent(AEvent);
}

void TOPCUASettings::FormShow() {
  FFilling = true;
  OPCUATCPPortEdit->setText(QString::number(FOPCUAServer->Port));
  UnmarkEdit(*OPCUATCPPortEdit);
  // Each box registered by Box is set from its member flag.
  for (const auto& [box, flag] : FFlagBoxes) box->setChecked((*FOPCUAServer).*flag);
  OPCUAPasswordCheckBox->setChecked(FOPCUAServer->PasswordEnable);
  OPCUACertificateCheckBox->setChecked(FOPCUAServer->CertificateEnable);
  OPCUACertificatePathEdit->setText(Q(FOPCUAServer->CeritificatesPath));
  RootNameEdit->setText(Q(FOPCUAServer->RootNodeName));
  FFilling = false;
  // Run after the flag is cleared, because UpdateLoginControls sets and clears it itself.
  UpdateLoginControls();
  UpdateCertificateControls();
}

void TOPCUASettings::UpdateLoginControls() {
  // The login edits are enabled only when password access is on and the dialog is editable.
  const bool enabled = FOPCUAServer->PasswordEnable && !FReadOnly;
  OPCUALoginEdit->setEnabled(enabled);
  OPCUAPasswordEdit->setEnabled(enabled);
  // The refill is guarded so the edits' textChanged handlers do not copy the shown text back into
  // the account.
  FFilling = true;
  const bool any = !FOPCUAServer->Accounts.empty();
  OPCUALoginEdit->setText(any ? Q(FOPCUAServer->Accounts.front().Login) : QString());
  OPCUAPasswordEdit->setText(any ? Q(FOPCUAServer->Accounts.front().Password) : QString());
  FFilling = false;
}

void TOPCUASettings::UpdateCertificateControls() {
  const bool enabled = FOPCUAServer->CertificateEnable && !FReadOnly;
  OPCUACertificatePathEdit->setEnabled(enabled);
  OPCUACertificatePathButton->setEnabled(enabled);
}

void TOPCUASettings::OPCUAPasswordCheckBoxClick() {
  FOPCUAServer->PasswordEnable = OPCUAPasswordCheckBox->isChecked();
  // Turning password access on creates one empty account if none exists. Turning it off deletes
  // every account, so off and then on again leaves an empty login and password.
  if (FOPCUAServer->PasswordEnable) {
    if (FOPCUAServer->Accounts.empty()) FOPCUAServer->Accounts.push_back({});
  } else {
    FOPCUAServer->Accounts.clear();
  }
  UpdateLoginControls();
}

void TOPCUASettings::OPCUACertificateCheckBoxClick() {
  FOPCUAServer->CertificateEnable = OPCUACertificateCheckBox->isChecked();
  UpdateCertificateControls();
}

void TOPCUASettings::OPCUACertificatePathButtonClick() {
  TFileDialogOptions options;
  options.Title = CERT_FOLDER_TITLE;
  options.Directory = true;
  std::error_code error;
  const std::string current = OPCUACertificatePathEdit->text().toStdString();
  // The error_code overload makes a bad path yield false instead of throwing. The chooser starts
  // in the current folder only when that folder exists.
  if (!current.empty() && std::filesystem::is_directory(current, error)) options.InitialPath = current;
  const std::string chosen = UiServices().FileDialogs->ChooseFile(options);
  if (!chosen.empty()) OPCUACertificatePathEdit->setText(Q(chosen));
}

void TOPCUASettings::CreateSertificateButtonClick() {
  const std::string folder = GetOPCUAPKIFolder();
  const QString caption = CreateSertificateButton->text();
  TUAKeySizeForm keySize(this);
  // Nothing is created when the key size dialog is cancelled, or when polling started while it was
  // open.
  if (ExecRegistered(keySize) != QDialog::Accepted || AppState().Running()) return;
  const bool key2048 = keySize.Key2048RadioButton().isChecked();
  // The caption and the cursor come back however the library returns.
  struct TRestore {
    QPushButton* Button;
    QString Caption;
    // Also runs if CreateSertificate throws, so neither the caption nor the cursor is left in its
    // waiting state.
    ~TRestore() {
      Button->setText(Caption);
      QApplication::restoreOverrideCursor();
    }
  } restore{CreateSertificateButton, caption};
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CreateSertificateButton->setText(Q("Подождите..."));
  // The call below blocks the event loop, so the new caption is painted at once; otherwise it
  // would never show.
  CreateSertificateButton->repaint();
  OpcUaLibrary().CreateSertificate(folder, 1, key2048 ? 1 : 0);
}

bool TOPCUASettings::CanClose(int AResult) {
  // Closing by any other result is always allowed. In read-only mode OK is refused.
  if (AResult != Accepted) return true;
  if (FReadOnly) return false;
  auto error = [this](const char* AText) {
    UiServices().Prompts->Ask(windowTitle().toStdString(), TPromptKind::pkError, AText,
                              TPromptButtons::pbOk);
    return false;
  };
  // When AuthMask() or PolicyMask() returns 0, the user gets the message and the dialog stays
  // open.
  if (FOPCUAServer->AuthMask() == 0) return error(NO_AUTH_MESSAGE);
  if (FOPCUAServer->PolicyMask() == 0) return error(NO_POLICY_MESSAGE);
  return true;
}

void ApplyOPCUASettings(const TOPCUAServer& ASettings, TConfiguration& AConfig) {
  TXmlConfig tree;
  // The settings are written through TXmlConfig, then read back as text with pugixml, so the
  // section can be rebuilt node by node. Text that does not parse throws before the configuration
  // is touched.
  ASettings.SaveSettings(*tree.GetRoot()->AppendNode("server"));
  pugi::xml_document saved;
  if (!saved.load_string(tree.GetText().c_str())) throw std::runtime_error("OPC UA settings do not read back");
  const pugi::xml_node server = saved.document_element().child("server");

  pugi::xml_document section;
  pugi::xml_node opcua = section.append_child("opcua");
  const pugi::xml_node old = AConfig.OpcUaSection();
  // The old section's attributes and children are copied in order, with only its first "server"
  // swapped for the new one. Example: a section holding x, server, server becomes x, the new
  // server, and the unchanged second server. A section with no server gets the new one ahead of
  // its old children.
  for (const pugi::xml_attribute& attribute : old.attributes()) opcua.append_copy(attribute);
  const pugi::xml_node first = FirstServer(old);
  if (!first) opcua.append_copy(server);
  for (const pugi::xml_node& child : old.children())
    opcua.append_copy(child == first ? server : child);
  AConfig.SetOpcUaSection(opcua);
}

bool ShowOPCUASettings(QWidget* AOwner) {
  TConfiguration* config = GetConfiguration();
  // Without a configuration no dialog is shown.
  if (!config) return false;
  TOPCUASettings form(AOwner);
  // With no "server" element, the form keeps the defaults of its newly constructed TOPCUAServer.
  if (const pugi::xml_node first = FirstServer(config->OpcUaSection())) {
    try {
      form.OPCUAServer().LoadSettings(first);
    } catch (const std::exception& e) {
      // Settings that do not read are not overwritten with defaults behind the user's back.
      UiServices().Prompts->Ask(OPCUA_SETTINGS_CAPTION, TPromptKind::pkError, e.what(),
                                TPromptButtons::pbOk);
      return false;
    }
  }
  form.SetReadOnly(AppState().Running());
  // Polling is checked again after the dialog closes, because it may have started while the dialog
  // was open. In that case nothing is written.
  if (ExecRegistered(form) != QDialog::Accepted || AppState().Running()) return false;
  ApplyOPCUASettings(form.OPCUAServer(), *config);
  return true;
}

}  // namespace zorvu::gui
