#pragma once
// The OWEN controllers' parameter table: common rows of every model and the TRM138's
// per-channel inputs and outputs. A row's hash is the protocol's identifier of the
// parameter; its offset is added to the device address (the channel of a per-channel row).
#include <cstdint>
#include <span>

namespace zorvu::owen {

constexpr uint16_t kHashName = 54913;     // 0xD681
constexpr uint16_t kHashVersion = 11611;  // 0x2D5B
constexpr uint16_t kHashNetError = 563;   // 0x0233
constexpr uint16_t kHashInput = 34692;    // 0x8784
constexpr uint16_t kHashOutput = 48813;   // 0xBEAD

struct TOwenRow {
  const char* Group;
  const char* Name;
  uint16_t Hash;
  uint8_t Offset;
  uint16_t Type;  // variant type code
  bool ReadOnly;
  const char* Description;
};

std::span<const TOwenRow> OwenCommonRows();
std::span<const TOwenRow> Trm138Rows();

}  // namespace zorvu::owen
