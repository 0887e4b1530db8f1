#pragma once
// The whole polling engine in the test process, as the program starts it: device kinds, channel
// list and Modbus pool registered, the configuration loaded from a file, the start sequence run.
// Tags are read and written the way the servers do it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "channels/ChannelKinds.h"
#include "drivers/DriverKinds.h"
#include "foundation/Runtime.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/support/Eventually.h"

namespace zorvu::test {

class TModbusEngine {
 public:
  // AConfig: the configuration's XML text.
  explicit TModbusEngine(const std::string& AConfig) {
    RegisterDriverKinds();
    RegisterChannelKinds();
    RegisterConfigurationStartup();
    FPath = FFolder / "plant.cfx";
    std::ofstream(FPath) << AConfig;
    StartupHooks().LoadConfiguration(FPath);
  }
  ~TModbusEngine() {
    Stop();
    StartupHooks().ReleaseConfiguration();
  }

  TConfiguration& Config() const { return *GetConfiguration(); }
  const std::string& Path() const { return FPath; }
  const testing::TTempFolder& Folder() const { return FFolder; }

  void Start() {
    TCritSection lock(&AppState().StartStopCrSect());
    AppState().StartSequence(false);
    AppState().SetRunning(true);
    FStarted = true;
  }
  void Stop() {
    if (!FStarted) return;
    TCritSection lock(&AppState().StartStopCrSect());
    AppState().SetRunning(false);
    AppState().StopSequence();
    FStarted = false;
  }

  TDevice* Device(const std::string& AName) const {
    const int index = Config().DevicesList().FindDeviceByFullName(AName);
    return index < 0 ? nullptr : Config().DevicesList().GetDevice(index);
  }
  static TTag* FindIn(const TTagsList& AList, const std::string& AName) {
    for (int i = 0; i < AList.Count(); ++i)
      if (AList.GetItem(i)->Name() == AName) return AList.GetItem(i);
    return nullptr;
  }
  TTag* Tag(const std::string& ADevice, const std::string& AName) const {
    TDevice* device = Device(ADevice);
    return device ? FindIn(device->Tags(), AName) : nullptr;
  }

  // Hands a value to the device as a client write does; the task to wait on.
  TDeviceWriteTaskPtr Write(const std::string& ADevice, const std::vector<std::pair<std::string, Value>>& AItems) {
    TDevice* device = Device(ADevice);
    auto task = device->CreateWriteTask();
    TWriteLockGuard lock;
    device->AddWriteTask(task);
    int index = 0;
    for (const auto& [name, value] : AItems) {
      TTag* tag = FindIn(device->Tags(), name);
      tag->SetWriteValue(value);
      task->AddTag(tag, index++);
    }
    return task;
  }

 private:
  TRuntimeScope FRuntime;
  testing::TTempFolder FFolder;
  std::string FPath;
  bool FStarted = false;
};


}  // namespace zorvu::test
