/*
 * Keeps the channels in a TObjectList that owns them or only points to them. Add names nameless
 * channels, lookups go by case-insensitive name or unique number, and CreateChannel maps a
 * configuration keyword to a channel class. Start builds the set of channels that devices use and
 * hands the ones that ask for it to a single shared worker. Stop tears that worker down before
 * stopping the channels.
 */
#include "channels/ChannelsList.h"

#include <algorithm>

#include "channels/ComPort.h"
#include "channels/SNMPChannel.h"
#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "foundation/TextUtils.h"

namespace zorvu {

TChannelsList::~TChannelsList() {
  // The channels themselves are freed by the list only when it owns them.
  if (FSharedWorker) FSharedWorker->Stop();
}

int TChannelsList::Add(TChannel* channel) {
  if (channel->Name().empty()) {
    // With "Канал №1" and "Канал №3" present, the new channel gets "Канал №2".
    for (int n = 1;; ++n) {
      std::string name = "Канал №" + std::to_string(n);
      if (FindChannelByName(name) < 0) {
        channel->SetName(name);
        break;
      }
    }
  }
  return FChannels.Add(channel);
}

int TChannelsList::Add(std::unique_ptr<TChannel> channel) {
  // The check comes before release, so on the throw the unique_ptr still frees the channel.
  if (!FChannels.OwnsObjects()) throw std::logic_error("TChannelsList: a non-owning list cannot take ownership");
  return Add(channel.release());
}

void TChannelsList::Remove(TChannel* channel) { FChannels.Extract(channel); }

void TChannelsList::Clear() { FChannels.Clear(); }

TChannel* TChannelsList::GetChannel(int index) const {
  // An index out of range gives nullptr instead of reaching the list.
  return index >= 0 && index < Count() ? FChannels.Get(index) : nullptr;
}

int TChannelsList::FindChannelByName(const std::string& name) const {
  const std::string key = UpperCaseText(name);
  for (int i = 0; i < Count(); ++i)
    if (UpperCaseText(FChannels.Get(i)->Name()) == key) return i;
  return -1;
}

TChannel* TChannelsList::GetChannelByUniqueID(const TGUID& id) const {
  for (TChannel* channel : FChannels)
    if (channel->UniqueNumber() == id) return channel;
  return nullptr;
}

std::unique_ptr<TChannel> TChannelsList::CreateChannel(const std::string& typeText) {
  // Each kind adds its keyword here.
  if (typeText == "serial") return std::make_unique<TSerialChannel>();
  if (typeText == "ethernet") return std::make_unique<TEthernetChannel>();
  if (typeText == "tcpserver") return std::make_unique<TEthernetServerChannel>();
  if (typeText == "snmp") return std::make_unique<TSNMPChannel>();
  return nullptr;
}

void TChannelsList::Start(const std::vector<TDeviceChannels>& devices) {
  // A repeated Start first stops and drops the worker of the earlier run.
  if (FSharedWorker) {
    FSharedWorker->Stop();
    FSharedWorker.reset();
  }
  std::vector<TChannel*> used;
  auto use = [&](TChannel* channel) {
    // Null and already listed channels are skipped, so a channel shared by several devices starts
    // once.
    if (!channel || std::find(used.begin(), used.end(), channel) != used.end()) return;
    used.push_back(channel);
  };
  for (const TDeviceChannels& device : devices) {
    // A reserve without a main is not started.
    if (!device.Main) continue;
    use(device.Main);
    use(device.Reserve);
  }
  for (TChannel* channel : used) {
    if (channel->NeedsSharedWorker()) {
      // The first channel that needs it creates the worker; if creation gives null, the next such
      // channel tries again, and the channel still starts alone.
      if (!FSharedWorker) FSharedWorker = channel->CreateSharedWorker();
      if (FSharedWorker) FSharedWorker->AddChannel(channel);
    }
    channel->Start();
  }
  // The worker starts only after all its channels have been added and started.
  if (FSharedWorker) FSharedWorker->Start();
}

void TChannelsList::Stop() {
  if (FSharedWorker) {
    FSharedWorker->Stop();
    FSharedWorker.reset();
  }
  // Every channel of the list is stopped, not only those that Start started.
  for (TChannel* channel : FChannels) channel->Stop();
}

}  // namespace zorvu
