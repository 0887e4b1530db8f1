#include "servers/mqtt/MQTTBroker.h"

#include <mosquitto.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "foundation/Clock.h"
#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTMessages.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu {

namespace {

// The library is initialised once, before the first client, and released at program end.
void EnsureMosquittoLibrary() {
  struct TLibrary {
    TLibrary() { mosquitto_lib_init(); }
    ~TLibrary() { mosquitto_lib_cleanup(); }
  };
  static TLibrary library;
}


// Loop errors after which the library's own loop gives up instead of reconnecting.
bool LoopErrorIsFatal(int ACode, int AErrno) {
  switch (ACode) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
      return true;
    default:
      return AErrno == EPROTO;
  }
}

// Topic texts as the library takes them (it does not change them).
std::vector<char*> MakeTopicArray(const TMQTTTopicList& ATopics) {
  std::vector<char*> array;
  array.reserve(static_cast<size_t>(ATopics.Count()));
  for (int i = 0; i < ATopics.Count(); ++i) array.push_back(const_cast<char*>(ATopics.GetItem(i)->Topic().c_str()));
  return array;
}

}  // namespace

TMQTTBroker::TMQTTBroker() = default;

TMQTTBroker::~TMQTTBroker() {
  // Stop is the owner's part; a broker freed while running still lets its thread go first.
  if (FHandle) DestroyClient();
}

std::unique_ptr<TUniqueObject> TMQTTBroker::CreateInstance() const { return std::make_unique<TMQTTBroker>(); }

// ---- start, stop, the loop step

void TMQTTBroker::Start() {
  if (FHandle) DestroyClient();
  if (!InUse()) return;
  FBuffLogSource = std::make_shared<TLogsSource>(Name());
  AddLogSource(FBuffLogSource);
  SetState(mqttNoneState);
  {
    auto guard = LockCritSection(FWriteSection);
    FWriteList.clear();
  }
  {
    std::lock_guard<std::mutex> lock(FProcessLock);
    FPending.clear();
    FTasksList.clear();
    FTagTasks.clear();
  }
  FReconnectTime = 0;
  FForcedReconnectTime = 0;
  CreateClient();
}

void TMQTTBroker::Stop() {
  DestroyClient();
  // The network thread is gone: write tasks still queued on devices are dropped unwritten.
  {
    std::lock_guard<std::mutex> lock(FProcessLock);
    for (const auto& task : FTasksList) task->Cancel();
    FTasksList.clear();
    FTagTasks.clear();
    FPending.clear();
  }
  if (FBuffLogSource) {
    RemoveLogSource(FBuffLogSource);
    FBuffLogSource.reset();
  }
}

void TMQTTBroker::Loop() {
  if (!InUse()) return;
  switch (State()) {
    case mqttNoneState:
      ConnectBroker(false);
      break;
    case mqttDisconnected:
      ReconnectBroker();
      break;
    case mqttConnected:
      ProcessConnected();
      break;
    case mqttReConnecting:
      ConnectBroker(true);
      break;
    case mqttSubscribe:
      SubscribeTopics();
      break;
    case mqttSubscribing:
      break;
    case mqttStart:
      WaitRestart();
      break;
    case mqttConnecting:
      CheckConnectTimeout();
      break;
    case mqttDisconnecting:
      break;
  }
}

// ---- the library client

