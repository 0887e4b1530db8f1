/*
 * Implements TDevicesList on a TObjectList whose ownership flag decides whether removing or
 * clearing frees the devices. Counts and lookups walk the devices in list order. The group and
 * kind queries fill non-owning lists that only point into this one. Start and Stop wrap the
 * per-device calls in the runtime's hooks, and the channel, name and global-tag refreshes go out
 * to each device in turn.
 */
#include "model/DevicesList.h"

#include <fmt/format.h>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/DevicesUnit.h"
#include "model/Quality.h"
#include "model/TagsList.h"

namespace zorvu {

TDevicesListHooks& DevicesListHooks() { return Runtime().Service<TDevicesListHooks>(); }

TDevicesList::TDevicesList(bool AOwnsObjects) : FDevices(AOwnsObjects) {}

// Clears explicitly, so an owning list releases its devices here while the list object is still
// whole.
TDevicesList::~TDevicesList() { FDevices.Clear(); }

int TDevicesList::Add(std::unique_ptr<TDevice> ADevice) { return FDevices.Add(std::move(ADevice)); }
void TDevicesList::Delete(int AIndex) { FDevices.Delete(AIndex); }
void TDevicesList::Remove(TDevice* ADevice) { FDevices.Remove(ADevice); }
void TDevicesList::Clear() { FDevices.Clear(); }

// Sums each device's own, system and block tags (TDevice::AllTagsCount), so history tags are left
// out. Hidden devices count too.
int TDevicesList::AllTAgsCount() const {
  int count = 0;
  for (TDevice* device : FDevices) count += device->AllTagsCount();
  return count;
}

// Only devices not marked hidden count, unlike the tag totals.
int TDevicesList::DevicesCount() const {
  int count = 0;
  for (TDevice* device : FDevices)
    if (!device->Hidden()) ++count;
  return count;
}

// Per device, every system tag counts, and an own tag counts only when the configuration knows its
// broker GUID.
int TDevicesList::MQTTTagsCount() const {
  int count = 0;
  for (TDevice* device : FDevices) count += device->MQTTTagsCount();
  return count;
}

int TDevicesList::OPCDATagsCount() const {
  int count = 0;
  for (TDevice* device : FDevices) count += device->OPCDATagsCount();
  return count;
}

// Linear scan in list order; the first device whose full name matches wins.
int TDevicesList::FindDeviceByFullName(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (FDevices.Get(i)->FullName() == AName) return i;
  return -1;
}

// Compares pointers, so only the very object matches. A null tag, or a tag held by no device's own
// list, gives null.
TDevice* TDevicesList::GetDeviceByTag(const TTag* ATag) const {
  if (!ATag) return nullptr;
  for (TDevice* device : FDevices) {
    const TTagsList& tags = device->Tags();
    for (int i = 0; i < tags.Count(); ++i)
      if (tags.GetItem(i) == ATag) return device;
  }
  return nullptr;
}

// The returned list does not own its devices. Its pointers stay valid only while this list keeps
// them.
std::unique_ptr<TDevicesList> TDevicesList::GetDevicesByDeviceType(TDeviceType AType) const {
  auto list = std::make_unique<TDevicesList>(false);
  for (TDevice* device : FDevices)
    if (device->DeviceType() == AType) list->Add(device);
  return list;
}

// Collects the devices of a named group and all its descendants. A name that matches no group
// takes the tree's children of no parent instead. An empty name also brings in the ungrouped
// devices first.
void TDevicesList::GetDevicesByGroupName(const std::string& AName, TDevicesList& ATarget) const {
  // Cleared first, so repeated calls do not pile up devices.
  ATarget.Clear();
  IDeviceConfiguration* config = DeviceConfiguration();
  TGroupList* tree = config ? config->DeviceGroups() : nullptr;
  std::vector<TGroup*> groups;
  if (tree) {
    const int index = tree->FindGroupByFullName(AName);
    if (index >= 0) {
      TGroup* group = tree->GetItem(index);
      groups.push_back(group);
      tree->GetGroupChilds(group, groups);
    } else {
      tree->GetGroupChilds(nullptr, groups);
    }
  }
  // With no configuration, no group tree, or no groups at all, every unhidden device is taken,
  // grouped or not.
  if (groups.empty()) {
    for (TDevice* device : FDevices)
      if (!device->Hidden()) ATarget.Add(device);
    return;
  }
  // An empty name stands for the top. Ungrouped unhidden devices come first, ahead of any grouped
  // ones.
  if (AName.empty())
    for (TDevice* device : FDevices)
      if (!device->Owner() && !device->Hidden()) ATarget.Add(device);
  // Devices follow the order of the collected groups, then list order within each group. Devices
  // are matched by their owner's full name here, and Hidden is not checked on this path.
  for (TGroup* group : groups) {
    const std::string name = group->FullName();
    for (TDevice* device : FDevices)
      if (device->Owner() && device->Owner()->FullName() == name) ATarget.Add(device);
  }
}

std::string TDevicesList::GetFreeName(const TDeviceGroup* AOwner) const {
  const std::string prefix = AOwner ? AOwner->FullName() + "." : std::string();
  for (int n = 1;; ++n) {
    std::string candidate = fmt::format("Устройство №{}", n);
    if (FindDeviceByFullName(prefix + candidate) < 0) return candidate;
  }
}

// When a configuration exists, it rebinds every device of the configuration's list, not only this
// list's. Without a configuration, or when it has no list, it rebinds this list's devices.
void TDevicesList::AssignChannels() {
  IDeviceConfiguration* config = DeviceConfiguration();
  TDevicesList* devices = config ? config->Devices() : this;
  if (!devices) devices = this;
  for (TDevice* device : devices->FDevices) device->AssignChannels();
}

// The before-hook runs once before any device starts. A device whose Start throws a std::exception
// is marked failed and logged, and the loop goes on with the next device.
void TDevicesList::Start(bool AManual) {
  if (auto& before = DevicesListHooks().BeforeStart) before();
  for (TDevice* device : FDevices) {
    // Cleared first, so a device that starts now loses an earlier run's failure mark.
    device->SetStartFailed(false);
    try {
      device->Start(AManual);
    } catch (const std::exception& e) {
      // One device's fault must not keep the others from polling.
      device->SetStartFailed(true);
      AddLog(fmt::format("Устройство \"{}\" не запущено и не опрашивается: {}", device->FullName(), e.what()));
      // Every own tag of the failed device gets the configuration-error quality, and
      // UpdateOnChange is run for it.
      for (int i = 0; i < device->Tags().Count(); ++i) {
        TTag* tag = device->Tags().GetItem(i);
        tag->SetQuality(QualityConfigError);
        tag->UpdateOnChange();
      }
      // Connected is forced to false when the device has that system tag.
      if (TSystemTag* connected = device->ConnectedTag()) {
        connected->SetValue(Value(false));
        connected->UpdateOnChange();
      }
    }
  }
}

// Devices stop in list order, and the after-hook runs only once all of them have returned.
void TDevicesList::Stop() {
  for (TDevice* device : FDevices) device->Stop();
  if (auto& after = DevicesListHooks().AfterStop) after();
}

// The shared global list is cleared once here, not by each device. That lets each device append
// after the one before it, so the result follows device order.
void TDevicesList::UpdateGlobalTagsList() {
  IDeviceConfiguration* config = DeviceConfiguration();
  if (TTagsList* global = config ? config->GlobalTags() : nullptr) global->Clear();
  for (TDevice* device : FDevices) device->UpdateGlobalTagsList();
}

void TDevicesList::UpdateTagsNames() {
  for (TDevice* device : FDevices) device->UpdateTagsNames();
}

void TDevicesList::UpdateMQTTTopicNames() {
  for (TDevice* device : FDevices) device->UpdateMQTTTopicNames();
}

}  // namespace zorvu
