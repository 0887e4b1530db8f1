/*
 * Builds the shared pieces of the window's tests: a cleared data folder, a runtime with the
 * program's components and configuration text. EmptyDataFolder removes the data folder's contents,
 * both registry stores, the settings file and the autostart folder, ignoring every error.
 * TGuiRuntime registers the driver and channel kinds, publishes its own configuration and installs
 * the fake UI services; its destructor undoes the services and the configuration. TConfigFixture
 * collects XML fragments per device, so TagGroup and Tags extend the device added last, and Xml
 * wraps everything in one root document.
 */
#include "GuiTestKit.h"

#include <fmt/format.h>

#include <filesystem>

#include "channels/ChannelKinds.h"
#include "drivers/DriverKinds.h"
#include "foundation/CheckVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

namespace zorvu::guitest {

bool EmptyDataFolder() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Errors land in ignored, so a missing data folder or a failed step ends the loop quietly
  // instead of throwing.
  for (fs::directory_iterator it(GetDataFolder(), ignored), end; !ignored && it != end; it.increment(ignored))
    fs::remove_all(it->path(), ignored);
  for (auto root : {TRegistryRoot::rrLocalMachine, TRegistryRoot::rrCurrentUser})
    fs::remove(Registry().Store(root).FileName(), ignored);
  fs::remove(GetSettingsFileName(), ignored);
  fs::remove_all(fs::path(AutostartFileName("ZORVU")).parent_path(), ignored);
  // Recreates the folder two levels above the autostart file, so the user's config folder exists
  // while the autostart entry's own folder stays gone.
  fs::create_directories(fs::path(AutostartFileName("ZORVU")).parent_path().parent_path(), ignored);
  return true;
}

TGuiRuntime::TGuiRuntime() {
  // The instance locks in the run's own folder, as in the program's first runtime: a fresh
  // runtime would look in /run/zorvu, where another copy of the suite (or a service on the
  // machine) holds them.
  SetNamedMutexFolders({TestFolder() + "/run"});
  // Devices and channels poll for real; no server starts (the window needs none).
  RegisterDriverKinds();
  RegisterChannelKinds();
  FConfig = std::make_unique<TConfiguration>();
  SetConfiguration(FConfig.get());
  RegisterStartSteps();
  gui::UiServices() = {Prompts, Files, Shell, Dialogs};
  // No test reaches the update server: the silent check of the window's start-up stays off.
  AppSettings().UpdateUrl.Set("");
  UpdateCheck().SetEndpoint("");
}

TGuiRuntime::~TGuiRuntime() {
  // Clears the services and the published configuration before freeing it, so nothing global
  // points at a destroyed configuration.
  gui::UiServices() = {};
  SetConfiguration(nullptr);
  FConfig.reset();
}

void TGuiRuntime::Load(const std::string& AXml, const std::string& APath) { FConfig->LoadConfigData(AXml, APath); }

TConfigFixture& TConfigFixture::DeviceGroup(const std::string& AName, const std::string& AParent) {
  FGroups += fmt::format("<group name=\"{}\"{}/>", AName, AParent.empty() ? "" : " parent=\"" + AParent + "\"");
  return *this;
}

TConfigFixture& TConfigFixture::Device(const std::string& AName, const std::string& ADescription,
                                       const std::string& AGroup) {
  FDevices.push_back({AName, ADescription, AGroup, {}, {}});
  return *this;
}

TConfigFixture& TConfigFixture::TagGroup(const std::string& AName, const std::string& AParent) {
  // Must follow a Device call; the group goes to the device added last.
  FDevices.back().Groups +=
      fmt::format("<group name=\"{}\"{}/>", AName, AParent.empty() ? "" : " parent=\"" + AParent + "\"");
  return *this;
}

TConfigFixture& TConfigFixture::Tags(int ACount, const std::string& AGroup) {
  TDev& device = FDevices.back();
  const int first = static_cast<int>(device.Tags.size());
  // Names carry the group as a prefix: Tags(2, "G") on a new device gives GT1 and GT2 in group G.
  for (int i = 1; i <= ACount; ++i)
    device.Tags += fmt::format("<tag name=\"{}T{}\" type=\"3\"{} access=\"0\"/>", AGroup, first + i,
                               AGroup.empty() ? "" : " group=\"" + AGroup + "\"");
  return *this;
}

TConfigFixture& TConfigFixture::Channel(const std::string& AXml) {
  FChannels += AXml;
  return *this;
}

std::string TConfigFixture::Xml() const {
  std::string devices;
  for (const TDev& d : FDevices)
    devices += fmt::format("<device type=\"simulation\" name=\"{}\" description=\"{}\"{}><groups>{}</groups><tags>{}</tags></device>",
                           d.Name, d.Description, d.Group.empty() ? "" : " owner=\"" + d.Group + "\"", d.Groups,
                           d.Tags);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>{}</channels><mqttbrokers/><opcdaservers/>"
      "<opcuaservers/><groups>{}</groups><devices>{}</devices></root>",
      FChannels, FGroups, devices);
}

}  // namespace zorvu::guitest
