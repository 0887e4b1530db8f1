/*
 * Keeps two runtime services: a registry of tag-change subscribers by name, and a swappable holder
 * for the MQTT broker view. Add copies the current list under FLock, edits the copy, stores it in
 * FLists and publishes it with a release store, so Current reads without a lock. Every list
 * published stays alive for as long as the registry does. The broker holder starts with an
 * implementation that answers nothing, and it gets that implementation back when a null is set.
 * Readers get a shared_ptr copy under the holder's mutex.
 */
#include "model/TagSubscribers.h"

#include <algorithm>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {

// Answers "none" or false to every question, so tags act as if no broker exists.
class TNoTagMqttBrokers : public ITagMqttBrokers {
 public:
  std::optional<uint32_t> GetPublishPeriod(int) const override { return std::nullopt; }
  bool Publish(int, TTag&) override { return false; }
  std::optional<TMqttBrokerTopics> FindBrokerTopics(const TGUID&) const override { return std::nullopt; }
  std::optional<TGUID> GetGuidByName(const std::string&) const override { return std::nullopt; }
};

struct TTagMqttBrokersHolder {
  std::mutex Lock;
  std::shared_ptr<ITagMqttBrokers> Brokers = std::make_shared<TNoTagMqttBrokers>();
};

}  // namespace

const TTagChangeSubscribers::TList TTagChangeSubscribers::kEmpty;

void TTagChangeSubscribers::Add(const std::string& AName, std::shared_ptr<ITagChangeSubscriber> ASubscriber) {
  std::lock_guard<std::mutex> lock(FLock);
  // The copy is taken first so that every branch edits it. An unknown name with a null subscriber
  // returns before anything is published, so FLists does not grow.
  auto list = std::make_unique<TList>(Current());
  const auto at = std::find(FNames.begin(), FNames.end(), AName);
  // The index is meaningful only when the name was found.
  const auto index = at - FNames.begin();
  if (!ASubscriber) {
    if (at == FNames.end()) return;
    FNames.erase(at);
    list->erase(list->begin() + index);
  } else if (at == FNames.end()) {
    FNames.push_back(AName);
    list->push_back(std::move(ASubscriber));
  } else {
    (*list)[static_cast<size_t>(index)] = std::move(ASubscriber);
  }
  // Earlier lists are never freed, so a reader still iterating one stays valid. Each Add leaves
  // one more list behind.
  FLists.push_back(std::move(list));
  FCurrent.store(FLists.back().get(), std::memory_order_release);
}

std::shared_ptr<ITagChangeSubscriber> TTagChangeSubscribers::Find(const std::string& AName) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto at = std::find(FNames.begin(), FNames.end(), AName);
  // FNames and the current list stay index-aligned because only Add changes them, and always under
  // FLock.
  return at == FNames.end() ? nullptr : Current()[static_cast<size_t>(at - FNames.begin())];
}

TTagChangeSubscribers& TagChangeSubscribers() { return Runtime().Service<TTagChangeSubscribers>(); }

std::shared_ptr<ITagMqttBrokers> TagMqttBrokers() {
  auto& holder = Runtime().Service<TTagMqttBrokersHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  return holder.Brokers;
}

void SetTagMqttBrokers(std::shared_ptr<ITagMqttBrokers> ABrokers) {
  if (!ABrokers) ABrokers = std::make_shared<TNoTagMqttBrokers>();
  auto& holder = Runtime().Service<TTagMqttBrokersHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  // Callers that already hold a copy from TagMqttBrokers keep using the old object until they drop
  // it.
  holder.Brokers.swap(ABrokers);
}

}  // namespace zorvu
