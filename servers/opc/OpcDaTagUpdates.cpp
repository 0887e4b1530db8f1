/*
 * Makes tag changes raise a tag's update event only while the client-count callback reports
 * connected OPC DA clients, and looks that count up through the registered subscriber.
 */
#include "servers/opc/OpcDaTagUpdates.h"

#include "model/TagsUnit.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu {

void TOpcDaTagUpdates::TagChanged(TTag& ATag) {
  if (GetClientCount() > 0) ATag.CallUpdateEvent();
}

void RegisterOpcDaUpdates(std::function<int()> AClientCount) {
  TagChangeSubscribers().Add(OPCDA_SUBSCRIBER, std::make_shared<TOpcDaTagUpdates>(std::move(AClientCount)));
  TagEnvironment().SetQualityText(OpcQualityText);
}

int GetOpcDaClientCount() {
  auto updates = std::dynamic_pointer_cast<TOpcDaTagUpdates>(TagChangeSubscribers().Find(OPCDA_SUBSCRIBER));
  return updates ? updates->GetClientCount() : 0;
}

}  // namespace zorvu
