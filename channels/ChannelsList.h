#pragma once
// The list of channels: the configuration's (owning) and the views of workers and editors
// (not owning). It names unnamed channels, finds them by name or identity, makes a
// channel of a kind by its configuration keyword, and starts and stops the channels that
// devices use.
#include <memory>
#include <string>
#include <vector>

#include "channels/Channel.h"
#include "foundation/AuxilClasses.h"

namespace zorvu {

// The channels of one device in configuration order: main and reserve (either may be
// nil; a reserve counts only with a main).
struct TDeviceChannels {
  TChannel* Main = nullptr;
  TChannel* Reserve = nullptr;
};

class TChannelsList {
 public:
  explicit TChannelsList(bool ownsChannels = true) : FChannels(ownsChannels) {}
  ~TChannelsList();
  TChannelsList(const TChannelsList&) = delete;
  TChannelsList& operator=(const TChannelsList&) = delete;

  // Appends; a channel without a name becomes "Канал №n" with the first free n from 1.
  int Add(TChannel* channel);
  int Add(std::unique_ptr<TChannel> channel);
  // Takes the channel out of the list without freeing it.
  void Remove(TChannel* channel);
  void Clear();
  TChannel* GetChannel(int index) const;
  int Count() const { return FChannels.Count(); }
  int IndexOf(const TChannel* channel) const { return FChannels.IndexOf(channel); }
  // Index of the first channel of that name, letter case aside; -1 when none.
  int FindChannelByName(const std::string& name) const;
  TChannel* GetChannelByUniqueID(const TGUID& id) const;
  const std::vector<TChannel*>& Items() const { return FChannels.Items(); }

  // A new channel of the kind "serial", "ethernet", "tcpserver" or "snmp"; nil for
  // another text or a kind not built in.
  static std::unique_ptr<TChannel> CreateChannel(const std::string& typeText);

  // Starts the channels that the devices use, each once, in order of first use, and the
  // shared worker when one of them needs it.
  void Start(const std::vector<TDeviceChannels>& devices);
  // Stops the shared worker, then every channel of the list.
  void Stop();

 private:
  TObjectList<TChannel> FChannels;
  std::unique_ptr<IChannelsWorker> FSharedWorker;
};

}  // namespace zorvu
