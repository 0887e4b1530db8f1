#pragma once
// The settings of one OPC UA connection inside the connections dialog, on three pages: names
// and endpoint; security policy, mode and authentication (the password masked); time-outs and
// batch sizes. Every control stores into the connection as it changes.
#include "gui/dialogs/OPCClientFrame.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace zorvu {
class TOPCUAServerClient;
}

namespace zorvu::gui {

class TOPCUAClientForm : public TOPCClientFrame {
  Q_OBJECT
 public:
  TOPCUAClientForm(QWidget* AParent, TOPCUAServerClient& AClient, const TOPCServersList& AServers);

  QTabWidget* PageControl;
  QLineEdit *NameEdit, *SessionEdit, *UriEdit;
  QPlainTextEdit* DescrMemo;
  QComboBox *PolicyBox, *ModeBox;
  QRadioButton *AnonimusButton, *LoginButton, *CertificateButton;
  QLineEdit *LoginEdit, *PasswordEdit, *CertificateEdit, *PrivateKeyEdit;
  QPushButton *CertButton, *PrivateKeyButton;
  QLineEdit *SessionTimeoutEdit, *RespTimeoutEdit, *CheckStatusPeriodEdit, *ConnectPeriodEdit, *MaxMonItemsEdit,
      *MaxItemsPerReadEdit;

 private:
  void ShowSettings();
  void UpdateModeList();
  void ShowAuthentication();
  void ChooseFile(QLineEdit* AEdit);
  TOPCUAServerClient& UAClient() const;

  QLabel *FLoginLabel, *FPasswordLabel, *FCertificateLabel, *FPrivateKeyLabel;
};

}  // namespace zorvu::gui