bool TMQTTBroker::CreateClient() {
  EnsureMosquittoLibrary();
  // MQTT strings are UTF-8: the identifier, user and password go as they are.
  FHandle = mosquitto_new(ID().empty() ? nullptr : ID().c_str(), true, this);
  if (!FHandle) {
    LogBrokerError("Ошибка при создании клиента", MOSQ_ERR_NOMEM);
    return false;
  }
  // A broker whose TLS cannot be set up never connects in clear text (it would send the
  // password readable by anyone on the way).
  if (!SetupTLS()) {
    mosquitto_destroy(FHandle);
    FHandle = nullptr;
    return false;
  }
  if (!User().empty())
    if (int rc = mosquitto_username_pw_set(FHandle, User().c_str(), Password().c_str()); rc != MOSQ_ERR_SUCCESS)
      LogBrokerError("Ошибка при задании имени пользователя и пароля", rc);
  mosquitto_connect_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerConnect);
  mosquitto_publish_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerPublish);
  mosquitto_disconnect_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerDisconnect);
  mosquitto_message_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerMessage);
  mosquitto_subscribe_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerSubscribe);
  mosquitto_unsubscribe_v5_callback_set(FHandle, &TMQTTBroker::OnBrokerUnsubscribe);
  if (AppSettings().ExtendMqtt.load()) mosquitto_log_callback_set(FHandle, &TMQTTBroker::OnBrokerLog);
  mosquitto_int_option(FHandle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_will_clear(FHandle);
  if (!WillName().empty() && !WillValue().empty()) {
    // The will is payload text: the single-byte code page, as the peers of this system read it.
    const std::string payload = Utf8ToAnsi(WillValue());
    mosquitto_will_set_v5(FHandle, WillName().c_str(), static_cast<int>(payload.size()), payload.data(), WillQos(),
                          WillRetain(), nullptr);
  }
  // Our own thread runs the loop instead of mosquitto_loop_start: a stop can then end it within
  // a bound. The library's stop cannot: a disconnection that meets its reconnect attempt is
  // lost, its thread runs on, and forcing it could cancel it inside our callbacks and locks.
  mosquitto_threaded_set(FHandle, true);
  FStopping.store(false);
  FUnsubscribeAwaited.store(false);
  FDisconnectAsked.store(false);
  FAbandon.store(false);
  {
    std::lock_guard<std::mutex> lock(FNetworkLock);
    FConnectRequested = false;
    FNetworkDone = false;
  }
  FNetworkThread = std::thread([this] {
    RunNetwork();
    std::lock_guard<std::mutex> lock(FNetworkLock);
    FNetworkDone = true;
    FNetworkWake.notify_all();
  });
  return true;
}

bool TMQTTBroker::SetupTLS() {
  if (!SSLEnable()) return true;
  const bool withClientCert = !SSLClientSertPath().empty() && !SSLClientKeyPath().empty();
  int rc = mosquitto_tls_set(FHandle, SSLCACertPath().empty() ? nullptr : SSLCACertPath().c_str(), nullptr,
                             withClientCert ? SSLClientSertPath().c_str() : nullptr,
                             withClientCert ? SSLClientKeyPath().c_str() : nullptr, nullptr);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(FHandle, SSLVerify() ? 1 : 0, nullptr, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    LogBrokerError("Ошибка инициализации SSL/TLS соединения", rc);
    return false;
  }
  return true;
}

void TMQTTBroker::DestroyClient() {
  if (!FHandle) return;
  // First: from here no callback takes a lock of ours or changes the state.
  FStopping.store(true);
  UnsubscribeTopics();
  DisconnectBroker();
  StopNetwork();
  mosquitto_destroy(FHandle);
  FHandle = nullptr;
}

void TMQTTBroker::RunNetwork() {
  {
    std::unique_lock<std::mutex> lock(FNetworkLock);
    FNetworkWake.wait(lock, [&] { return FConnectRequested || FStopping.load(); });
    if (!FConnectRequested) return;
  }
  std::optional<std::chrono::steady_clock::time_point> disconnectAsked;
  while (!FAbandon.load()) {
    if (FDisconnectAsked.load()) {
      // The broker's UNSUBACK ends the stream of its messages: what it sent before has been
      // read by then. Closing with messages unread would reset the connection instead of
      // closing it, and the broker would drop our DISCONNECT with it.
      const auto now = std::chrono::steady_clock::now();
      if (!disconnectAsked) disconnectAsked = now;
      if (!FUnsubscribeAwaited.load() || now - *disconnectAsked >= std::chrono::milliseconds(MQTT_UNSUBSCRIBE_WAIT)) {
        SendDisconnect();
        return;
      }
    }
    const int rc = mosquitto_loop(FHandle, MQTT_LOOP_STEP, 1);
    const int error = errno;
    if (rc == MOSQ_ERR_SUCCESS) continue;
    // Stopping: the disconnection went out, or there was no connection left to close.
    if (FStopping.load()) return;
    if (LoopErrorIsFatal(rc, error)) return;  // the connect timeout of the loop step takes over
    if (!WaitReconnectDelay()) return;
    mosquitto_reconnect_async(FHandle);
    // A stop that came meanwhile lost its disconnection to this reconnect (it resets the
    // client); nothing has been sent on the new socket yet, so it is dropped unused.
    if (FStopping.load()) return;
  }
}

