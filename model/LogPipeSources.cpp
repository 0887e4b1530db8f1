#include "model/LogPipeSources.h"

#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DeviceChannel.h"
#include "platform/LogsPipe.h"

namespace zorvu {

TLogPipeSources LogPipeSourcesOf(const TConfiguration* AConfig) {
  TLogPipeSources sources;
  if (!AConfig || !AConfig->Loaded()) return sources;
  sources.ConfigurationLoaded = true;
  const IConfigChannels& channels = AConfig->Channels();
  for (int i = 0; i < channels.Count(); ++i)
    if (const IDeviceChannel* channel = channels.GetChannel(i)) sources.Channels.push_back(channel->Name());
  return sources;
}

void UpdateLogPipeSources() { UpdateLogsPipeSources(LogPipeSourcesOf(GetConfiguration())); }

}  // namespace zorvu
