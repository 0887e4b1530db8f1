#pragma once
// The OPC UA server endpoint's settings edited on a copy of the configuration's first settings
// object: logins, policies, port, certificate folder and root node name, and the server's own
// certificate made on request. While polling runs the dialog shows the settings read-only.
#include <memory>
#include <utility>
#include <vector>

#include "gui/dialogs/ModalForm.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zorvu {
class TConfiguration;
class TOPCUAServer;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* OPCUA_SETTINGS_CAPTION = "Настройки OPC UA";
constexpr const char* NO_AUTH_MESSAGE = "Необходимо выбрать хотя бы один из вариантов подключения";
constexpr const char* NO_POLICY_MESSAGE = "Необходимо выбрать хотя бы один из вариантов политики безопасности";
constexpr const char* CERT_FOLDER_TITLE = "Выбор директории с сертификатами";

class TOPCUASettings : public TModalForm {
 public:
  explicit TOPCUASettings(QWidget* AOwner = nullptr);
  ~TOPCUASettings() override;

  TOPCUAServer& OPCUAServer() const { return *FOPCUAServer; }
  // Every control but Cancel disabled, OK included.
  void SetReadOnly(bool AValue);

  void FormShow();
  void OPCUAPasswordCheckBoxClick();
  void OPCUACertificateCheckBoxClick();
  void OPCUACertificatePathButtonClick();
  void CreateSertificateButtonClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  bool CanClose(int AResult) override;

 private:
  QCheckBox* Box(QWidget* AParent, const char* AName, const char* ACaption, bool TOPCUAServer::*AFlag);
  void UpdateLoginControls();
  void UpdateCertificateControls();

  std::unique_ptr<TOPCUAServer> FOPCUAServer;
  bool FFilling = false;
  bool FReadOnly = false;
  std::vector<std::pair<QCheckBox*, bool TOPCUAServer::*>> FFlagBoxes;
  QCheckBox *OPCUAPasswordCheckBox, *OPCUACertificateCheckBox;
  QLineEdit *OPCUALoginEdit, *OPCUAPasswordEdit, *OPCUACertificatePathEdit, *OPCUATCPPortEdit, *RootNameEdit;
  QPushButton *OPCUACertificatePathButton, *CreateSertificateButton, *OkButton;
};

// The "Настройки OPC UA" command: the dialog on a copy of the configuration's first OPC UA
// settings (its defaults when the file has none); after OK, and only while polling is stopped,
// the configuration takes them. True when it did.
bool ShowOPCUASettings(QWidget* AOwner);
// Puts the settings in place of the first "server" element of the configuration's "opcua" section.
void ApplyOPCUASettings(const TOPCUAServer& ASettings, TConfiguration& AConfig);

}  // namespace zorvu::gui
