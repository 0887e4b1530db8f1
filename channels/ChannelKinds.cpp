/*
 * Registers the configuration's channel store, which loads each channel element into a
 * TChannelsList and saves, clears, starts and stops the channels through that list. A channel's
 * kind comes from the element's "type" keyword. Starting gathers each device's main and reserve
 * channel in device order and passes them on. Pseudo-devices are made only for channels whose
 * EnableOPC is set. Registration also installs the EnableDevices hook, which writes the flag to
 * the Enable tag of every device on that channel.
 */
#include "channels/ChannelKinds.h"

#include "channels/ChannelDevices.h"
#include "channels/ChannelsList.h"
#include "foundation/XmlUtils.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"

namespace zorvu {

namespace {

class TConfigChannels : public IConfigChannels {
 public:
  int Count() const override { return FList.Count(); }
  IDeviceChannel* GetChannel(int AIndex) const override { return FList.GetChannel(AIndex); }

  bool LoadChannel(const pugi::xml_node& ANode, std::string& AName) override {
    // An unknown or empty "type" gives no channel; the element is then refused and AName is left
    // as it was.
    std::unique_ptr<TChannel> channel = TChannelsList::CreateChannel(GetXmlAttribute(ANode, "type", ""));
    if (!channel) return false;
    AName = GetXmlAttribute(ANode, "name", "");
    channel->LoadSettings(ANode);
    // AName first holds the element's "name" and is then replaced by the name the channel holds
    // after loading its settings.
    AName = channel->Name();
    FList.Add(std::move(channel));
    return true;
  }

  void SaveChannel(int AIndex, INode& ANode) const override { FList.GetChannel(AIndex)->SaveSettings(ANode); }
  void Clear() override { FList.Clear(); }
  bool AddChannel(std::unique_ptr<IDeviceChannel> AChannel) override {
    auto* channel = dynamic_cast<TChannel*>(AChannel.get());
    // A channel of another class is refused; AChannel still owns it here, so it is freed on
    // return.
    if (!channel) return false;
    AChannel.release();
    FList.Add(std::unique_ptr<TChannel>(channel));
    return true;
  }

  void Start(TDevicesList& ADevices) override {
    std::vector<TDeviceChannels> pairs;
    pairs.reserve(ADevices.Count());
    for (int i = 0; i < ADevices.Count(); ++i) {
      TDevice* device = ADevices.GetDevice(i);
      // Slot 0 is the main channel and slot 1 the reserve; either becomes null when absent or not
      // a TChannel, and the list skips devices without a main.
      pairs.push_back({dynamic_cast<TChannel*>(device->GetChannel(0)), dynamic_cast<TChannel*>(device->GetChannel(1))});
    }
    FList.Start(pairs);
  }
  void Stop() override { FList.Stop(); }

  // One pseudo-device per channel that shows itself to OPC.
  std::vector<std::unique_ptr<TDevice>> CreateChannelsDevices() override {
    std::vector<std::unique_ptr<TDevice>> devices;
    for (TChannel* channel : FList.Items())
      if (channel->EnableOPC())
        if (std::unique_ptr<TChannelDevice> device = CreateChannelDevice(channel)) devices.push_back(std::move(device));
    return devices;
  }
  bool IsChannelDevice(const TDevice* ADevice) const override {
    return dynamic_cast<const TChannelDevice*>(ADevice) != nullptr;
  }

 private:
  TChannelsList FList;
};

}  // namespace

void RegisterChannelKinds() {
  RegisterConfigChannels(TConfigChannelsFactory([] { return std::make_unique<TConfigChannels>(); }));
  // A channel's "polling allowed" reaches the devices on it through their Enable tags, which
  // each device's system-tag step then acts on.
  ChannelHooks().EnableDevices = [](TChannel& AChannel, bool AEnable) {
    TConfiguration* config = GetConfiguration();
    if (!config) return;
    // The devices are matched by the channel's unique number; a device with no Enable tag is
    // passed over.
    const std::unique_ptr<TDevicesList> devices = config->GetDevicesByChannel(AChannel.UniqueNumber());
    for (int i = 0; i < devices->Count(); ++i)
      if (TSystemTag* tag = devices->GetDevice(i)->EnableTag()) tag->SetWriteValue(Value(AEnable));
  };
}

}  // namespace zorvu
