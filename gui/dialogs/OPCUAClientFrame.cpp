/*
 * The editing frame of one OPC UA connection, laid out on three tab pages. The constructor builds
 * the controls, fills them through ShowSettings, and only then connects their handlers. Each
 * handler writes straight into the connection unless FFilling is set. UpdateModeList keeps the
 * mode combo in step with the policy, and ShowAuthentication shows only the controls of the chosen
 * user token. The six numeric fields are driven by one table of getter and setter member pointers,
 * matched by position to the edits.
 */
#include "gui/dialogs/OPCUAClientFrame.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "clients/OPCUAServerClient.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/QtText.h"
#include "gui/main/UiServices.h"

namespace zorvu::gui {

namespace {

// A policy's position in this array is the value it is stored as: the index is cast to
// TUASecurityPolicy at the policy handler, and the stored policy is used as the index in
// ShowSettings. The order must follow that enumeration from spNone to spAuto.
constexpr const char* POLICIES[] = {"None",         "Basic128Rsa15",       "Basic256",         "Basic256Sha256",
                                    "Aes128Sha256RsaOaep", "Aes256Sha256RsaPss", "Auto (кроме None)"};
// These captions fill the mode combo in index order: index 0 means smSign and index 1 means
// smSignAndCrypt, both in the ModeBox handler and in UpdateModeList.
constexpr const char* MODE_SIGN = "Sign";
constexpr const char* MODE_SIGN_ENCRYPT = "Sign & Encrypt";

// The six numbers of the "Дополнительно" page: the edit, its label and the connection's field.
struct TNumberField {
  // Name is the edit's object name, and Label is the text of its row on the page.
  const char* Name;
  const char* Label;
  // Get and Set are member pointers. A single handler and a single fill loop serve all six fields
  // through them.
  uint32_t (TOPCUAServerClient::*Get)() const;
  void (TOPCUAServerClient::*Set)(uint32_t);
};
// The order here must match both numberEdits arrays, in the constructor and in ShowSettings,
// because entries are paired with edits by index.
constexpr TNumberField NUMBER_FIELDS[] = {
    {"SessionTimeoutEdit", "Таймаут сессии, мс", &TOPCUAServerClient::SessionTimeout,
     &TOPCUAServerClient::SetSessionTimeout},
    {"RespTimeoutEdit", "Таймаут на ответ, мс", &TOPCUAServerClient::Timeout, &TOPCUAServerClient::SetTimeout},
    {"CheckStatusPeriodEdit", "Проверка статуса, мс", &TOPCUAServerClient::CheckPeriod,
     &TOPCUAServerClient::SetCheckPeriod},
    {"ConnectPeriodEdit", "Период подключения, мс", &TOPCUAServerClient::ReinitPeriod,
     &TOPCUAServerClient::SetReinitPeriod},
    {"MaxMonItemsEdit", "Макс. кол-во параметров за запрос при подписке", &TOPCUAServerClient::MaxMonItemsPerRead,
     &TOPCUAServerClient::SetMaxMonItemsPerRead},
    {"MaxItemsPerReadEdit", "Макс. кол-во параметров за запрос при чтении", &TOPCUAServerClient::MaxItemsPerRead,
     &TOPCUAServerClient::SetMaxItemsPerRead},
};

}  // namespace

TOPCUAClientForm::TOPCUAClientForm(QWidget* AParent, TOPCUAServerClient& AClient, const TOPCServersList& AServers)
    : TOPCClientFrame(AParent, AClient, AServers) {
  setObjectName("OPCUAClientForm");
  PageControl = AddPageControl(*this);

  QWidget* general = AddNamedPage(*PageControl, "GeneralSheet", "Общие настройки");
  auto* generalForm = new QFormLayout(general);
  NameEdit = AddLabelledEdit(*generalForm, general, "NameEdit", "Название");
  SessionEdit = AddLabelledEdit(*generalForm, general, "SessionEdit", "Наименование сессии");
  UriEdit = AddLabelledEdit(*generalForm, general, "UriEdit", "Endpoint Url");
  DescrMemo = new QPlainTextEdit(general);
  DescrMemo->setObjectName("DescrMemo");
  DescrMemo->setTabChangesFocus(true);
  generalForm->addRow(Q("Описание"), DescrMemo);

  QWidget* link = AddNamedPage(*PageControl, "ConnectionSheet", "Настройки связи");
  auto* linkLayout = new QVBoxLayout(link);
  auto* security = new QGroupBox(Q(" Безопасность "), link);
  security->setObjectName("SecurityGroupBox");
  auto* securityForm = new QFormLayout(security);
  PolicyBox = new QComboBox(security);
  PolicyBox->setObjectName("PolicyBox");
  for (const char* policy : POLICIES) PolicyBox->addItem(Q(policy));
  securityForm->addRow(Q("Политика"), PolicyBox);
  ModeBox = new QComboBox(security);
  ModeBox->setObjectName("ModeBox");
  // The list as it stands before a policy is shown: the two modes of a secured channel.
  ModeBox->addItems({Q(MODE_SIGN), Q(MODE_SIGN_ENCRYPT)});
  securityForm->addRow(Q("Режим"), ModeBox);
  linkLayout->addWidget(security);
  auto* auth = new QGroupBox(Q(" Аутентификация "), link);
  auth->setObjectName("AuthGroupBox");
  auto* authForm = new QFormLayout(auth);
  auto* radios = new QHBoxLayout;
  AnonimusButton = new QRadioButton(Q("Анонимный"), auth);
  AnonimusButton->setObjectName("AnonimusButton");
  LoginButton = new QRadioButton(Q("Логин и пароль"), auth);
  LoginButton->setObjectName("LoginButton");
  CertificateButton = new QRadioButton(Q("Сертификат"), auth);
  CertificateButton->setObjectName("CertificateButton");
  for (QRadioButton* radio : {AnonimusButton, LoginButton, CertificateButton}) radios->addWidget(radio);
  authForm->addRow(radios);
  LoginEdit = new QLineEdit(auth);
  LoginEdit->setObjectName("LoginEdit");
  FLoginLabel = new QLabel(Q("Логин"), auth);
  authForm->addRow(FLoginLabel, LoginEdit);
  PasswordEdit = new QLineEdit(auth);
  PasswordEdit->setObjectName("PasswordEdit");
  // No password shows in clear, pictures of the window included; the mask is "*".
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PasswordEdit->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
  FPasswordLabel = new QLabel(Q("Пароль"), auth);
  authForm->addRow(FPasswordLabel, PasswordEdit);
  // Builds a row holding an edit and a "..." button, and hands the button back through AButtonOut.
  // The button is not auto-default, so pressing Enter in the dialog does not open a file chooser.
  auto pathRow = [auth, authForm](const char* AName, const char* AButton, const char* AHint, QLabel* ALabel,
                                  QPushButton*& AButtonOut) {
    auto* row = new QWidget(auth);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(row);
    edit->setObjectName(AName);
    edit->setToolTip(Q(AHint));
    AButtonOut = new QPushButton(Q("..."), row);
    AButtonOut->setObjectName(AButton);
    AButtonOut->setAutoDefault(false);
    AButtonOut->setFixedWidth(30);
    rowLayout->addWidget(edit, 1);
    rowLayout->addWidget(AButtonOut);
    authForm->addRow(ALabel, row);
    return edit;
  };
  FCertificateLabel = new QLabel(Q("Сертификат"), auth);
  CertificateEdit =
      pathRow("CertificateEdit", "CertButton", "Путь к файлу с сертификатом", FCertificateLabel, CertButton);
  FPrivateKeyLabel = new QLabel(Q("Ключ"), auth);
  PrivateKeyEdit = pathRow("PrivateKeyEdit", "PrivateKeyButton", "Путь к файлу с закрытым ключем", FPrivateKeyLabel,
                           PrivateKeyButton);
  linkLayout->addWidget(auth);
  linkLayout->addStretch(1);

  QWidget* more = AddNamedPage(*PageControl, "AdditionalSheet", "Дополнительно");
  auto* moreForm = new QFormLayout(more);
  // Pointers to the member fields, so the loop can store each created edit in the member at the
  // same index as its NUMBER_FIELDS entry.
  QLineEdit** numberEdits[] = {&SessionTimeoutEdit, &RespTimeoutEdit, &CheckStatusPeriodEdit,
                               &ConnectPeriodEdit,  &MaxMonItemsEdit, &MaxItemsPerReadEdit};
  for (size_t i = 0; i < std::size(NUMBER_FIELDS); ++i)
    *numberEdits[i] = AddLabelledEdit(*moreForm, more, NUMBER_FIELDS[i].Name, NUMBER_FIELDS[i].Label);

  // Filled before the handlers below are connected, so the first fill writes nothing back.
  ShowSettings();

  connect(NameEdit, &QLineEdit::textChanged, this, [this] { NameEditChanged(*NameEdit); });
  connect(UriEdit, &QLineEdit::textChanged, this, [this] { HostEditChanged(*UriEdit); });
  // Connects one edit to one string setter of the connection, given as a member pointer. The
  // setter is skipped while controls are being refilled.
  auto text = [this](QLineEdit* AEdit, void (TOPCUAServerClient::*ASet)(const std::string&)) {
    connect(AEdit, &QLineEdit::textChanged, this, [this, ASet](const QString& AText) {
      if (!FFilling) (UAClient().*ASet)(AText.toStdString());
    });
  };
  text(SessionEdit, &TOPCUAServerClient::SetSession);
  text(LoginEdit, &TOPCUAServerClient::SetUserName);
  text(PasswordEdit, &TOPCUAServerClient::SetPassword);
  text(CertificateEdit, &TOPCUAServerClient::SetCertificate);
  text(PrivateKeyEdit, &TOPCUAServerClient::SetPrivateKey);
  connect(DescrMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (!FFilling) FClient.SetDescription(DescrMemo->toPlainText().toStdString());
  });
  for (size_t i = 0; i < std::size(NUMBER_FIELDS); ++i) {
    QLineEdit* edit = *numberEdits[i];
    const TNumberField& field = NUMBER_FIELDS[i];
    // The field is captured by reference into the static NUMBER_FIELDS table, so the reference
    // outlives the frame. The current value is the starting value, and the setter runs only when
    // CheckEditInt returns true.
    connect(edit, &QLineEdit::textChanged, this, [this, edit, &field] {
      if (FFilling) return;
      uint32_t value = (UAClient().*field.Get)();
      if (CheckEditInt(*edit, value)) (UAClient().*field.Set)(value);
    });
  }
  connect(PolicyBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (FFilling) return;
    // An index outside spNone..spAuto is stored as spNone. The mode list is then brought in line
    // with the new policy.
    UAClient().SetSecurePolicy(AIndex >= spNone && AIndex <= spAuto ? static_cast<TUASecurityPolicy>(AIndex) : spNone);
    UpdateModeList();
  });
  connect(ModeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    if (FFilling) return;
    // Index 0 means Sign and 1 means Sign & Encrypt. Any other index, such as -1 when nothing is
    // chosen, is stored as smNone.
    UAClient().SetSecurityMode(AIndex == 0 ? smSign : AIndex == 1 ? smSignAndCrypt : smNone);
  });
  const std::pair<QRadioButton*, TUserToken> tokens[] = {
      {AnonimusButton, utAnonymous}, {LoginButton, utUsername}, {CertificateButton, utCerttificate}};
  for (const auto& [radio, token] : tokens)
    connect(radio, &QRadioButton::toggled, this, [this, token = token](bool AOn) {
      if (FFilling || !AOn) return;
      UAClient().SetUserToken(token);
      ShowAuthentication();
    });
  connect(CertButton, &QPushButton::clicked, this, [this] { ChooseFile(CertificateEdit); });
  connect(PrivateKeyButton, &QPushButton::clicked, this, [this] { ChooseFile(PrivateKeyEdit); });
}

