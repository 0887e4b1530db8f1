#pragma once
// What the configuration's loader would refuse, asked before a save writes it or an import keeps
// it: the object is written as a save writes it and read back by the loader itself, so the two
// can never disagree on a range.
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

class IDeviceConfiguration;
class TDevice;
class TTag;

// The loader's text for a tag of ADevice it would not load (empty when it would).
std::string TagLoadRefusal(TDevice& ADevice, const TTag& ATag);

// Every device and tag under the "devices" element of a saved document's root that the loader
// would leave out, each in the words of the loader's log line. The devices bind their channels
// through AConfiguration while they are read.
std::vector<std::string> DocumentLoadRefusals(const pugi::xml_node& ARoot, IDeviceConfiguration* AConfiguration);

}  // namespace zorvu
