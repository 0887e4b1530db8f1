/*
 * Hands the configuration its MQTT broker list: the factory that the MQTT part registers, held in
 * a runtime service behind a mutex, or else a fallback list. The fallback writes back each broker
 * element unchanged, while its look-ups find nothing and its binding calls do nothing.
 */
#include "model/ConfigMqtt.h"

#include <mutex>
#include <vector>

#include "foundation/Runtime.h"
#include "model/Config.h"

namespace zorvu {

namespace {

// Without the MQTT part no broker is made: the elements are kept as they were read, so a
// load and a save lose nothing, and no tag finds a broker.
class TNoMqttBrokers : public IConfigMqttBrokers {
 public:
  int Count() const override { return static_cast<int>(FElements.size()); }
  // append_copy puts the copy in FDoc, so the kept node stays valid after the loaded document is
  // gone; Clear resets both together.
  void LoadBroker(const pugi::xml_node& ANode) override { FElements.push_back(FDoc.append_copy(ANode)); }
  void SaveBroker(int AIndex, INode& ANode) const override {
    if (AIndex < 0 || AIndex >= Count()) return;
    SaveKeptElement(ANode, FElements[static_cast<size_t>(AIndex)]);
  }
  void Clear() override {
    FElements.clear();
    FDoc.reset();
  }
  int FindBrokerByName(const std::string&) const override { return -1; }
  int FindBrokerByUID(const TGUID&) const override { return -1; }
  std::string GetBrokerName(int) const override { return std::string(); }
  TGUID GetBrokerGuid(int) const override { return TGUID(); }
  void ClearBoundTags() override {}
  void AddBoundTag(int, TTag*) override {}
  void ClearTopics() override {}
  void SetInUse(int) override {}
  void AddSubscriber(int, const std::string&, uint8_t, TTag*) override {}

 private:
  pugi::xml_document FDoc;
  std::vector<pugi::xml_node> FElements;
};

struct TMqttBrokersFactoryHolder {
  std::mutex Lock;
  TConfigMqttBrokersFactory Factory;
};

}  // namespace

void RegisterConfigMqttBrokers(TConfigMqttBrokersFactory AFactory) {
  auto& holder = Runtime().Service<TMqttBrokersFactoryHolder>();
  std::lock_guard<std::mutex> lock(holder.Lock);
  holder.Factory = std::move(AFactory);
}

std::unique_ptr<IConfigMqttBrokers> CreateConfigMqttBrokers() {
  TConfigMqttBrokersFactory factory;
  {
    auto& holder = Runtime().Service<TMqttBrokersFactoryHolder>();
    std::lock_guard<std::mutex> lock(holder.Lock);
    // The factory is copied under the lock and called after the lock is released, so making the
    // list holds no mutex.
    factory = holder.Factory;
  }
  if (factory)
    if (auto brokers = factory()) return brokers;
  return std::make_unique<TNoMqttBrokers>();
}

}  // namespace zorvu