void TMQTTBroker::SendDisconnect() {
  // Here, on the loop's thread, so that nothing is read between the library turning to
  // "disconnecting" and the DISCONNECT being written: it drops the connection on any packet
  // read meanwhile, and the queued DISCONNECT never goes out.
  if (mosquitto_disconnect(FHandle) != MOSQ_ERR_SUCCESS) return;  // no connection left to close
  // Writing the DISCONNECT closes the socket; a full send buffer takes more steps.
  while (!FAbandon.load() && mosquitto_socket(FHandle) != -1) {
    pollfd out{mosquitto_socket(FHandle), POLLOUT, 0};
    if (poll(&out, 1, MQTT_LOOP_STEP) < 0 && errno != EINTR) return;
    if (mosquitto_loop_write(FHandle, 1) != MOSQ_ERR_SUCCESS) return;
  }
}

bool TMQTTBroker::WaitReconnectDelay() {
  std::unique_lock<std::mutex> lock(FNetworkLock);
  return !FNetworkWake.wait_for(lock, std::chrono::milliseconds(MQTT_LIBRARY_RECONNECT_DELAY),
                                [&] { return FStopping.load(); });
}

void TMQTTBroker::StopNetwork() {
  if (!FNetworkThread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(FNetworkLock);
    FNetworkWake.notify_all();  // a thread waiting for the connect or a reconnect leaves now
    if (!FNetworkWake.wait_for(lock, std::chrono::milliseconds(MQTT_STOP_WAIT), [&] { return FNetworkDone; }))
      FAbandon.store(true);  // the disconnection did not get out: the thread leaves at its next step
  }
  FNetworkThread.join();
}

void TMQTTBroker::ConnectBroker(bool AForced) {
  const int64_t now = TickNow();
  if (!AForced && now - FReconnectTime < ReconnectPeriod()) return;
  FReconnectTime = now;
  // A client whose TLS setup failed is made again on every attempt; it connects only
  // once the setup succeeds.
  if (!FHandle && !CreateClient()) {
    SetState(mqttNoneState);
    return;
  }
  WriteBrokerLog("Подключение к брокеру");
  // The state goes first: the connect callback may come before the call returns.
  SetState(mqttConnecting);
  if (int rc = mosquitto_connect_async(FHandle, Host().c_str(), Port(), MQTT_KEEP_ALIVE); rc != MOSQ_ERR_SUCCESS) {
    LogBrokerError("Ошибка при подключении к брокеру", rc);
    TMQTTBrokerState expected = mqttConnecting;
    FState.compare_exchange_strong(expected, mqttNoneState, std::memory_order_acq_rel);
    return;
  }
  std::lock_guard<std::mutex> lock(FNetworkLock);
  FConnectRequested = true;
  FNetworkWake.notify_all();
}

void TMQTTBroker::CheckConnectTimeout() {
  // The library gives up on some failures (a broker certificate that does not verify)
  // without any callback: a connection not made within a reconnect period counts as lost.
  if (TickNow() - FReconnectTime < ReconnectPeriod()) return;
  LogBrokerError("Ошибка при подключении к брокеру", MOSQ_ERR_TIMEOUT);
  TMQTTBrokerState expected = mqttConnecting;
  FState.compare_exchange_strong(expected, mqttDisconnected, std::memory_order_acq_rel);
}