// FClient was bound from a TOPCUAServerClient& in the constructor, so this downcast refers to that
// object.
TOPCUAServerClient& TOPCUAClientForm::UAClient() const { return static_cast<TOPCUAServerClient&>(FClient); }

void TOPCUAClientForm::ShowSettings() {
  FFilling = true;
  TOPCUAServerClient& client = UAClient();
  NameEdit->setText(Q(client.Name()));
  DescrMemo->setPlainText(Q(client.Description()));
  UriEdit->setText(Q(client.Host()));
  SessionEdit->setText(Q(client.Session()));
  QLineEdit* numberEdits[] = {SessionTimeoutEdit, RespTimeoutEdit, CheckStatusPeriodEdit,
                              ConnectPeriodEdit,  MaxMonItemsEdit, MaxItemsPerReadEdit};
  for (size_t i = 0; i < std::size(NUMBER_FIELDS); ++i)
    numberEdits[i]->setText(QString::number((client.*NUMBER_FIELDS[i].Get)()));
  const int policy = client.SecurePolicy();
  // A stored policy outside the list shows as the first entry.
  PolicyBox->setCurrentIndex(policy >= spNone && policy <= spAuto ? policy : 0);
  LoginEdit->setText(Q(client.UserName()));
  PasswordEdit->setText(Q(client.Password()));
  CertificateEdit->setText(Q(client.Certificate()));
  PrivateKeyEdit->setText(Q(client.PrivateKey()));
  FFilling = false;
  // Called after FFilling is reset, because both helpers save and restore the flag themselves.
  // UpdateModeList may also write the mode into the connection.
  UpdateModeList();
  ShowAuthentication();
}

