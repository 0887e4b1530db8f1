#pragma once
// TMQTTBroker: one configured connection to an MQTT broker on libmosquitto. It connects
// (and reconnects after a loss), subscribes the topics of its tags grouped by QoS,
// publishes tag values when the tag model asks, and turns received messages into device
// write tasks (or values of MQTT-device tags).
//
// Everything but the library callbacks runs on the device-processing thread (Start, Loop,
// Publish, Stop). The callbacks run on the library's network thread: they only change the
// state, queue copies of received messages and log.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AuxilClasses.h"
#include "foundation/LogsClasses.h"
#include "model/WriteTaskUnit.h"
#include "servers/mqtt/MQTTSettings.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace zorvu {

class TTag;
class TMQTTMessage;

enum TMQTTBrokerState : uint8_t {
  mqttNoneState = 0,      // no connection; the next step connects (not forced)
  mqttDisconnected = 1,   // the library lost the connection; the step reconnects
  mqttConnecting = 2,     // connect started, waiting for the connect callback (a reconnect period at most)
  mqttConnected = 3,      // connected and subscribed; the step processes received messages
  mqttDisconnecting = 4,  // DisconnectBroker ran; the step does nothing
  mqttReConnecting = 5,   // a fresh client exists; the step connects (forced)
  mqttSubscribe = 6,      // the connect callback came; the step subscribes
  mqttStart = 7,          // the old client is gone; the step waits, then makes a new one
};

// A broker's log record: source code MQTT.
class TMQTTLogRecord : public TLogRecord {
 public:
  TMQTTLogRecord(std::string ASourceName, std::string ALogString, TDateTime ALogTime)
      : TLogRecord(std::move(ASourceName), std::move(ALogString), ALogTime, lscMQTT) {}
};

// Time after the old client was destroyed before a new one connects, ms (more than this).
constexpr int64_t MQTT_RESTART_PAUSE = 9999;
// A message arriving this soon after the tag's own publication is its echo, ms.
constexpr int64_t MQTT_ECHO_TIME = 1000;
constexpr int MQTT_KEEP_ALIVE = 30;

class TMQTTBroker : public TMQTTBrokerSettings {
 public:
  TMQTTBroker();
  ~TMQTTBroker() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;

  // ---- the device-processing thread
  void Start() override;
  void Loop() override;
  void Stop() override;
  // Publishes the tag's value to its publish topic; true when the library took it.
  bool Publish(TTag& ATag) override;
  bool Connected() const override { return State() == mqttConnected; }
  TMQTTBrokerState State() const { return FState.load(std::memory_order_acquire); }
  // Received messages not yet processed.
  int ReceivedCount();
  // Write tasks made from received messages and not yet ready.
  int TasksCount() const { return static_cast<int>(FTasksList.size()); }

  // Writes a line on the broker's log source ("savemqtt": also to the application log).
  void WriteBrokerLog(const std::string& AText);
  void LogBrokerError(const std::string& AText, int ACode);

 private:
  bool CreateClient();
  void DestroyClient();
  bool SetupTLS();
  void ConnectBroker(bool AForced);
  void CheckConnectTimeout();
  void ReconnectBroker();
  void WaitRestart();
  void SubscribeTopics();
  void UnsubscribeTopics();
  void DisconnectBroker();
  void ProcessConnected();
  void ProcessReceivedMessages();
  void SetState(TMQTTBrokerState AState) { FState.store(AState, std::memory_order_release); }

  static void OnBrokerConnect(mosquitto* AHandle, void* AUser, int ACode, int AFlags, const mqtt5__property* AProps);
  static void OnBrokerDisconnect(mosquitto* AHandle, void* AUser, int ACode, const mqtt5__property* AProps);
  static void OnBrokerPublish(mosquitto* AHandle, void* AUser, int AMid, int ACode, const mqtt5__property* AProps);
  static void OnBrokerMessage(mosquitto* AHandle, void* AUser, const mosquitto_message* AMessage,
                              const mqtt5__property* AProps);
  static void OnBrokerLog(mosquitto* AHandle, void* AUser, int ALevel, const char* AText);

  mosquitto* FHandle = nullptr;
  std::atomic<TMQTTBrokerState> FState{mqttNoneState};
  int64_t FReconnectTime = 0;
  int64_t FForcedReconnectTime = 0;
  // Received messages, filled by the message callback.
  TCriticalSection FWriteSection;
  std::vector<std::unique_ptr<TMQTTMessage>> FWriteList;
  // The write tasks made from received messages, until they are ready.
  std::vector<TDeviceWriteTaskPtr> FTasksList;
  ILogsSourcePtr FBuffLogSource;
};

// Makes the configuration's brokers connections of this kind (and installs the tags' MQTT hook).
void RegisterMQTTBrokerConnections();

}  // namespace zorvu
