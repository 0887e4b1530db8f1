#pragma once
// What the tags hand to the outside, without knowing who takes it: the tag-change
// subscribers (the servers register here; a tag's update events call each one, in the order
// of registration) and the configuration's MQTT brokers as a tag's settings and publishing
// see them. The model links no server: until a part registers, there is nobody to tell.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Guid.h"

namespace zorvu {

class TTag;

class ITagChangeSubscriber {
 public:
  virtual ~ITagChangeSubscriber() = default;
  // The tag announces its current value (CallUpdateEvents), on the thread that changed it.
  virtual void TagChanged(TTag& ATag) = 0;
};

// Runtime service: the subscribers in registration order. The order is the order of the
// update events, so the composition root registers OPC DA, then MQTT, then OPC UA.
class TTagChangeSubscribers {
 public:
  using TList = std::vector<std::shared_ptr<ITagChangeSubscriber>>;

  // Appends the subscriber under AName; one already registered under AName is replaced in
  // its place (a part registered twice is told once). A null subscriber removes AName.
  void Add(const std::string& AName, std::shared_ptr<ITagChangeSubscriber> ASubscriber);
  std::shared_ptr<ITagChangeSubscriber> Find(const std::string& AName) const;
  // The list now, read without a lock (every tag change reads it). A list is never changed
  // once published and lives as long as the runtime, so a caller may keep using it while
  // the list is changed meanwhile.
  const TList& Current() const { return *FCurrent.load(std::memory_order_acquire); }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FNames;                  // index-aligned with the current list
  std::vector<std::unique_ptr<const TList>> FLists;  // every list published, the current one last
  std::atomic<const TList*> FCurrent{&kEmpty};
  static const TList kEmpty;
};

TTagChangeSubscribers& TagChangeSubscribers();

// The topic parts a broker lends a tag whose auto-configuration is on.
struct TMqttBrokerTopics {
  std::string TopicPrefix;
  std::string PublishSuffix;
  std::string SubscribeSuffix;
};

// The configuration's MQTT brokers as the tags see them.
class ITagMqttBrokers {
 public:
  virtual ~ITagMqttBrokers() = default;
  // Publish period (ms) of the broker at ABrokerIndex; none when there is no such broker.
  virtual std::optional<uint32_t> GetPublishPeriod(int ABrokerIndex) const = 0;
  // Publishes the tag's value through the broker at ABrokerIndex; true when it went out
  // (false when the broker is missing or not connected, or the library failed).
  virtual bool Publish(int ABrokerIndex, TTag& ATag) = 0;
  // The topic parts of the broker with that identity; none when no broker has it.
  virtual std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID& AGuid) const = 0;
  // The identity of the broker of that name; none when no broker has it.
  virtual std::optional<TGUID> GetGuidByName(const std::string& AName) const = 0;
};

// The brokers installed in the current runtime; one that has none until the MQTT part
// installs its own. A null argument puts the empty one back.
std::shared_ptr<ITagMqttBrokers> TagMqttBrokers();
void SetTagMqttBrokers(std::shared_ptr<ITagMqttBrokers> ABrokers);

}  // namespace zorvu
