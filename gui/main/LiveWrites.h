#pragma once
// The window's writes into running devices, on the same thread-safe roads as the clients'
// writes: values are set and handed over under the device-request lock, a plain tag reaches
// its device as a write task (the device thread takes it at a point where nothing is in
// flight), a system tag is taken by the device's system-tag step.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/Value.h"

namespace zorvu {
class TDevice;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

// The device and tag looked up again by full name in the live configuration; both null when
// either is gone or polling does not run.
struct TLiveTag {
  TDevice* Device = nullptr;
  TTag* Tag = nullptr;
};
TLiveTag FindLiveTag(const std::string& ADeviceFullName, const std::string& ATagFullName);

// Sets the tag's write value, runs AAfterSet, and hands the tag to its device. Raises (the tag
// keeps the write value set) when the device takes no more write tasks.
void WriteLiveTag(TDevice& ADevice, TTag& ATag, const Value& AValue, const std::function<void()>& AAfterSet = {});
// Sets several write values under one hold of the lock, in the order given.
void SetLiveWriteValues(std::initializer_list<std::pair<TTag*, Value>> AValues);
// The extra poll: the device's poll tag gets the write value true.
void RequestLivePoll(TDevice& ADevice);

}  // namespace zorvu::gui
