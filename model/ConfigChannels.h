#pragma once
// What the configuration needs of its channel list. The channel classes live above the
// model, so the channel part registers a factory of its list here; until it does, the
// configuration has no channel kinds and skips every "channel" element.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

class INode;
class IDeviceChannel;
class TDevice;
class TDevicesList;

class IConfigChannels {
 public:
  virtual ~IConfigChannels() = default;
  virtual int Count() const = 0;
  virtual IDeviceChannel* GetChannel(int AIndex) const = 0;
  // Makes the channel that the element's "type" names, loads its settings and appends it.
  // False (nothing made) for an unknown type. A failure of the settings raises; AName then
  // holds the channel's name when it had been made.
  virtual bool LoadChannel(const pugi::xml_node& ANode, std::string& AName) = 0;
  // Writes the channel at AIndex into its "channel" node.
  virtual void SaveChannel(int AIndex, INode& ANode) const = 0;
  virtual void Clear() = 0;
  // Appends a channel of the channel part's kinds (the channels editor's hand-back), naming
  // one that has none; false, and the channel freed, for another kind.
  virtual bool AddChannel(std::unique_ptr<IDeviceChannel> AChannel);
  // The channels that some device uses (start of polling), and their stop.
  virtual void Start(TDevicesList& ADevices) = 0;
  virtual void Stop() = 0;
  // One pseudo-device per channel that shows itself to OPC; and whether a device is one.
  virtual std::vector<std::unique_ptr<TDevice>> CreateChannelsDevices() = 0;
  virtual bool IsChannelDevice(const TDevice* ADevice) const = 0;
};

using TConfigChannelsFactory = std::function<std::unique_ptr<IConfigChannels>()>;
// The channel part's list; a null factory puts the empty list back.
void RegisterConfigChannels(TConfigChannelsFactory AFactory);
std::unique_ptr<IConfigChannels> CreateConfigChannels();

}  // namespace zorvu
