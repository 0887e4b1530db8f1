#pragma once
// A client's write to a channel pseudo-device, as the servers queue it, for the tests of
// the pseudo-devices.
#include <gtest/gtest.h>

#include <string>

#include "channels/ChannelDevices.h"
#include "model/DeviceRequestLock.h"

namespace zorvu::test {

inline TTag* TagOf(TDevice& device, const std::string& name) {
  for (int i = 0; i < device.Tags().Count(); ++i)
    if (device.Tags().GetItem(i)->Name() == name) return device.Tags().GetItem(i);
  return nullptr;
}

// Writes one tag; the result once the device has answered (two passes: apply, then ready).
inline HRESULT WriteTag(TDevice& device, const std::string& name, const Value& value) {
  TTag* tag = TagOf(device, name);
  EXPECT_NE(tag, nullptr) << name;
  if (!tag) return E_FAIL;
  tag->SetWriteValue(value);
  TDeviceWriteTaskPtr task = device.CreateWriteTask();
  task->AddTag(tag, 0);
  {
    TWriteLockGuard lock;
    device.AddWriteTask(task);
  }
  for (int pass = 0; pass < 2 && !task->Ready(); ++pass) EXPECT_FALSE(device.ProcessQueue());
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(device.WriteTasksCount(), 0);
  return task->GetWriteTask(0).Error;
}

}  // namespace zorvu::test
