#pragma once
// What the configuration's loader would refuse, asked before a save writes it or an import keeps
// it: the object is written as a save writes it and read back by the loader itself, so the two
// can never disagree on a range.
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

class TDevice;
class TTag;

// The loader's text for a tag of ADevice it would not load (empty when it would).
std::string TagLoadRefusal(TDevice& ADevice, const TTag& ATag);

// Every object of a saved document's root that the loader would leave out (channel, broker,
// OPC connection, device, tag), each in the words of the loader's log line: the document is
// read by the loader's own path, without a log line and without a step of the gauge.
std::vector<std::string> DocumentLoadRefusals(const pugi::xml_node& ARoot);

}  // namespace zorvu
