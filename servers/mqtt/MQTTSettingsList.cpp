/*
 * Keeps the configuration's MQTT brokers in a name-keyed list, with a parallel vector of their
 * GUIDs, so a broker found by index, name or GUID sits at the same position in both. Brokers are
 * loaded from XML through an optional factory, renamed when a name clashes, bound to tags and
 * subscription topics by index, and started, looped and stopped in list order. TMQTTPublisherHook
 * looks up the current configuration's list again on each call. RegisterMQTTBrokers wires together
 * the list, the hook, the tag-change publisher and the processing-thread step.
 */
#include "servers/mqtt/MQTTSettingsList.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/Config.h"
#include "model/ExecuteThreadUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {
// Base of every generated name, both for an empty name and for each numbered clash name.
const char* const BaseBrokerName = "Брокер";
}

// AOwnObjects decides whether the list deletes its brokers, and also which path a raw-pointer
// AddBroker takes.
TMQTTBrokersList::TMQTTBrokersList(bool AOwnObjects, TMQTTBrokerFactory AFactory)
    : FBrokers(AOwnObjects), FFactory(std::move(AFactory)) {}

TMQTTBrokersList::~TMQTTBrokersList() { Clear(); }

// A factory that returns null falls back to a plain settings object, so this never returns null
// and LoadBroker can use the result directly.
std::unique_ptr<TMQTTBrokerSettings> TMQTTBrokersList::CreateBroker() const {
  if (FFactory)
    if (auto broker = FFactory()) return broker;
  return std::make_unique<TMQTTBrokerSettings>();
}

// An unused name is kept as is. Example: with "Main" and "Брокер №1" present, "Main" clashes and
// becomes "Брокер №1", which clashes again and becomes "Брокер №2"; that name is returned.
std::string TMQTTBrokersList::UniqueName(const std::string& AName) const {
  std::string candidate = AName.empty() ? std::string(BaseBrokerName) : AName;
  // The counter starts at 1 on the first clash, whatever the broker's own name was.
  for (int n = 1; FindBrokerByName(candidate) >= 0; ++n) candidate = fmt::format("{} №{}", BaseBrokerName, n);
  return candidate;
}

// The GUID is read before the move because ABroker is empty afterwards, and it is appended right
// after the broker so that FGuids stays index-aligned.
int TMQTTBrokersList::AddBroker(std::unique_ptr<TMQTTBrokerSettings> ABroker) {
  if (!ABroker) return -1;
  const std::string name = UniqueName(ABroker->Name());
  ABroker->SetName(name);
  const TGUID guid = ABroker->UniqueNumber();
  const int index = FBrokers.Add(name, std::move(ABroker));
  FGuids.push_back(guid);
  return index;
}

int TMQTTBrokersList::AddBroker(TMQTTBrokerSettings* ABroker) {
  if (!ABroker) return -1;
  // An owning list takes over the raw pointer through the unique_ptr overload; otherwise the
  // broker is stored without ownership.
  if (FBrokers.OwnObjects()) return AddBroker(std::unique_ptr<TMQTTBrokerSettings>(ABroker));
  const std::string name = UniqueName(ABroker->Name());
  ABroker->SetName(name);
  const int index = FBrokers.Add(name, ABroker);
  FGuids.push_back(ABroker->UniqueNumber());
  return index;
}

// DeleteBroker range-checks whatever index IndexOf gives, so an out-of-range index does nothing.
void TMQTTBrokersList::RemoveBroker(TMQTTBrokerSettings* ABroker) { DeleteBroker(FBrokers.IndexOf(ABroker)); }

void TMQTTBrokersList::DeleteBroker(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) return;
  // The GUID is erased at the same index before the broker, which keeps both containers aligned.
  FGuids.erase(FGuids.begin() + AIndex);
  FBrokers.Delete(AIndex);
}

void TMQTTBrokersList::Clear() {
  FGuids.clear();
  FBrokers.Clear();
}

int TMQTTBrokersList::FindBrokerByName(const std::string& AName) const { return FBrokers.FindByKey(AName); }

// Linear search. With duplicate GUIDs the first index wins, and -1 comes back when none matches.
int TMQTTBrokersList::FindBrokerByUID(const TGUID& AGuid) const {
  auto it = std::find(FGuids.begin(), FGuids.end(), AGuid);
  return it == FGuids.end() ? -1 : static_cast<int>(it - FGuids.begin());
}

bool TMQTTBrokersList::GetGuidByName(const std::string& AName, TGUID& AGuid) const {
  const int index = FindBrokerByName(AName);
  if (index < 0) return false;
  AGuid = FGuids[static_cast<size_t>(index)];
  return true;
}

std::string TMQTTBrokersList::GetBrokerName(int AIndex) const {
  const TMQTTBrokerSettings* broker = GetItem(AIndex);
  return broker ? broker->Name() : std::string();
}

TGUID TMQTTBrokersList::GetBrokerGuid(int AIndex) const {
  // An out-of-range index gives a default-constructed TGUID.
  return AIndex >= 0 && AIndex < Count() ? FGuids[static_cast<size_t>(AIndex)] : TGUID();
}

void TMQTTBrokersList::LoadBroker(const pugi::xml_node& ANode) {
  std::unique_ptr<TMQTTBrokerSettings> broker = CreateBroker();
  broker->LoadSettings(ANode);
  // A loaded name that clashes with an earlier broker is renamed by AddBroker.
  AddBroker(std::move(broker));
}

