/*
 * Creates the MQTT defaults of a device editor (the broker list, the auto-configuration box and
 * three topic-naming buttons) and writes each change at once into the device it holds by
 * reference. That device must therefore outlive this object, which lives as long as its parent
 * widget. ShowSettings fills the controls with FFilling raised, which silences the broker and
 * auto-configuration handlers.
 */
#include "gui/editors/MQTTDeviceDefaults.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QRadioButton>

#include "gui/editors/MQTTBrokersBox.h"
#include "gui/main/QtText.h"
#include "model/DevicesUnit.h"

namespace zorvu::gui {

TMQTTDeviceDefaults::TMQTTDeviceDefaults(QWidget* AParent, TDevice& ADevice) : QObject(AParent), FDevice(ADevice) {
  MQTTBrokersBox = new QComboBox(AParent);
  MQTTBrokersBox->setObjectName("MQTTBrokersBox");
  AutoConfigCheckBox = new QCheckBox(Q("Автоматическое конфигурирование параметрами брокера"), AParent);
  AutoConfigCheckBox->setObjectName("AutoConfigCheckBox");
  TopicsGroupBox = new QGroupBox(Q(" Формирование имени топика "), AParent);
  TopicsGroupBox->setObjectName("TopicsGroupBox");
  // The buttons share TopicsGroupBox as parent, so as Qt radio buttons they exclude one another
  // and one check is always the current rule.
  auto* topics = new QHBoxLayout(TopicsGroupBox);
  auto radio = [&](const char* AName, const char* ACaption, TMQTTNamingRule ANaming) {
    auto* button = new QRadioButton(Q(ACaption), TopicsGroupBox);
    button->setObjectName(AName);
    topics->addWidget(button);
    // Stays attached while showing: a value outside the rules is stored as manual.
    connect(button, &QRadioButton::toggled, this, [this, ANaming](bool AChecked) {
      if (AChecked) FDevice.SetMQTTNaming(ANaming);
    });
    return button;
  };
  FullPathButton = radio("FullPathButton", "Полный путь", mqttNameFull);
  HashSummButton = radio("HashSummButton", "Хеш сумма", mqttNameHash);
  ManualButton = radio("ManualButton", "Ручной ввод", mqttNameManual);
  connect(MQTTBrokersBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) BrokerChanged();
  });
  connect(AutoConfigCheckBox, &QCheckBox::toggled, this, [this](bool AChecked) {
    if (!FFilling) FDevice.SetMQTTAutoConfig(AChecked);
  });
}

void TMQTTDeviceDefaults::ShowSettings() {
  FFilling = true;
  FillMQTTBrokersBox(*MQTTBrokersBox, FDevice.MQTTBrokerGuid());
  // Every naming other than full path or hash sum shows the manual button.
  switch (FDevice.MQTTNaming()) {
    case mqttNameFull: FullPathButton->setChecked(true); break;
    case mqttNameHash: HashSummButton->setChecked(true); break;
    default: ManualButton->setChecked(true); break;
  }
  AutoConfigCheckBox->setChecked(FDevice.MQTTAutoConfig());
  FFilling = false;
}

void TMQTTDeviceDefaults::BrokerChanged() {
  // The device's setter: the MQTT device passes the identity on to its tags.
  FDevice.SetMQTTBroker(std::string());
  std::string name;
  TGUID guid;
  // False for "Не выбран" or for no configuration; the identity is then cleared, and the name
  // stays empty from the call above.
  if (SelectedMQTTBroker(*MQTTBrokersBox, name, guid)) {
    FDevice.SetMQTTBroker(name);
    FDevice.SetMQTTBrokerGuid(guid);
  } else {
    FDevice.SetMQTTBrokerGuid(TGUID());
  }
}

}  // namespace zorvu::gui
