#pragma once
// The Pulsar models' catalogues as compiled rows (after the clock group every model has).
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/flow/pulsar/PulsarDevice.h"

namespace zorvu::pulsar {

constexpr int kMaxChannels = 32;  // the channel mask's width
constexpr int kDefaultChannels = 16;

// The pulse counter's channel groups for that many channels, then its settings.
std::vector<TPulsarRow> PulseCounterRows(int AChannels);
std::span<const TPulsarRow> V4Rows();
std::span<const TPulsarRow> SanextRows();
std::span<const TPulsarRow> WaterCounterRows();

}  // namespace zorvu::pulsar
