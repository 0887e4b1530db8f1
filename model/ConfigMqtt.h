#pragma once
// What the configuration needs of its MQTT broker list. The broker classes live above the
// model, so the MQTT part registers a factory of its list here; until it does, the
// configuration keeps no brokers and skips every "broker" element (with a log line).
#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "foundation/Guid.h"

namespace zorvu {

class INode;
class TTag;

class IConfigMqttBrokers {
 public:
  virtual ~IConfigMqttBrokers() = default;
  virtual int Count() const = 0;
  // Makes a broker, reads its "broker" element and adds it under a unique name. A failure
  // raises and adds nothing.
  virtual void LoadBroker(const pugi::xml_node& ANode) = 0;
  // Writes the broker at AIndex into its "broker" node.
  virtual void SaveBroker(int AIndex, INode& ANode) const = 0;
  virtual void Clear() = 0;

  // Look-ups; -1 when no broker matches (names are case-sensitive).
  virtual int FindBrokerByName(const std::string& AName) const = 0;
  virtual int FindBrokerByUID(const TGUID& AGuid) const = 0;
  // Name and identity of the broker at AIndex (empty ones outside the list).
  virtual std::string GetBrokerName(int AIndex) const = 0;
  virtual TGUID GetBrokerGuid(int AIndex) const = 0;

  // Binding of tags: every broker's list of bound tags emptied; one tag appended.
  virtual void ClearBoundTags() = 0;
  virtual void AddBoundTag(int AIndex, TTag* ATag) = 0;

  // Topic preparation at the start of polling: every broker's topics emptied and its
  // in-use flag cleared; a broker marked in use; a subscriber added to the broker's topic
  // (made when missing), whose QoS becomes AQos.
  virtual void ClearTopics() = 0;
  virtual void SetInUse(int AIndex) = 0;
  virtual void AddSubscriber(int AIndex, const std::string& ATopic, uint8_t AQos, TTag* ATag) = 0;
};

using TConfigMqttBrokersFactory = std::function<std::unique_ptr<IConfigMqttBrokers>()>;
// The MQTT part's list; a null factory puts the empty list back.
void RegisterConfigMqttBrokers(TConfigMqttBrokersFactory AFactory);
std::unique_ptr<IConfigMqttBrokers> CreateConfigMqttBrokers();

}  // namespace zorvu
