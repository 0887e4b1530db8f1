/*
 * Provides the protection dialogs, the about box and the new-version notice. The protection dialog
 * edits the configuration directly, with no OK step: each click writes to it at once, and
 * ApplyState redraws the checkbox, enabled states and lock caption from it. The password prompt
 * only collects text and returns Accepted or Rejected. The version notice, handed out as an
 * IVersionNotice, runs its dialogs on the application's thread even when called from another
 * thread, and it saves the user's auto-check choice.
 */
#include "gui/dialogs/SecureForms.h"

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "ZorvuVersion.h"
#include "foundation/CheckVersion.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/PasswordEdit.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"

namespace zorvu::gui {

namespace {

// Puts a label above a star-masked edit in the given layout, with the label as the edit's buddy.
QLineEdit* PasswordEdit(QWidget* AParent, QBoxLayout* ALayout, const char* AName, const char* ALabel) {
  auto* label = new QLabel(QString::fromUtf8(ALabel), AParent);
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  MaskWithStars(*edit);
  label->setBuddy(edit);
  ALayout->addWidget(label);
  ALayout->addWidget(edit);
  return edit;
}

// Every prompt in this file appears under the protection caption, with only OK unless other
// buttons are asked for.
TPromptAnswer Box(TPromptKind AKind, const char* AText, TPromptButtons AButtons = TPromptButtons::pbOk) {
  return UiServices().Prompts->Ask(PROTECTION_CAPTION, AKind, AText, AButtons);
}

QLabel* Link(QWidget* AParent, const char* AName, const std::string& AUrl) {
  auto* label = new QLabel(AParent);
  label->setObjectName(AName);
  // The "mailto:" prefix, 7 characters, is dropped from the shown text only; the link keeps the
  // full URL.
  std::string shown = AUrl.rfind("mailto:", 0) == 0 ? AUrl.substr(7) : AUrl;
  // Both parts are HTML-escaped, so characters such as < or & in a URL cannot change the label's
  // rich-text markup.
  label->setText(QString("<a href=\"%1\">%2</a>").arg(QString::fromStdString(AUrl).toHtmlEscaped(),
                                                       QString::fromStdString(shown).toHtmlEscaped()));
  label->setCursor(Qt::PointingHandCursor);
  label->setAlignment(Qt::AlignCenter);
  // Opened through the shell service, never by the label itself.
  QObject::connect(label, &QLabel::linkActivated, label, [AUrl] { UiServices().Shell->OpenPath(AUrl); });
  return label;
}

}  // namespace

TChangePasswordForm::TChangePasswordForm(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("ChangePasswordForm");
  setWindowTitle(QString::fromUtf8(PROTECTION_CAPTION));
  auto* layout = new QVBoxLayout(this);
  FPassEdit = PasswordEdit(this, layout, "PassEdit", "Введите пароль");
  auto* buttons = new QHBoxLayout();
  QPushButton* ok = NonDefaultButton(this, "OkButton", "OK");
  QPushButton* cancel = NonDefaultButton(this, "CancelButton", "Отмена");
  // Both buttons are made non-default first; then OK alone is set default, so Enter accepts.
  ok->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // OK accepts whatever is typed, including nothing, and the caller reads the edit afterwards.
  connect(ok, &QPushButton::clicked, this, [this] { done(Accepted); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(Rejected); });
}

TSecureForm::TSecureForm(TConfiguration& AConfig, QWidget* AOwner) : TModalForm(AOwner), FConfig(AConfig) {
  setObjectName("SecureForm");
  setWindowTitle(QString::fromUtf8(PROTECTION_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* group1 = new QGroupBox(QString::fromUtf8(" Смена пароля "), this);
  group1->setObjectName("GroupBox1");
  auto* groupLayout = new QVBoxLayout(group1);
  FPasswordEdit1 = PasswordEdit(group1, groupLayout, "PasswordEdit1", "Введите пароль");
  FPasswordEdit2 = PasswordEdit(group1, groupLayout, "PasswordEdit2", "Повторите пароль");
  FChangePasswordButton = NonDefaultButton(group1, "ChangePasswordButton", "Сменить пароль");
  groupLayout->addWidget(FChangePasswordButton);
  layout->addWidget(group1);
  FEnableSecurityBox = new QCheckBox(QString::fromUtf8("Включить защиту"), this);
  FEnableSecurityBox->setObjectName("EnableSecurityBox");
  layout->addWidget(FEnableSecurityBox);
  auto* group3 = new QGroupBox(this);
  group3->setObjectName("GroupBox3");
  auto* group3Layout = new QVBoxLayout(group3);
  FUnlockButton = NonDefaultButton(group3, "UnlockButton", "Разблокировать редактирование");
  // Made with the longer of its two captions: either shows whole and the dialog keeps its width.
  FUnlockButton->setMinimumWidth(FUnlockButton->sizeHint().width());
  FConfigProtectionCheckBox = new QCheckBox(QString::fromUtf8("Блокировка просмотра"), group3);
  FConfigProtectionCheckBox->setObjectName("ConfigProtectionCheckBox");
  FConfigProtectionCheckBox->setToolTip(
      QString::fromUtf8("Блокировка просмотра  параметров устройств и тегов при включенной защите"));
  group3Layout->addWidget(FUnlockButton);
  group3Layout->addWidget(FConfigProtectionCheckBox);
  layout->addWidget(group3);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(FChangePasswordButton, &QPushButton::clicked, this, [this] { ChangePassword(); });
  connect(FEnableSecurityBox, &QCheckBox::clicked, this, [this] { SecurityBoxClicked(); });
  connect(FUnlockButton, &QPushButton::clicked, this, [this] { UnlockClicked(); });
  connect(FConfigProtectionCheckBox, &QCheckBox::clicked, this, [this] { ProtectionBoxClicked(); });
  // The dialog lives for one showing: its state is set as it is made.
  ApplyState(FConfig.Crypted());
  // ApplyState sets this box only when turning protection off, so its checked state is read from
  // the configuration here.
  FConfigProtectionCheckBox->setChecked(FConfig.ConfigProtected());
}

// Mirrors on or off onto the checkbox and enables or disables the five controls together. Turning
// off also clears the view-lock box and its flag in the configuration. The unlock caption always
// follows Locked(), whatever AOn is.
void TSecureForm::ApplyState(bool AOn) {
  FEnableSecurityBox->setChecked(AOn);
  for (QWidget* w : std::initializer_list<QWidget*>{FPasswordEdit1, FPasswordEdit2, FChangePasswordButton,
                                                     FUnlockButton, FConfigProtectionCheckBox})
    w->setEnabled(AOn);
  if (!AOn) {
    FConfigProtectionCheckBox->setChecked(false);
    FConfig.SetConfigProtected(false);
  }
  FUnlockButton->setText(
      QString::fromUtf8(FConfig.Locked() ? "Разблокировать редактирование" : "Блокировать редактирование"));
}

void TSecureForm::ChangePassword() {
  const std::string first = FPasswordEdit1->text().toStdString();
  // Accepted only when the first edit is non-empty and both edits match; then the password is set,
  // protection turns on and the view lock is copied from its box. For example, "abc" and "abd"
  // give the mismatch message. An empty first edit gives the empty-password message even if the
  // second edit is filled.
  if (!first.empty() && first == FPasswordEdit2->text().toStdString()) {
    FConfig.SetPassword(first);
    FConfig.SetCrypted(true);
    FConfig.SetConfigProtected(FConfigProtectionCheckBox->isChecked());
    ApplyState(true);
    return;
  }
  Box(TPromptKind::pkError,
      first.empty() ? "Пароль не может быть пустой строкой." : "Не совпадают пароли в полях ввода.");
}

void TSecureForm::SecurityBoxClicked() {
  // Ignores a click that arrives while an earlier one is still being handled.
  if (FNoClick) return;
  FNoClick = true;
  // The catch resets the guard before rethrowing, so one failure does not block later clicks.
  try {
    if (FEnableSecurityBox->isChecked()) {
      // Ticking with no password yet only informs the user. The controls are enabled, but the
      // configuration is marked crypted only by ChangePassword.
      if (!FConfig.Crypted()) Box(TPromptKind::pkInformation, "Защита включится только после смены пароля.");
      ApplyState(true);
      // Locking waits for a password.
      FUnlockButton->setEnabled(FConfig.Crypted());
    } else if (Box(TPromptKind::pkQuestion, "Вы действительно хотите выключить защиту?", TPromptButtons::pbYesNo) ==
               TPromptAnswer::paYes) {
      // After Yes, the crypted flag, the lock, the password and the view lock are all cleared
      // before the controls are redrawn.
      FConfig.SetCrypted(false);
      FConfig.SetLocked(false);
      FConfig.SetPassword("");
      FConfig.SetConfigProtected(false);
      ApplyState(false);
    } else {
      // The click had already unticked the box, so answering No ticks it again.
      FEnableSecurityBox->setChecked(true);
    }
  } catch (...) {
    FNoClick = false;
    throw;
  }
  FNoClick = false;
}

void TSecureForm::UnlockClicked() {
  // Toggles the edit lock, then ApplyState redraws the caption: "Разблокировать редактирование"
  // while locked, "Блокировать редактирование" while unlocked.
  FConfig.SetLocked(!FConfig.Locked());
  ApplyState(FConfig.Crypted());
}

// The view lock is written at once, with no confirmation.
void TSecureForm::ProtectionBoxClicked() { FConfig.SetConfigProtected(FConfigProtectionCheckBox->isChecked()); }

// An empty product name falls back to a fixed caption; VersionLine likewise shows "неизвестна" for
// an empty version.
std::string VersionCaption(const std::string& AProductName) {
  return AProductName.empty() ? "Zorvu сервер" : AProductName;
}

std::string VersionLine(const std::string& AFileVersion) {
  return AFileVersion.empty() ? "Версия продукта: неизвестна" : "Версия продукта: " + AFileVersion;
}

// Both values come from macros in ZorvuVersion.h.
std::string TVersionForm::ProductName() { return ZORVU_PRODUCT_NAME; }
std::string TVersionForm::FileVersion() { return ZORVU_VERSION_TEXT; }

TVersionForm::TVersionForm(QWidget* AOwner, const std::string& AProductName, const std::string& AFileVersion)
    : TModalForm(AOwner) {
  setObjectName("VersionForm");
  setWindowTitle(QString::fromStdString(VersionCaption(AProductName)));
  auto* layout = new QVBoxLayout(this);
  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  // Uses the application's window icon at 48 by 48, or the style's standard computer icon when
  // none is set.
  image->setPixmap(QApplication::windowIcon().isNull()
                       ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48)
                       : QApplication::windowIcon().pixmap(48, 48));
  image->setAlignment(Qt::AlignCenter);
  layout->addWidget(image);
  auto* version = new QLabel(QString::fromStdString(VersionLine(AFileVersion)), this);
  version->setObjectName("Label1");
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  // The support address and page come from the application settings, each shown as a link opened
  // through the shell service.
  layout->addWidget(Link(this, "Label3", AppSettings().SupportMail.Get()));
  layout->addWidget(Link(this, "Label4", AppSettings().SupportPage.Get()));
  auto* text = new QLabel(QString::fromUtf8("Сервер сбора данных с промышленного и учётного оборудования"), this);
  text->setObjectName("Label2");
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  QPushButton* ok = NonDefaultButton(this, "BitBtn1", "OK");
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignCenter);
  connect(ok, &QPushButton::clicked, this, [this] { done(Accepted); });
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TCheckVer::TCheckVer(QWidget* AOwner) : TModalForm(AOwner) {
  setObjectName("CheckVer");
  setWindowTitle(QString::fromUtf8("OPC сервер"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromUtf8("Доступна новая версия программы!"), this);
  label->setObjectName("Label1");
  layout->addWidget(label);
  QPushButton* download = NonDefaultButton(this, "Button1", "Скачать обновление");
  layout->addWidget(download);
  // The caller sets and reads this box; the form itself never touches the setting.
  FCheckProgram = new QCheckBox(QString::fromUtf8("проверять обновления автоматически"), this);
  FCheckProgram->setObjectName("CheckProgram");
  layout->addWidget(FCheckProgram);
  connect(download, &QPushButton::clicked, this, [this] { Download(); });
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

namespace {

class TGuiVersionNotice : public IVersionNotice {
 public:
  explicit TGuiVersionNotice(QWidget* AOwner) : FOwner(AOwner) {}
  // Writes the log entry on the calling thread before the dialog is shown.
  void NewVersionAvailable(const std::string& AVersion) override {
    AddLog("Доступна новая версия программы: " + AVersion);
    // The call blocks until the work has run, so the captured this stays valid throughout.
    OnMainThread([this] {
      // FOwner is a QPointer, so an owner destroyed meanwhile gives a null parent rather than a
      // dangling one.
      TCheckVer notice(FOwner.data());
      notice.CheckProgram().setChecked(AppSettings().CheckUpdate);
      UiServices().Dialogs->Exec(notice);
      // Whatever the dialog's result, the box's final state is stored and the settings are saved.
      AppSettings().CheckUpdate = notice.CheckProgram().isChecked();
      SaveAppSettings();
    });
  }
  void VersionIsCurrent() override {
    OnMainThread([] {
      UiServices().Prompts->Ask("OPC сервер", TPromptKind::pkInformation,
                                "Вы используете последнюю версию приложения", TPromptButtons::pbOk);
    });
  }

 private:
  template <class F>
  static void OnMainThread(F AWork) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object nothing is shown.
    if (!application) return;
    if (QThread::currentThread() == application->thread()) {
      AWork();
      return;
    }
    // A blocking queued call makes the calling thread wait until the work has run on the
    // application's thread. Used from that thread it would deadlock, which is why the check above
    // runs the work directly there.
    QMetaObject::invokeMethod(application, AWork, Qt::BlockingQueuedConnection);
  }
  QPointer<QWidget> FOwner;
};

}  // namespace

std::shared_ptr<IVersionNotice> MakeGuiVersionNotice(QWidget* AOwner) {
  return std::make_shared<TGuiVersionNotice>(AOwner);
}

void TCheckVer::Download() {
  UiServices().Shell->OpenPath(AppSettings().DownloadPage.Get());
  // Opens the download page through the shell service and closes with Accepted; whether anything
  // was downloaded is not tracked.
  done(Accepted);
}

}  // namespace zorvu::gui
