#pragma once
// Fixtures of the tag tests: a fresh runtime with a manual clock, hooks that record what
// the tags hand to the servers, and a log consumer that keeps the application's lines.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "model/TagSubscribers.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcua/OpcUaTagUpdates.h"

namespace zorvu::test {

// One list of events shared by the three recording hooks, so tests see their order.
struct TEventJournal {
  std::mutex Lock;
  std::vector<std::string> Events;
  void Add(const std::string& AEvent) {
    std::lock_guard<std::mutex> lock(Lock);
    Events.push_back(AEvent);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Lock);
    return std::exchange(Events, {});
  }
};

struct TRecordingOpcDa {
  std::atomic<int> Clients{1};
  static std::string QualityToText(uint16_t AQuality) { return "q" + std::to_string(AQuality); }
};

struct TFakeBroker {
  TGUID Guid;
  std::string Name;
  uint32_t PublishPeriod = 0;
  bool Connected = true;
  TMqttBrokerTopics Topics;
};

class TRecordingMqtt : public ITagMqttBrokers {
 public:
  explicit TRecordingMqtt(TEventJournal& AJournal) : FJournal(AJournal) {}
  std::vector<TFakeBroker> Brokers;

  std::optional<uint32_t> GetPublishPeriod(int AIndex) const override {
    if (AIndex < 0 || AIndex >= static_cast<int>(Brokers.size())) return std::nullopt;
    return Brokers[AIndex].PublishPeriod;
  }
  bool Publish(int AIndex, TTag& ATag) override {
    if (AIndex < 0 || AIndex >= static_cast<int>(Brokers.size()) || !Brokers[AIndex].Connected) return false;
    FJournal.Add("mqtt " + ATag.Name() + " " + VarToStr(ATag.GetValue()));
    return true;
  }
  std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID& AGuid) const override {
    for (const auto& broker : Brokers)
      if (broker.Guid == AGuid) return broker.Topics;
    return std::nullopt;
  }
  std::optional<TGUID> GetGuidByName(const std::string& AName) const override {
    for (const auto& broker : Brokers)
      if (broker.Name == AName) return broker.Guid;
    return std::nullopt;
  }

 private:
  TEventJournal& FJournal;
};

class TRecordingOpcUa : public IOpcUaServerHooks {
 public:
  explicit TRecordingOpcUa(TEventJournal& AJournal) : FJournal(AJournal) {}
  int Sessions = 1;
  std::vector<TOpcUaTagValue> Records;
  int GetSessionCount() const override { return Sessions; }
  void UpdateTagValue(const TOpcUaTagValue& AValue) override {
    FJournal.Add("opcua " + std::to_string(AValue.Handle));
    std::lock_guard<std::mutex> lock(FLock);
    Records.push_back(AValue);
  }
  void Start() override {}
  void Stop() override {}

 private:
  TEventJournal& FJournal;
  std::mutex FLock;
};

// Keeps the text of every record the application logs (not the channel tests' TLogCapture,
// which keeps the records and their sources).
class TLogLines : public ILogsConsumer {
 public:
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& ARecord) override {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(ARecord->GetLogString());
  }
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  // Whether a line so far holds AText.
  bool Has(const std::string& AText) {
    std::lock_guard<std::mutex> lock(FLock);
    for (const std::string& line : FLines)
      if (line.find(AText) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// A device as the tags see it.
class TFakeOwner : public ITagOwner {
 public:
  explicit TFakeOwner(std::string AName, bool ADevice = true) : FName(std::move(AName)), FDevice(ADevice) {}
  std::string GetOwnerFullName() const override { return FName; }
  bool IsDevice() const override { return FDevice; }

 private:
  std::string FName;
  bool FDevice;
};

// A fresh runtime with a manual clock, the recording hooks and the log capture installed.
// The tag-change subscribers are the servers' own, in the composition root's order (OPC DA,
// MQTT, OPC UA), over the recording hooks.
class TTagFixture {
 public:
  TTagFixture() {
    Clock = InstallManualClock();
    Mqtt = std::make_shared<TRecordingMqtt>(Journal);
    OpcUa = std::make_shared<TRecordingOpcUa>(Journal);
    OpcDa = std::make_shared<TRecordingOpcDa>();
    TagChangeSubscribers().Add(OPCDA_SUBSCRIBER,
                               std::make_shared<TOpcDaTagUpdates>([da = OpcDa] { return da->Clients.load(); }));
    TagEnvironment().SetQualityText(&TRecordingOpcDa::QualityToText);
    SetTagMqttBrokers(Mqtt);
    TagChangeSubscribers().Add("MQTT", std::make_shared<TMQTTTagPublisher>());
    TagChangeSubscribers().Add(OPCUA_SUBSCRIBER, std::make_shared<TOpcUaTagUpdates>(OpcUa));
    Log = std::make_shared<TLogLines>();
    Logs().SetPipeConsumerFactory([log = Log] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  ~TTagFixture() { DoneLogs(); }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock;
  TEventJournal Journal;
  std::shared_ptr<TRecordingMqtt> Mqtt;
  std::shared_ptr<TRecordingOpcUa> OpcUa;
  std::shared_ptr<TRecordingOpcDa> OpcDa;
  std::shared_ptr<TLogLines> Log;
};

}  // namespace zorvu::test
