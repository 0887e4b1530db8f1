#pragma once
// The channel part's registration with the configuration: "channel" elements load through
// the channel kinds into a TChannelsList (the model's IConfigChannels, model/ConfigChannels.h),
// and a channel's "polling allowed" reaches the devices on it.
namespace zorvu {

void RegisterChannelKinds();

}  // namespace zorvu
