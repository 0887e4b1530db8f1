#pragma once
// The hooks through which the tag model and the device machinery reach the servers
// (OPC DA, MQTT, OPC UA) and the OPC client connections. The model links no server
// code: each server registers its implementation in the runtime when it exists, and
// until then the null implementations answer "no clients, nothing to do".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "foundation/Guid.h"

namespace zorvu {

class TTag;

// What the OPC UA library receives for one tag: the tag's handle, its value in the
// exact form of the tag's type (none when the value is left out) and the status.
struct TOpcUaTagValue {
  using TData = std::variant<std::monostate, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                             int64_t, uint64_t, float, double, bool, std::u16string>;
  static constexpr uint32_t StatusGood = 0;
  static constexpr uint32_t StatusUncertain = 0x40000000;
  static constexpr uint32_t StatusBad = 0x80000000;

  uint64_t Handle = 0;
  TData Data;  // monostate = no value
  uint32_t Status = StatusGood;

  bool HasValue() const { return !std::holds_alternative<std::monostate>(Data); }
};

// The OPC DA server as the tags see it.
class IOpcDaSink {
 public:
  virtual ~IOpcDaSink() = default;
  // Connected OPC DA clients now; a tag calls its data-change callback only above 0.
  virtual int GetClientCount() const = 0;
  // The OPC quality word as text ("Good ", "Bad comm failure " ...).
  virtual std::string QualityToText(uint16_t AQuality) const = 0;
};

// The topic parts a broker lends a tag whose auto-configuration is on.
struct TMqttBrokerTopics {
  std::string TopicPrefix;
  std::string PublishSuffix;
  std::string SubscribeSuffix;
};

// The configuration's MQTT brokers as the tags and the device-processing thread see them.
class IMqttPublisher {
 public:
  virtual ~IMqttPublisher() = default;
  // Publish period (ms) of the broker at ABrokerIndex; none when there is no such broker.
  virtual std::optional<uint32_t> GetPublishPeriod(int ABrokerIndex) const = 0;
  // Publishes the tag's value through the broker at ABrokerIndex; true when it went out
  // (false when the broker is missing or not connected, or the library failed).
  virtual bool Publish(int ABrokerIndex, TTag& ATag) = 0;
  // The topic parts of the broker with that identity; none when no broker has it.
  virtual std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID& AGuid) const = 0;
  // The identity of the broker of that name; none when no broker has it.
  virtual std::optional<TGUID> GetGuidByName(const std::string& AName) const = 0;
  // The device-processing thread: start at its start, one step per pass, stop at its end.
  virtual void Start() = 0;
  virtual void Loop() = 0;
  virtual void Stop() = 0;
};

// The OPC UA server (the library's side) as the tags and the start sequence see it.
class IOpcUaServerHooks {
 public:
  virtual ~IOpcUaServerHooks() = default;
  // Active OPC UA sessions now; a tag sends its value only above 0.
  virtual int GetSessionCount() const = 0;
  virtual void UpdateTagValue(const TOpcUaTagValue& AValue) = 0;
  // The start sequence's last step and the stop sequence's last step.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The connections to other OPC servers, started and stopped with the device-processing thread.
class IOpcClients {
 public:
  virtual ~IOpcClients() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class TNullOpcDaSink : public IOpcDaSink {
 public:
  int GetClientCount() const override { return 0; }
  std::string QualityToText(uint16_t AQuality) const override;
};

class TNullMqttPublisher : public IMqttPublisher {
 public:
  std::optional<uint32_t> GetPublishPeriod(int) const override { return std::nullopt; }
  bool Publish(int, TTag&) override { return false; }
  std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID&) const override { return std::nullopt; }
  std::optional<TGUID> GetGuidByName(const std::string&) const override { return std::nullopt; }
  void Start() override {}
  void Loop() override {}
  void Stop() override {}
};

class TNullOpcUaServerHooks : public IOpcUaServerHooks {
 public:
  int GetSessionCount() const override { return 0; }
  void UpdateTagValue(const TOpcUaTagValue&) override {}
  void Start() override {}
  void Stop() override {}
};

class TNullOpcClients : public IOpcClients {
 public:
  void Start() override {}
  void Stop() override {}
};

// Runtime service holding the current hooks; the null ones until a server installs its own.
// Readers get a shared reference, so a hook replaced while a tag is calling it stays alive
// for that call.
class TServerHooks {
 public:
  TServerHooks();

  std::shared_ptr<IOpcDaSink> OpcDa() const;
  std::shared_ptr<IMqttPublisher> Mqtt() const;
  std::shared_ptr<IOpcUaServerHooks> OpcUa() const;
  std::shared_ptr<IOpcClients> OpcClients() const;

  // A null argument puts the null implementation back.
  void SetOpcDa(std::shared_ptr<IOpcDaSink> AHook);
  void SetMqtt(std::shared_ptr<IMqttPublisher> AHook);
  void SetOpcUa(std::shared_ptr<IOpcUaServerHooks> AHook);
  void SetOpcClients(std::shared_ptr<IOpcClients> AHook);

 private:
  std::shared_ptr<IOpcDaSink> FOpcDa;
  std::shared_ptr<IMqttPublisher> FMqtt;
  std::shared_ptr<IOpcUaServerHooks> FOpcUa;
  std::shared_ptr<IOpcClients> FOpcClients;
};

TServerHooks& ServerHooks();

// The system's global names, as thin wrappers over the hooks.
int GetOpcDaClientCount();
int GetOPCUASessionCount();
std::string OpcQualityToText(uint16_t AQuality);

}  // namespace zorvu