void TMQTTBroker::ReconnectBroker() {
  const int64_t now = TickNow();
  if (now - FReconnectTime < ReconnectPeriod()) return;
  FReconnectTime = now;
  WriteBrokerLog("Переподключение к брокеру");
  DestroyClient();
  FForcedReconnectTime = TickNow();
  SetState(mqttStart);
}

void TMQTTBroker::WaitRestart() {
  if (TickNow() - FForcedReconnectTime <= MQTT_RESTART_PAUSE) return;
  SetState(CreateClient() ? mqttReConnecting : mqttNoneState);
}

void TMQTTBroker::SubscribeTopics() {
  // A loss reported meanwhile stays reported.
  TMQTTBrokerState expected = mqttSubscribe;
  if (!FState.compare_exchange_strong(expected, mqttSubscribing, std::memory_order_acq_rel)) return;
  // Connected only once the broker has taken every subscription: a message published before
  // that would not reach us. The sender holds one count so an early answer cannot end it.
  FSubscribesAwaited.store(1, std::memory_order_release);
  if (Topics().Count() > 0) {
    WriteBrokerLog("Подписка на получение данных");
    for (uint8_t qos = 0; qos <= 2; ++qos) {
      std::unique_ptr<TMQTTTopicList> topics = Topics().GetTopicsByQos(qos);
      if (!topics || topics->Count() == 0) continue;
      std::vector<char*> array = MakeTopicArray(*topics);
      FSubscribesAwaited.fetch_add(1, std::memory_order_acq_rel);
      const int rc = mosquitto_subscribe_multiple(FHandle, nullptr, static_cast<int>(array.size()), array.data(), qos,
                                                  0, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        FSubscribesAwaited.fetch_sub(1, std::memory_order_acq_rel);
        LogBrokerError(fmt::sprintf("Ошибка при подключении подписки списка топиков с Qos = %d", qos), rc);
      }
    }
  }
  SubscribeAcknowledged();
}

