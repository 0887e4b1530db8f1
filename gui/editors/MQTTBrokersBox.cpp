/*
 * Fills and reads the broker list, where item 0 is "Не выбран" and each later item's index is the
 * broker's position in the configuration plus one.
 */
#include "gui/editors/MQTTBrokersBox.h"

#include <QtWidgets/QComboBox>

#include "model/Config.h"
#include "model/ConfigMqtt.h"

namespace zorvu::gui {

namespace {
IConfigMqttBrokers* Brokers() {
  TConfiguration* config = GetConfiguration();
  return config ? &config->MQTTBrokers() : nullptr;
}
}  // namespace

void FillMQTTBrokersBox(QComboBox& ABox, const TGUID& AGuid) {
  ABox.clear();
  ABox.addItem(QString::fromUtf8(NO_BROKER_TEXT));
  IConfigMqttBrokers* brokers = Brokers();
  if (!brokers) {
    ABox.setCurrentIndex(0);
    return;
  }
  for (int i = 0; i < brokers->Count(); ++i) ABox.addItem(QString::fromStdString(brokers->GetBrokerName(i)));
  // An empty identity selects "Не выбран"; otherwise the found position is shifted by one, so the
  // broker at position 2 selects item 3.
  ABox.setCurrentIndex(AGuid.IsEmpty() ? 0 : brokers->FindBrokerByUID(AGuid) + 1);
}

bool SelectedMQTTBroker(const QComboBox& ABox, std::string& AName, TGUID& AGuid) {
  IConfigMqttBrokers* brokers = Brokers();
  const int index = ABox.currentIndex() - 1;
  // With no configuration, with "Не выбран", or with no current item (index -2), nothing is
  // returned and AName and AGuid stay untouched.
  if (!brokers || index < 0 || index >= brokers->Count()) return false;
  AName = brokers->GetBrokerName(index);
  AGuid = brokers->GetBrokerGuid(index);
  return true;
}

}  // namespace zorvu::gui
