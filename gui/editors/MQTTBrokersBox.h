#pragma once
// The broker list the MQTT editors share: "Не выбран", then every broker of the configuration
// by name, in list order.
#include <string>

#include "foundation/Guid.h"

class QComboBox;

namespace zorvu::gui {

constexpr const char* NO_BROKER_TEXT = "Не выбран";

// Refills the box and selects the broker of AGuid ("Не выбран" when none has it).
void FillMQTTBrokersBox(QComboBox& ABox, const TGUID& AGuid);
// The broker chosen: false for "Не выбран" or nothing; else its name and identity.
bool SelectedMQTTBroker(const QComboBox& ABox, std::string& AName, TGUID& AGuid);

}  // namespace zorvu::gui