// Works on the combo's item count. A secured policy with two items selects from the stored mode:
// smSign gives 0, anything else gives 1. A secured policy with the single "None" item resets the
// mode to Sign and rebuilds the two items. Policy None with two items stores smNone and leaves one
// disabled "None" item. Example: the combo starts with two items, so a connection loaded with
// policy None gets smNone written during ShowSettings.
void TOPCUAClientForm::UpdateModeList() {
  const bool filling = FFilling;
  // The flag is saved and restored so this can run both during a refill and from the policy
  // handler. clear, addItems and setCurrentIndex all fire currentIndexChanged, and the ModeBox
  // handler must ignore them.
  FFilling = true;
  TOPCUAServerClient& client = UAClient();
  if (client.SecurePolicy() != spNone) {
    if (ModeBox->count() != 1) {
      ModeBox->setCurrentIndex(client.SecurityMode() == smSign ? 0 : 1);
    } else {
      client.SetSecurityMode(smSign);
      ModeBox->clear();
      ModeBox->addItems({Q(MODE_SIGN), Q(MODE_SIGN_ENCRYPT)});
      ModeBox->setCurrentIndex(0);
      ModeBox->setEnabled(true);
    }
  } else if (ModeBox->count() > 1) {
    client.SetSecurityMode(smNone);
    ModeBox->clear();
    ModeBox->addItem(Q("None"));
    ModeBox->setCurrentIndex(0);
    ModeBox->setEnabled(false);
  }
  FFilling = filling;
}

