#pragma once
// TMQTTBrokersList: the configuration's MQTT brokers, keyed by a unique name
// (case-sensitive) and indexed by their identities. It is the model's IConfigMqttBrokers
// (load, save, bindings) and what the MQTT hook of the tags forwards to.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/AuxilClasses.h"
#include "model/ConfigMqtt.h"
#include "model/TagSubscribers.h"
#include "servers/mqtt/MQTTSettings.h"

namespace zorvu {

class TConfiguration;

// Makes a broker of the kind the program runs (the connection); the list's loading uses it.
using TMQTTBrokerFactory = std::function<std::unique_ptr<TMQTTBrokerSettings>()>;

class TMQTTBrokersList : public IConfigMqttBrokers {
 public:
  // A null factory makes settings-only brokers (they never connect).
  explicit TMQTTBrokersList(bool AOwnObjects = true, TMQTTBrokerFactory AFactory = nullptr);
  ~TMQTTBrokersList() override;

  // A new broker with its defaults, of the list's kind.
  std::unique_ptr<TMQTTBrokerSettings> CreateBroker() const;
  // Makes the name unique ("Брокер" for an empty one, then "Брокер №n"), stores it in the
  // broker and appends the broker; returns its index.
  int AddBroker(std::unique_ptr<TMQTTBrokerSettings> ABroker);
  int AddBroker(TMQTTBrokerSettings* ABroker);  // non-owning lists
  void RemoveBroker(TMQTTBrokerSettings* ABroker);
  void DeleteBroker(int AIndex);
  TMQTTBrokerSettings* GetItem(int AIndex) const { return FBrokers.GetItem(AIndex); }
  // False when no broker has that name.
  bool GetGuidByName(const std::string& AName, TGUID& AGuid) const;
  // Every broker's topics emptied and its in-use flag cleared.
  void ClearBrokerTopics();
  // Every broker in list order.
  void Start();
  void Stop();
  void Loop();

  // IConfigMqttBrokers
  int Count() const override { return FBrokers.Count(); }
  void LoadBroker(const pugi::xml_node& ANode) override;
  void SaveBroker(int AIndex, INode& ANode) const override;
  void Clear() override;
  int FindBrokerByName(const std::string& AName) const override;
  int FindBrokerByUID(const TGUID& AGuid) const override;
  std::string GetBrokerName(int AIndex) const override;
  TGUID GetBrokerGuid(int AIndex) const override;
  void ClearBoundTags() override;
  void AddBoundTag(int AIndex, TTag* ATag) override;
  void ClearTopics() override { ClearBrokerTopics(); }
  void SetInUse(int AIndex) override;
  void AddSubscriber(int AIndex, const std::string& ATopic, uint8_t AQos, TTag* ATag) override;

 private:
  std::string UniqueName(const std::string& AName) const;

  TAssociatedObjList<TMQTTBrokerSettings> FBrokers;
  std::vector<TGUID> FGuids;  // index-aligned with FBrokers
  TMQTTBrokerFactory FFactory;
};

// The broker list of a configuration; null when it has none of this kind.
TMQTTBrokersList* MQTTBrokersOf(const TConfiguration* AConfig);
// The broker list of the current configuration; null when none.
TMQTTBrokersList* CurrentMQTTBrokers();

// The current configuration's brokers as the tags see them.
class TMQTTPublisherHook : public ITagMqttBrokers {
 public:
  std::optional<uint32_t> GetPublishPeriod(int ABrokerIndex) const override;
  bool Publish(int ABrokerIndex, TTag& ATag) override;
  std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID& AGuid) const override;
  std::optional<TGUID> GetGuidByName(const std::string& AName) const override;
  // The device-processing thread's MQTT step: the brokers start with the thread, every
  // pass publishes the configuration's tags and runs the brokers' loop, and they stop with it.
  static void Start();
  static void Loop();
  static void Stop();
};

// The MQTT part of a tag's update events.
class TMQTTTagPublisher : public ITagChangeSubscriber {
 public:
  void TagChanged(TTag& ATag) override;
};

// Makes the configuration keep its brokers in a TMQTTBrokersList of brokers made by
// AFactory, and registers the brokers with the tags, the tag-change subscribers and the
// device-processing thread.
void RegisterMQTTBrokers(TMQTTBrokerFactory AFactory = nullptr);

}  // namespace zorvu
