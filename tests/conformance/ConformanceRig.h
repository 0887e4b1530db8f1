#pragma once
// The polling engine in the test process, as the program runs it: every device kind,
// channel kind and the Modbus pool registered, the configuration loaded from its XML file,
// the start sequence run. The suite reaches devices only as a client would: tags by name,
// their values and qualities, client writes, the log.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
#include "tests/support/Eventually.h"
#include "tests/support/JumpingClock.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::conformance {

// What the program's composition root registers, less the servers: the suite serves no client.
inline void RegisterEverything() {
  RegisterDriverKinds();
  RegisterChannelKinds();
  RegisterConfigurationStartup();
}

// An SPbus tag of group G polled every 100 ms.
inline std::string SpbusTagXml(const std::string& AName, int AType, int AChannel, int AParam, int AIndex) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" channel=\"" +
         std::to_string(AChannel) + "\" param=\"" + std::to_string(AParam) + "\" pindex=\"" + std::to_string(AIndex) +
         "\" period=\"100\" rperiod=\"100\"/>";
}

class TEngine {
 public:
  // ARegister: a test kind's own registration, run after the program's.
  TEngine(const std::string& AConfigXml, const std::function<void()>& ARegister) {
    RegisterEverything();
    if (ARegister) ARegister();
    FPath = FFolder / "plant.cfx";
    std::ofstream(FPath) << AConfigXml;
    StartupHooks().LoadConfiguration(FPath);
  }
  ~TEngine() {
    Stop();
    StartupHooks().ReleaseConfiguration();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // Not manual by default: the start an OPC DA client's connection makes.
  void Start(bool AManual = false) {
    TCritSection lock(&AppState().StartStopCrSect());
    AppState().StartSequence(AManual);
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

  void JumpClock(uint64_t AMs) { FClock.Jump(AMs); }

  TDevice* Device(const std::string& AName) const {
    TDevicesList& list = GetConfiguration()->DevicesList();
    const int index = list.FindDeviceByFullName(AName);
    return index < 0 ? nullptr : list.GetDevice(index);
  }
  static TTag* FindIn(const TTagsList& AList, const std::string& AName) {
    for (int i = 0; i < AList.Count(); ++i)
      if (AList.GetItem(i)->Name() == AName) return AList.GetItem(i);
    return nullptr;
  }
  // A tag of the device, its own or else a system tag (the system information device has
  // only those).
  TTag* Tag(const std::string& ADevice, const std::string& AName) const {
    TDevice* device = Device(ADevice);
    if (!device) return nullptr;
    TTag* tag = FindIn(device->Tags(), AName);
    return tag ? tag : FindIn(device->SystemTags(), AName);
  }
  TTag* SystemTag(const std::string& ADevice, const std::string& AName) const {
    TDevice* device = Device(ADevice);
    return device ? FindIn(device->SystemTags(), AName) : nullptr;
  }

  // A client's write of one tag, as the servers hand it over; the task to wait on.
  TDeviceWriteTaskPtr Write(const std::string& ADevice, const std::string& ATag, const Value& AValue) {
    TDevice* device = Device(ADevice);
    TTag* tag = FindIn(device->Tags(), ATag);
    auto task = device->CreateWriteTask();
    TWriteLockGuard lock;
    device->AddWriteTask(task);
    tag->SetWriteValue(AValue);
    task->AddTag(tag, 0);
    return task;
  }

 private:
  TRuntimeScope FRuntime;
  test::TJumpingClock FClock;  // stops after the engine, before the runtime goes
  testing::TTempFolder FFolder;
  std::string FPath;
  bool FStarted = false;
};

using test::Eventually;

}  // namespace zorvu::conformance