void TOPCUAClientForm::ShowAuthentication() {
  const bool filling = FFilling;
  // setChecked fires toggled. With the flag set, the radio handler returns at once instead of
  // calling back into this method.
  FFilling = true;
  const TUserToken token = UAClient().UserToken();
  (token == utUsername ? LoginButton : token == utCerttificate ? CertificateButton : AnonimusButton)->setChecked(true);
  // Anonymous leaves both groups below hidden and disabled. Each of the other two tokens shows and
  // enables only its own group.
  const bool login = LoginButton->isChecked();
  const bool certificate = CertificateButton->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{FLoginLabel, LoginEdit, FPasswordLabel, PasswordEdit}) {
    control->setVisible(login);
    control->setEnabled(login);
  }
  for (QWidget* control : std::initializer_list<QWidget*>{FCertificateLabel, CertificateEdit, CertButton,
                                                          FPrivateKeyLabel, PrivateKeyEdit, PrivateKeyButton}) {
    control->setVisible(certificate);
    control->setEnabled(certificate);
  }
  FFilling = filling;
}

void TOPCUAClientForm::ChooseFile(QLineEdit* AEdit) {
  TFileDialogOptions options;
  options.InitialPath = AEdit->text().toStdString();
  // An empty result is taken as a cancel and leaves the edit as it was. Otherwise setText fires
  // textChanged, and that handler stores the path.
  const std::string path = UiServices().FileDialogs->ChooseFile(options);
  if (!path.empty()) AEdit->setText(Q(path));
}

}  // namespace zorvu::gui
