#pragma once
// The MQTT brokers dialog: the configuration's broker connections edited as clones, added,
// duplicated and deleted. ShowMQTTBrokersForm hands them back after OK while polling is stopped.
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/ModalForm.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace zorvu {
class TConfiguration;
class TMQTTBrokerSettings;
}  // namespace zorvu

namespace zorvu::gui {

constexpr const char* MQTT_BROKERS_CAPTION = "Настройка связи с MQTT брокерами";
constexpr const char* DELETE_BROKERS_QUESTION = "Вы действительно хотите удалить выбранные MQTT брокеры?";

class TMQTTBrokersForm : public TModalForm {
 public:
  explicit TMQTTBrokersForm(QWidget* AParent = nullptr);
  ~TMQTTBrokersForm() override;

  // A clone of every broker of the configuration (identity kept), the first one selected.
  void ShowBrokers(const TConfiguration* AConfig);
  // Appends the broker under a name no other broker here bears, selects and shows it.
  void AddBroker(std::unique_ptr<TMQTTBrokerSettings> ABroker);
  const std::vector<TMQTTBrokerSettings*>& Brokers() const { return FBrokers; }
  // The broker of the one selected row; none for no row or several.
  TMQTTBrokerSettings* Selected() const;
  // The brokers in their order, taken out of the dialog.
  std::vector<std::unique_ptr<TMQTTBrokerSettings>> TakeBrokers();

  void AddButtonClick();
  void DeleteButtonClick();
  void DublicateButtonClick();

 private:
  QLineEdit* Edit(const char* AName, const char* ACaption, const char* AHint = nullptr);
  void ShowSelected();
  void EnableSSLControls();
  void NumberEdited(QLineEdit* AEdit, double AMax, bool AWide, void (*AWrite)(TMQTTBrokerSettings&, int64_t));
  void ConnectControls();
  void ChooseFile(QLineEdit* AEdit);

  std::vector<TMQTTBrokerSettings*> FBrokers;  // the dialog frees what is left
  bool FFilling = false;
  QTreeWidget* FView;
  QWidget* FSettingsPanel;
  QWidget* FForm = nullptr;  // the panel's field grid while building
  QLineEdit *FNameEdit, *FAddressEdit, *FPortEdit, *FUserEdit, *FPasswordEdit, *FClientIDEdit, *FWillTopicEdit,
      *FWillValueEdit, *FPublishPeriodEdit, *FCACertEdit, *FClientCertEdit, *FClientKeyEdit, *FReconnectEdit,
      *FRootTopicEdit, *FPublishTopicEdit, *FSubscribeTopicEdit;
  QComboBox* FWillComboBox;
  QCheckBox *FWillRetainBox, *FSSLCheckBox, *FSSLVerifyCheckBox;
  QPushButton *FCACertButton, *FClientCertButton, *FClientKeyButton;
};

// The "MQTT" command: the dialog modally; after OK and while polling is stopped the
// configuration takes the brokers, binds its MQTT settings again by identity and the devices
// renew their topic names. True when it did.
bool ShowMQTTBrokersForm(QWidget* AOwner);
bool ApplyMQTTBrokers(TMQTTBrokersForm& AForm, TConfiguration& AConfig);

}  // namespace zorvu::gui
