#pragma once
// The log sources the log pipe offers its readers, taken from a configuration.
#include "foundation/LogPipe.h"

namespace zorvu {

class TConfiguration;

// Only "APPLICATION" without a loaded configuration; otherwise its channels in order.
// MQTT brokers and OPC client connections join when their parts read their sections.
TLogPipeSources LogPipeSourcesOf(const TConfiguration* AConfig);
// After a load (or a change) of the current configuration: readers get the new sources
// and the cache again.
void UpdateLogPipeSources();

}  // namespace zorvu
