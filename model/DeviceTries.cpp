/*
 * Reads and writes the two retry settings as the "trydelay" and "trycount" attributes. Loading
 * falls back to the kind's loaded-device defaults and checks each value against the kind's own
 * range.
 */
#include "model/DeviceTries.h"

#include "foundation/Value.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

void TDeviceTries::LoadTries(const pugi::xml_node& ANode) {
  FTryDelay = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "trydelay", FTryDefaults.LoadedDelay, TryDelayRange()));
  FTryCount = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "trycount", FTryDefaults.Count, TryCountRange()));
}

void TDeviceTries::SaveTries(INode& ANode) const {
  ANode.AppendNumber("trydelay", Value(FTryDelay));
  ANode.AppendNumber("trycount", Value(FTryCount));
}

}  // namespace zorvu
