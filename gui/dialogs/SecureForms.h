#pragma once
// Small dialogs of the main window: the password asked before the protection dialog, the
// protection dialog itself (acts at once, no OK), the about box and the new-version notice.
#include <memory>
#include <string>

#include "gui/dialogs/ModalForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvu {
class IVersionNotice;
class TConfiguration;
}

namespace zorvu::gui {

constexpr const char* PROTECTION_CAPTION = "Управление защитой";

class TChangePasswordForm : public TModalForm {
  Q_OBJECT
 public:
  explicit TChangePasswordForm(QWidget* AOwner = nullptr);
  QLineEdit& PassEdit() const { return *FPassEdit; }

 private:
  QLineEdit* FPassEdit;
};

class TSecureForm : public TModalForm {
  Q_OBJECT
 public:
  TSecureForm(TConfiguration& AConfig, QWidget* AOwner = nullptr);
  void ChangePassword();
  void SecurityBoxClicked();
  void UnlockClicked();
  void ProtectionBoxClicked();

 private:
  void ApplyState(bool AOn);
  TConfiguration& FConfig;
  bool FNoClick = false;
  QLineEdit* FPasswordEdit1;
  QLineEdit* FPasswordEdit2;
  QPushButton* FChangePasswordButton;
  QCheckBox* FEnableSecurityBox;
  QPushButton* FUnlockButton;
  QCheckBox* FConfigProtectionCheckBox;
};

// The about box's caption and version line; empty inputs give the fallbacks.
std::string VersionCaption(const std::string& AProductName);
std::string VersionLine(const std::string& AFileVersion);

class TVersionForm : public TModalForm {
  Q_OBJECT
 public:
  // Empty texts (unreadable version information) give the fallback lines.
  explicit TVersionForm(QWidget* AOwner = nullptr, const std::string& AProductName = ProductName(),
                        const std::string& AFileVersion = FileVersion());
  static std::string ProductName();
  static std::string FileVersion();
};

class TCheckVer : public TModalForm {
  Q_OBJECT
 public:
  explicit TCheckVer(QWidget* AOwner = nullptr);
  QCheckBox& CheckProgram() const { return *FCheckProgram; }
  // "Скачать обновление": the download page, and the notice closes.
  void Download();

 private:
  QCheckBox* FCheckProgram;
};

// The update check's windows: both run on the main thread while the check's thread waits;
// the notice stores "checkupdate" and saves the settings.
std::shared_ptr<IVersionNotice> MakeGuiVersionNotice(QWidget* AOwner);

}  // namespace zorvu::gui