void TMQTTBroker::SubscribeAcknowledged() {
  if (FSubscribesAwaited.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  TMQTTBrokerState expected = mqttSubscribing;
  FState.compare_exchange_strong(expected, mqttConnected, std::memory_order_acq_rel);
}

void TMQTTBroker::UnsubscribeTopics() {
  if (Topics().Count() == 0) return;
  std::vector<char*> array = MakeTopicArray(Topics());
  // Awaited from before the call: the acknowledgement can come before the call returns.
  FUnsubscribeAwaited.store(true);
  if (mosquitto_unsubscribe_multiple(FHandle, nullptr, static_cast<int>(array.size()), array.data(), nullptr) !=
      MOSQ_ERR_SUCCESS)
    FUnsubscribeAwaited.store(false);
}

void TMQTTBroker::DisconnectBroker() {
  WriteBrokerLog("Отключение от брокера");
  // The network thread sends it, once the unsubscription is acknowledged.
  FDisconnectAsked.store(true);
  SetState(mqttDisconnecting);
}

void TMQTTBroker::ProcessConnected() {
  FReconnectTime = TickNow();
  ForgetReadyTasks();
  // Messages are armed as they arrive; here the writes that had to wait are tried again.
  ProcessReceivedMessages(true);
}

// ---- publication

bool TMQTTBroker::Publish(TTag& ATag) {
  if (!Connected() || !FHandle) return false;
  const std::string topicName = ATag.MQTTPubTopic();
  TPublishMessage message(ATag, Topics().GetTopic(topicName));
  if (!message.Valid()) return false;
  int mid = 0;
  const int rc = mosquitto_publish_v5(FHandle, &mid, topicName.c_str(), static_cast<int>(message.Payloadlen()),
                                      message.Payload(), message.Qos(), message.Retain(), nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    LogBrokerError("Ошибка при при публикации", rc);
    return false;
  }
  return true;
}

// ---- log

void TMQTTBroker::WriteBrokerLog(const std::string& AText) {
  const std::string line = fmt::format("{} - {}", ShortInfo(), AText);
  if (ILogsSourcePtr source = FBuffLogSource) source->AddLog(std::make_shared<TMQTTLogRecord>(Name(), line, 0));
  if (AppSettings().SaveMqtt.load()) AddLog(line);
}

void TMQTTBroker::LogBrokerError(const std::string& AText, int ACode) {
  WriteBrokerLog(fmt::format("{}: \"{}\"", AText, mosquitto_strerror(ACode)));
}

// ---- callbacks (the broker's network thread)

// Each callback first checks the stop flag, before any lock: the stop waits for this thread.

void TMQTTBroker::OnBrokerConnect(mosquitto*, void* AUser, int ACode, int, const mqtt5__property*) {
  auto* self = static_cast<TMQTTBroker*>(AUser);
  if (self->FStopping.load()) return;
  // A refused connection is no connection: the reconnect cycle goes on.
  if (ACode != 0) {
    self->WriteBrokerLog(fmt::format("{}: \"{}\"", "Ошибка при подключении к брокеру", mosquitto_connack_string(ACode)));
    self->SetState(mqttDisconnected);
    return;
  }
  self->WriteBrokerLog("Успешное подключение к брокеру");
  self->SetState(mqttSubscribe);
}

void TMQTTBroker::OnBrokerDisconnect(mosquitto*, void* AUser, int ACode, const mqtt5__property*) {
  auto* self = static_cast<TMQTTBroker*>(AUser);
  if (self->FStopping.load()) return;
  // This side's own disconnection (stop, or the reconnect cycle dropping a client that had
  // already lost its connection) is logged as "Отключение от брокера" and never reaches here
  // (refused above); code 0 would be no loss either.
  if (ACode != MOSQ_ERR_SUCCESS) self->LogBrokerError("Потеря связи с брокером", ACode);
  self->SetState(mqttDisconnected);
  // Received messages stay queued: they become tasks once the connection is back.
}

void TMQTTBroker::OnBrokerPublish(mosquitto*, void*, int, int, const mqtt5__property*) {}

void TMQTTBroker::OnBrokerSubscribe(mosquitto*, void* AUser, int, int, const int*, const mqtt5__property*) {
  auto* self = static_cast<TMQTTBroker*>(AUser);
  if (self->FStopping.load()) return;
  self->SubscribeAcknowledged();
}

void TMQTTBroker::OnBrokerUnsubscribe(mosquitto*, void* AUser, int, const mqtt5__property*) {
  // Comes only during the stop: the stop waits for it.
  static_cast<TMQTTBroker*>(AUser)->FUnsubscribeAwaited.store(false);
}

void TMQTTBroker::OnBrokerMessage(mosquitto*, void* AUser, const mosquitto_message* AMessage,
                                  const mqtt5__property*) {
  auto* self = static_cast<TMQTTBroker*>(AUser);
  if (self->FStopping.load()) return;
  self->WriteBrokerLog(fmt::sprintf("Получение данных от брокера, топик: \"%s\", кол-во байт: %d",
                                    AMessage->topic ? AMessage->topic : "", AMessage->payloadlen));
  if (AMessage->payloadlen == 0 || !AMessage->payload) return;
  auto message = std::make_unique<TMQTTMessage>(AMessage);
  {
    auto guard = LockCritSection(self->FWriteSection);
    self->FWriteList.push_back(std::move(message));
  }
  // Armed at once: the device-processing thread may be deep in a polling pass.
  try {
    self->ProcessReceivedMessages(false);
  } catch (const std::exception& e) {
    self->WriteBrokerLog(e.what());
  }
}

void TMQTTBroker::OnBrokerLog(mosquitto*, void* AUser, int, const char* AText) {
  auto* self = static_cast<TMQTTBroker*>(AUser);
  if (self->FStopping.load()) return;
  self->WriteBrokerLog(AText ? AText : "");
}

void RegisterMQTTBrokerConnections() {
  RegisterMQTTBrokers([] { return std::make_unique<TMQTTBroker>(); });
}

}  // namespace zorvu
