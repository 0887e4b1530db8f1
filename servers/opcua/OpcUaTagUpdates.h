#pragma once
// The OPC UA part of a tag's update events: a served tag's value and status go to the
// library while it has sessions.
#include <memory>

#include "servers/opcua/OpcUaValue.h"
#include "model/TagSubscribers.h"

namespace zorvu {

class TTag;

// The OPC UA server (the library's side) as the tags and the start sequence see it.
class IOpcUaServerHooks {
 public:
  virtual ~IOpcUaServerHooks() = default;
  // Active OPC UA sessions now; a tag sends its value only above 0.
  virtual int GetSessionCount() const = 0;
  virtual void UpdateTagValue(const TOpcUaTagValue& AValue) = 0;
  // The start sequence's last step and the stop sequence's last step.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class TOpcUaTagUpdates : public ITagChangeSubscriber {
 public:
  explicit TOpcUaTagUpdates(std::shared_ptr<IOpcUaServerHooks> AServer) : FServer(std::move(AServer)) {}
  void TagChanged(TTag& ATag) override { CallUpdateOPCUA(ATag); }
  // Only while the tag has a handle and the library has a session.
  void CallUpdateOPCUA(TTag& ATag);
  IOpcUaServerHooks& Server() const { return *FServer; }

 private:
  std::shared_ptr<IOpcUaServerHooks> FServer;
};

// The name the OPC UA part registers its subscriber under.
constexpr const char* OPCUA_SUBSCRIBER = "OPC UA";

// The registered OPC UA part of the update events; null when none is registered.
std::shared_ptr<TOpcUaTagUpdates> OpcUaTagUpdates();
// The tag's value to the registered OPC UA part (the server sends every tag once this way).
void CallUpdateOPCUA(TTag& ATag);

}  // namespace zorvu
