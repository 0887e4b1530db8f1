#pragma once
// The OPC DA part of a tag's update events: the tag's data-change callback runs while the
// OPC DA server has connected clients.
#include <functional>
#include <memory>

#include "model/TagSubscribers.h"

namespace zorvu {

class TTag;

class TOpcDaTagUpdates : public ITagChangeSubscriber {
 public:
  // AClientCount: the connected OPC DA clients now; none means no server, so no clients.
  explicit TOpcDaTagUpdates(std::function<int()> AClientCount) : FClientCount(std::move(AClientCount)) {}
  void TagChanged(TTag& ATag) override;
  int GetClientCount() const { return FClientCount ? FClientCount() : 0; }

 private:
  std::function<int()> FClientCount;
};

// The name the OPC DA part registers its subscriber under.
constexpr const char* OPCDA_SUBSCRIBER = "OPC DA";

// Registers the OPC DA part of the update events (register it before MQTT and OPC UA: the
// order of registration is the order of the events) and the tags' quality text.
void RegisterOpcDaUpdates(std::function<int()> AClientCount = nullptr);
// The connected OPC DA clients of the registered part; 0 when none is registered.
int GetOpcDaClientCount();

}  // namespace zorvu
