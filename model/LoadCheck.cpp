/*
 * Finds what the loader would refuse by running the loader itself. For a tag, it saves the tag
 * into a scratch XML document and loads that into a fresh tag of the same device. For a document,
 * it reads it under a quiet refusal collection, so refusals are gathered instead of logged.
 */
#include "model/LoadCheck.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/DevicesUnit.h"
#include "model/LoadRefusals.h"
#include "model/ProgressUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {

std::string TagLoadRefusal(TDevice& ADevice, const TTag& ATag) {
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("tag");
  // The tag is written by the same settings code a real save uses, so the probe reads exactly the
  // stored form.
  ATag.SaveSettings(*node);
  std::unique_ptr<TTag> probe = ADevice.CreateTag();
  // The probe gets ADevice as owner before loading, so it loads as a tag of that device would.
  probe->SetOwner(&ADevice);
  try {
    const TQuietDeviceMessages quiet;
    // Device messages stay quiet during this load; only the thrown text comes back.
    probe->LoadSettings(std::static_pointer_cast<TXmlConfigNode>(node)->Node());
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

std::vector<std::string> DocumentLoadRefusals(const pugi::xml_node& ARoot) {
  // lrQuiet keeps the refused lines without logging them, and Take hands them over.
  TLoadRefusals refusals(TLoadRefusals::lrQuiet);
  const TQuietDeviceMessages quiet;
  // The save has counted its tags already.
  const TProgressPause pause;
  try {
    ReadConfigDocument(ARoot);
  } catch (const std::exception& e) {
    // A document the loader would not read at all loses everything.
    LogRefusal(e.what());
  }
  return refusals.Take();
}

}  // namespace zorvu
