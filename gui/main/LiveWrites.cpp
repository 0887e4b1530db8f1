/*
 * Finds running devices and tags again by full name and hands them write values. Each hand-over
 * holds TWriteLockGuard, so a value and its hand-over are set in one hold. A caller first gets the
 * pair from FindLiveTag, checks it is not null, then passes it to WriteLiveTag. SetLiveWriteValues
 * and RequestLivePoll only set values and leave their pickup to the device.
 */
#include "gui/main/LiveWrites.h"

#include <fmt/printf.h>

#include <stdexcept>

#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"
#include "model/WriteTaskUnit.h"

namespace zorvu::gui {

TLiveTag FindLiveTag(const std::string& ADeviceFullName, const std::string& ATagFullName) {
  TConfiguration* config = GetConfiguration();
  // With no configuration, or when polling is not running, the result is an empty pair, and
  // callers must not write through it.
  if (!config || !AppState().Running()) return {};
  TDevicesList& devices = config->DevicesList();
  const int index = devices.FindDeviceByFullName(ADeviceFullName);
  TDevice* device = index < 0 ? nullptr : devices.GetDevice(index);
  if (!device) return {};
  TTag* tag = device->Tags().FindTagByFullName(ATagFullName);
  // System tags are searched only when no plain tag matches, so a plain tag wins a name both
  // share.
  if (!tag) tag = device->SystemTags().FindTagByFullName(ATagFullName);
  if (!tag) return {};
  return {device, tag};
}

void WriteLiveTag(TDevice& ADevice, TTag& ATag, const Value& AValue, const std::function<void()>& AAfterSet) {
  TWriteLockGuard lock;
  ATag.SetWriteValue(AValue);
  // AAfterSet runs while the lock is still held and before any write task exists.
  if (AAfterSet) AAfterSet();
  // A system tag gets no write task; the write value set above is all it needs.
  if (dynamic_cast<TSystemTag*>(&ATag)) return;
  TWriteRequest request;
  // With a result other than S_OK the call raises after the value was already set, so a retry is
  // not needed to keep it.
  if (request.AddItem(ADevice, &ATag, 0) != S_OK)
    throw std::runtime_error(fmt::sprintf(WRITE_LIMIT_MESSAGE, ADevice.FullName()));
}

void SetLiveWriteValues(std::initializer_list<std::pair<TTag*, Value>> AValues) {
  TWriteLockGuard lock;
  // Null tags in the list are skipped; the rest are set in list order.
  for (const auto& [tag, value] : AValues)
    if (tag) tag->SetWriteValue(value);
}

void RequestLivePoll(TDevice& ADevice) {
  TWriteLockGuard lock;
  ADevice.SetPoll(true);
}

}  // namespace zorvu::gui
