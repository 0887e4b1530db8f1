/*
 * Sends a changed tag's value to the OPC UA server hooks, which are found in the subscriber
 * registry under OPCUA_SUBSCRIBER, but only while the tag has a handle and a session is open.
 */
#include "servers/opcua/OpcUaTagUpdates.h"

#include "model/TagsUnit.h"

namespace zorvu {

void TOpcUaTagUpdates::CallUpdateOPCUA(TTag& ATag) {
  if (ATag.OPCUAHandle() == ~0ULL) return;  // not served: no need to ask the server
  if (FServer->GetSessionCount() <= 0) return;
  TOpcUaTagValue record;
  if (MakeOpcUaValue(ATag, record)) FServer->UpdateTagValue(record);
}

std::shared_ptr<TOpcUaTagUpdates> OpcUaTagUpdates() {
  return std::dynamic_pointer_cast<TOpcUaTagUpdates>(TagChangeSubscribers().Find(OPCUA_SUBSCRIBER));
}

void CallUpdateOPCUA(TTag& ATag) {
  if (auto updates = OpcUaTagUpdates()) updates->CallUpdateOPCUA(ATag);
}

}  // namespace zorvu
