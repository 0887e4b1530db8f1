#pragma once
// The configuration's channel list: the model's IConfigChannels over TChannelsList.
namespace zorvu {

// Makes the configuration load "channel" elements through the channel kinds.
void RegisterConfigChannels();

}  // namespace zorvu