void TMQTTBrokersList::SaveBroker(int AIndex, INode& ANode) const {
  if (const TMQTTBrokerSettings* broker = GetItem(AIndex)) broker->SaveSettings(ANode);
}

void TMQTTBrokersList::ClearBoundTags() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->Tags().clear();
}

void TMQTTBrokersList::AddBoundTag(int AIndex, TTag* ATag) {
  if (TMQTTBrokerSettings* broker = GetItem(AIndex)) broker->Tags().push_back(ATag);
}

void TMQTTBrokersList::ClearBrokerTopics() {
  for (int i = 0; i < Count(); ++i) {
    TMQTTBrokerSettings* broker = GetItem(i);
    // The in-use flag is cleared along with the topics, so a broker counts as used only once
    // SetInUse marks it again.
    broker->Topics().Clear();
    broker->SetInUse(false);
  }
}

void TMQTTBrokersList::SetInUse(int AIndex) {
  if (TMQTTBrokerSettings* broker = GetItem(AIndex)) broker->SetInUse(true);
}

void TMQTTBrokersList::AddSubscriber(int AIndex, const std::string& ATopic, uint8_t AQos, TTag* ATag) {
  TMQTTBrokerSettings* broker = GetItem(AIndex);
  if (!broker) return;
  // Several tags subscribing to one topic share a single topic object, each appended to its
  // subscriber list.
  TMQTTTopic* topic = broker->Topics().GetTopicIfNotExistsCreate(ATopic);
  topic->SubscribeTags().push_back(ATag);
  topic->SetQOS(AQos);  // the last subscriber decides
}

void TMQTTBrokersList::Start() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->Start();
}

void TMQTTBrokersList::Stop() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->Stop();
}

void TMQTTBrokersList::Loop() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->Loop();
}

// ---------------------------------------------------------------- the hook

TMQTTBrokersList* MQTTBrokersOf(const TConfiguration* AConfig) {
  // The dynamic_cast yields null when the configuration's broker list is some other
  // IConfigMqttBrokers.
  return AConfig ? dynamic_cast<TMQTTBrokersList*>(&AConfig->MQTTBrokers()) : nullptr;
}

TMQTTBrokersList* CurrentMQTTBrokers() { return MQTTBrokersOf(GetConfiguration()); }

// Each hook method looks up the current configuration on every call and holds no broker between
// calls. A bad index or a missing configuration gives an empty result.
std::optional<uint32_t> TMQTTPublisherHook::GetPublishPeriod(int ABrokerIndex) const {
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  const TMQTTBrokerSettings* broker = brokers ? brokers->GetItem(ABrokerIndex) : nullptr;
  if (!broker) return std::nullopt;
  return broker->PublishPeriod();
}

bool TMQTTPublisherHook::Publish(int ABrokerIndex, TTag& ATag) {
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  TMQTTBrokerSettings* broker = brokers ? brokers->GetItem(ABrokerIndex) : nullptr;
  return broker && broker->Publish(ATag);
}

std::optional<TMqttBrokerTopics> TMQTTPublisherHook::FindBrokerTopics(const TGUID& AGuid) const {
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  // An unknown GUID becomes index -1 passed to GetItem; a null broker then gives nullopt.
  const TMQTTBrokerSettings* broker = brokers ? brokers->GetItem(brokers->FindBrokerByUID(AGuid)) : nullptr;
  if (!broker) return std::nullopt;
  return TMqttBrokerTopics{broker->TopicPrefix(), broker->PublishSuffix(), broker->SubscribeSuffix()};
}

std::optional<TGUID> TMQTTPublisherHook::GetGuidByName(const std::string& AName) const {
  TMQTTBrokersList* brokers = CurrentMQTTBrokers();
  TGUID guid;
  if (!brokers || !brokers->GetGuidByName(AName, guid)) return std::nullopt;
  return guid;
}

void TMQTTPublisherHook::Start() {
  if (TMQTTBrokersList* brokers = CurrentMQTTBrokers()) brokers->Start();
}

void TMQTTPublisherHook::Loop() {
  // Tags publish before the brokers' loop runs, within the same pass. Only the loop's exceptions
  // are logged here, and they still propagate.
  if (TConfiguration* config = GetConfiguration()) config->MQTTPublish();
  try {
    if (TMQTTBrokersList* brokers = CurrentMQTTBrokers()) brokers->Loop();
  } catch (...) {
    AddLog("MQTTBrokers Loop Exception");
    throw;
  }
}

void TMQTTPublisherHook::Stop() {
  if (TMQTTBrokersList* brokers = CurrentMQTTBrokers()) brokers->Stop();
}

void TMQTTTagPublisher::TagChanged(TTag& ATag) { ATag.PublishChangeToMQTT(); }

void RegisterMQTTBrokers(TMQTTBrokerFactory AFactory) {
  // The factory is copied into the creator, so every configuration made later gets an owning list
  // that uses it.
  RegisterConfigMqttBrokers(
      [AFactory]() -> std::unique_ptr<IConfigMqttBrokers> { return std::make_unique<TMQTTBrokersList>(true, AFactory); });
  SetTagMqttBrokers(std::make_shared<TMQTTPublisherHook>());
  TagChangeSubscribers().Add("MQTT", std::make_shared<TMQTTTagPublisher>());
  TProcessThreadStep step;
  step.Start = &TMQTTPublisherHook::Start;
  step.AfterQueues = &TMQTTPublisherHook::Loop;
  step.Stop = &TMQTTPublisherHook::Stop;
  ProcessThreadSteps().Add("MQTT brokers", std::move(step));
}

}  // namespace zorvu
