#pragma once
// The log sources the log pipe offers its readers, taken from a configuration.
#include "foundation/LogPipe.h"

namespace zorvu {

class TConfiguration;

// Only "APPLICATION" without a loaded configuration; otherwise its channels, MQTT brokers,
// OPC DA and OPC UA client connections, each in configuration order.
TLogPipeSources LogPipeSourcesOf(const TConfiguration* AConfig);
// After a load (or a change) of the current configuration: readers get the new sources
// and the cache again.
void UpdateLogPipeSources();
// After an edit of the current configuration: the same, only when the sources changed (an
// edit of a tag leaves the readers alone).
void RefreshLogPipeSources();

}  // namespace zorvu
