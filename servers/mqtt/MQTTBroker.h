#pragma once
// TMQTTBroker: one configured connection to an MQTT broker on libmosquitto. It connects
// (and reconnects after a loss), subscribes the topics of its tags grouped by QoS,
// publishes tag values when the tag model asks, and turns received messages into device
// write tasks (or values of MQTT-device tags).
//
// Start, Loop, Publish and Stop run on the device-processing thread. The callbacks run on the
// broker's own network thread (the library's loop step, and its reconnect after a loss, run
// there): they change the state and log, and a received message is turned into write tasks
// right there, so a write does not wait for the polling pass to come round. The stop is
// bounded: callbacks refuse work from its start, the thread sees the disconnection through
// (or gives it up after MQTT_STOP_WAIT) and is joined, never cancelled.
// What cannot be armed at once (the tag's previous write not done yet, the device at its
// task limit, a value of an MQTT-device tag) waits in order and is retried by the loop step;
// nothing is dropped for being early.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  mqttSubscribing = 8,    // subscriptions sent; the broker's acknowledgement of the last one connects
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
// Writes waiting to be armed, per broker; past this, new messages are refused with a line.
constexpr size_t MQTT_MAX_PENDING_WRITES = 10000;
// The network thread's loop step (how soon it sees a stop), ms.
constexpr int MQTT_LOOP_STEP = 100;
// The network thread's pause before it reconnects after a loss (the library's own default), ms.
constexpr int64_t MQTT_LIBRARY_RECONNECT_DELAY = 1000;
// How long a stop lets the disconnection go out before the thread drops the connection, ms.
constexpr int64_t MQTT_STOP_WAIT = 2000;
// Within it, how long the stop waits for the broker to acknowledge the unsubscription.
constexpr int64_t MQTT_UNSUBSCRIBE_WAIT = 1000;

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
  // Messages processed so far (armed, refused or set waiting).
  uint64_t MessagesTaken() const { return FMessagesTaken.load(std::memory_order_acquire); }
  // Writes of received messages waiting to be armed.
  int PendingCount();
  // Write tasks made from received messages and not yet ready.
  int TasksCount();

  // Writes a line on the broker's log source ("savemqtt": also to the application log).
  void WriteBrokerLog(const std::string& AText);
  void LogBrokerError(const std::string& AText, int ACode);

 private:
  bool CreateClient();
  void DestroyClient();
  // The network thread: the library's loop step and its reconnect after a loss, until the stop.
  void RunNetwork();
  // On the network thread, once the stop asks: the DISCONNECT, written before anything more is read.
  void SendDisconnect();
  // Waits (bounded) for the network thread to finish the disconnection, then joins it.
  void StopNetwork();
  // The pause before a reconnect; false when the stop came meanwhile.
  bool WaitReconnectDelay();
  bool SetupTLS();
  void ConnectBroker(bool AForced);
  void CheckConnectTimeout();
  void ReconnectBroker();
  void WaitRestart();
  void SubscribeTopics();
  // One subscription taken by the broker (or the sender done): the last one connects.
  void SubscribeAcknowledged();
  void UnsubscribeTopics();
  void DisconnectBroker();
  void ProcessConnected();
  // Takes the received messages and arms what it can; the waiting writes of MQTT-device
  // tags are applied only on the device-processing thread (AOnDeviceThread).
  void ProcessReceivedMessages(bool AOnDeviceThread);
  // One tag's share of a received message.
  struct TPendingWrite {
    std::shared_ptr<const TMQTTMessage> Message;
    TTag* Tag = nullptr;
    uint32_t Index = 0;        // the tag's place among the topic's subscribers
    bool LimitLogged = false;  // the device's task limit was logged for this write
  };
  // Done: armed, refused or nothing to write; Wait: keep it for a later round.
  enum class TArmResult { Done, Wait };
  TArmResult ArmWrite(TPendingWrite& AItem, bool AOnDeviceThread, TWriteRequest& ARequest);
  void ForgetReadyTasks();
  void SetState(TMQTTBrokerState AState) { FState.store(AState, std::memory_order_release); }

  static void OnBrokerConnect(mosquitto* AHandle, void* AUser, int ACode, int AFlags, const mqtt5__property* AProps);
  static void OnBrokerDisconnect(mosquitto* AHandle, void* AUser, int ACode, const mqtt5__property* AProps);
  static void OnBrokerPublish(mosquitto* AHandle, void* AUser, int AMid, int ACode, const mqtt5__property* AProps);
  static void OnBrokerMessage(mosquitto* AHandle, void* AUser, const mosquitto_message* AMessage,
                              const mqtt5__property* AProps);
  static void OnBrokerSubscribe(mosquitto* AHandle, void* AUser, int AMid, int AQosCount, const int* AGranted,
                                const mqtt5__property* AProps);
  static void OnBrokerUnsubscribe(mosquitto* AHandle, void* AUser, int AMid, const mqtt5__property* AProps);
  static void OnBrokerLog(mosquitto* AHandle, void* AUser, int ALevel, const char* AText);

  mosquitto* FHandle = nullptr;
  std::thread FNetworkThread;
  std::mutex FNetworkLock;
  std::condition_variable FNetworkWake;
  bool FConnectRequested = false;  // guarded by FNetworkLock: the loop starts once connect was asked
  bool FNetworkDone = false;       // guarded by FNetworkLock
  // Set by the stop before anything else: callbacks and the network thread check it first.
  std::atomic<bool> FStopping{false};
  // The stop's unsubscription, sent and not yet acknowledged.
  std::atomic<bool> FUnsubscribeAwaited{false};
  // Set by the stop once the unsubscription is queued: the network thread disconnects.
  std::atomic<bool> FDisconnectAsked{false};
  // Set when the stop's wait ran out: the thread leaves at its next step, disconnected or not.
  std::atomic<bool> FAbandon{false};
  std::atomic<TMQTTBrokerState> FState{mqttNoneState};
  // Subscriptions sent and not yet acknowledged (plus one while they are being sent).
  std::atomic<int> FSubscribesAwaited{0};
  int64_t FReconnectTime = 0;
  int64_t FForcedReconnectTime = 0;
  // Received messages, filled by the message callback.
  TCriticalSection FWriteSection;
  std::vector<std::unique_ptr<TMQTTMessage>> FWriteList;
  // Serialises the processing of received messages (network thread, device thread) and
  // guards the lists below. Taken before the global device-request lock.
  std::mutex FProcessLock;
  std::deque<TPendingWrite> FPending;
  // The write tasks made from received messages, until they are ready; per tag its last
  // one (a tag holds one write value: its next write waits until this one is done).
  std::vector<TDeviceWriteTaskPtr> FTasksList;
  std::map<TTag*, TDeviceWriteTaskPtr> FTagTasks;
  std::atomic<uint64_t> FMessagesTaken{0};
  ILogsSourcePtr FBuffLogSource;
};

// Makes the configuration's brokers connections of this kind (and installs the tags' MQTT hook).
void RegisterMQTTBrokerConnections();

}  // namespace zorvu
