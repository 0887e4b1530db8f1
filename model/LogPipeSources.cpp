/*
 * Builds the log sources from a configuration and hands them to the log pipe. UpdateLogPipeSources
 * always replaces them; RefreshLogPipeSources replaces them only when they differ.
 */
#include "model/LogPipeSources.h"

#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/ConfigMqtt.h"
#include "model/ConfigOpcServers.h"
#include "model/DeviceChannel.h"
#include "platform/LogsPipe.h"

namespace zorvu {

TLogPipeSources LogPipeSourcesOf(const TConfiguration* AConfig) {
  TLogPipeSources sources;
  // With no configuration, or one not loaded, the default sources are returned and
  // ConfigurationLoaded stays false.
  if (!AConfig || !AConfig->Loaded()) return sources;
  sources.ConfigurationLoaded = true;
  const IConfigChannels& channels = AConfig->Channels();
  for (int i = 0; i < channels.Count(); ++i)
    if (const IDeviceChannel* channel = channels.GetChannel(i)) sources.Channels.push_back(channel->Name());
  const IConfigMqttBrokers& brokers = AConfig->MQTTBrokers();
  for (int i = 0; i < brokers.Count(); ++i) sources.MqttBrokers.push_back(brokers.GetBrokerName(i));
  // Both OPC lists stay empty when the configuration has no OPC server part.
  if (const IConfigOpcServers* servers = ConfigOpcServersOf(AConfig)) {
    sources.OpcDaConnections = servers->ServerNames(oskDA);
    sources.OpcUaConnections = servers->ServerNames(oskUA);
  }
  return sources;
}

void UpdateLogPipeSources() { UpdateLogsPipeSources(LogPipeSourcesOf(GetConfiguration())); }

void RefreshLogPipeSources() { UpdateLogsPipeSourcesIfChanged(LogPipeSourcesOf(GetConfiguration())); }

}  // namespace zorvu
