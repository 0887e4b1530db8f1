#pragma once
// A plant configuration with MQTT brokers, loaded from the test's XML and stepped by hand as
// the device-processing thread would (devices, publishing, brokers' loop), against a real
// mosquitto. The clock is manual: periods pass when the test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/WriteTaskUnit.h"
#include "servers/ServerParts.h"
#include "servers/mqtt/MQTTBroker.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu::testing {

class TMqttRig {
 public:
  TMqttRig() {
    RegisterEquipmentDevices();
    RegisterMQTTServer();
    Log = std::make_shared<test::TLogLines>();
    Logs().SetPipeConsumerFactory([log = Log] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  ~TMqttRig() {
    if (FStarted) {
      if (TMQTTBrokersList* brokers = CurrentMQTTBrokers()) brokers->Stop();
      Config->DevicesList().Stop();
    }
    SetConfiguration(nullptr);
    Config.reset();
    DoneLogs();
  }

  // Loads the configuration: the devices' XML and the brokers' XML inside the root.
  bool Load(const std::string& ABrokers, const std::string& ADevices) {
    const std::string path = Folder.Path() + "/plant.cfx";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><groups/><mqttbrokers>" << ABrokers
                        << "</mqttbrokers><devices>" << ADevices << "</devices></root>";
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    return Config->Loaded();
  }

  // The start of polling as the start sequence runs it: global tags, topics, devices, brokers.
  void StartPolling() {
    Config->DevicesList().UpdateGlobalTagsList();
    Config->PrepareMQTTTopics();
    Config->DevicesList().Start(false);
    CurrentMQTTBrokers()->Start();
    FStarted = true;
  }

  // One pass of the device-processing thread.
  void Step() {
    TDevicesList& devices = Config->DevicesList();
    for (int i = 0; i < devices.Count(); ++i) devices[i]->ProcessQueue();
    Config->MQTTPublish();
    CurrentMQTTBrokers()->Loop();
  }

  // Steps until the condition holds (the library's thread works meanwhile); false after the limit.
  template <class Pred>
  bool StepUntil(Pred APred, std::chrono::seconds ALimit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    while (!APred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // One client write of one tag; the device's steps until it is answered.
  HRESULT Write(TDevice& ADevice, TTag* ATag, const Value& AValue) {
    TWriteRequest request;
    {
      TWriteLockGuard lock;
      ATag->SetWriteValue(AValue);
      if (request.AddItem(ADevice, ATag, 0) != S_OK) return E_FAIL;
    }
    EXPECT_TRUE(StepUntil([&] { return request.Task(0)->Ready(); }));
    std::vector<HRESULT> results(1, S_FALSE);
    request.CollectResults(results);
    return results[0];
  }

  TMQTTBroker* Broker(int AIndex = 0) const { return dynamic_cast<TMQTTBroker*>(CurrentMQTTBrokers()->GetItem(AIndex)); }
  TTag* Tag(const std::string& AFullName) const {
    for (int i = 0; i < Config->DevicesList().Count(); ++i)
      if (TTag* tag = Config->DevicesList()[i]->Tags().FindTagByFullName(AFullName)) return tag;
    return nullptr;
  }

  bool LogHas(const std::string& AText) const {
    for (const std::string& line : Log->Lines())
      if (line.find(AText) != std::string::npos) return true;
    return false;
  }
  int LogCount(const std::string& AText) const {
    int count = 0;
    for (const std::string& line : Log->Lines())
      if (line.find(AText) != std::string::npos) ++count;
    return count;
  }

  TRuntimeScope Scope;
  // Far past any reconnect period, so the first connect is due at once.
  std::shared_ptr<TManualClock> Clock = InstallManualClock(10'000'000);
  TTempFolder Folder;
  std::shared_ptr<test::TLogLines> Log;
  std::unique_ptr<TConfiguration> Config;

 private:
  bool FStarted = false;
};

// A "broker" element for a mosquitto on loopback.
inline std::string BrokerXml(const std::string& AName, uint16_t APort, const std::string& AExtra = {}) {
  return "<broker name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" reconect_period=\"60000\" " + AExtra + "/>";
}

}  // namespace zorvu::testing
