#pragma once
// OPC DA quality words: the only place their numbers are written. Drivers, the tag model
// and the servers name them; a word is status (top two bits), sub-status, then limit bits.
#include <cstdint>

namespace zorvu {

// Status and sub-status words.
constexpr uint16_t QualityBad = 0;
constexpr uint16_t QualityConfigError = 4;
constexpr uint16_t QualityNotConnected = 8;     // the channel is down
constexpr uint16_t QualityDeviceFailure = 12;   // wrong reply, device exception, step raised
constexpr uint16_t QualitySensorFailure = 16;
constexpr uint16_t QualityLastKnown = 20;       // a value that cannot be converted
constexpr uint16_t QualityCommFailure = 24;     // no reply, checksum or frame error
constexpr uint16_t QualityOutOfService = 28;    // also a system value that cannot be read
constexpr uint16_t QualityUncertain = 64;       // block disabled, not yet polled
constexpr uint16_t QualityLastUsable = 68;
constexpr uint16_t QualitySensorCal = 80;
constexpr uint16_t QualityEguExceeded = 84;
constexpr uint16_t QualitySubNormal = 88;
constexpr uint16_t QualityGood = 192;
constexpr uint16_t QualityLocalOverride = 216;

constexpr uint16_t QualityStatusMask = 0xC0;
constexpr uint16_t QualitySubStatusMask = 0xFC;
constexpr uint16_t QualityLimitMask = 0x03;

constexpr uint16_t QualityStatus(uint16_t AQuality) { return AQuality & QualityStatusMask; }
constexpr uint16_t QualitySubStatus(uint16_t AQuality) { return AQuality & QualitySubStatusMask; }
// Both status bits set (192 and good sub-statuses such as 216).
constexpr bool IsGoodQuality(uint16_t AQuality) { return QualityStatus(AQuality) == QualityGood; }
// Both status bits clear.
constexpr bool IsBadQuality(uint16_t AQuality) { return QualityStatus(AQuality) == QualityBad; }
// A failure of the line, not of the device: what moves a device to its other channel.
constexpr bool IsCommFailure(uint16_t AQuality) { return QualitySubStatus(AQuality) == QualityCommFailure; }
// Bad because the device cannot be reached (no reply, or no channel).
constexpr bool IsLinkLost(uint16_t AQuality) {
  return IsBadQuality(AQuality) &&
         (QualitySubStatus(AQuality) == QualityCommFailure || QualitySubStatus(AQuality) == QualityNotConnected);
}

}  // namespace zorvu
