#pragma once
// TDeviceTries: the retry settings a polled device keeps beside its blocks: how many times a
// failed request is repeated ("trycount") and the pause after a failed block ("trydelay", ms).
// Kinds differ only in their defaults and limits, so those are the one parameter.
#include <cstdint>

#include <pugixml.hpp>

#include "foundation/SettingRange.h"

namespace zorvu {

class INode;

struct TTryDefaults {
  uint32_t Count = 3;
  uint32_t NewDelay = 1000;     // a new device
  uint32_t LoadedDelay = 1000;  // a device element without "trydelay"
  uint32_t MaxCount = UINT32_MAX;
  uint32_t MaxDelay = UINT32_MAX;
};

class TDeviceTries {
 public:
  explicit TDeviceTries(const TTryDefaults& ADefaults) : FTryDefaults(ADefaults) { ResetTries(); }

  uint32_t TryDelay() const { return FTryDelay; }
  void SetTryDelay(uint32_t AValue) { FTryDelay = AValue; }
  uint32_t TryCount() const { return FTryCount; }
  void SetTryCount(uint32_t AValue) { FTryCount = AValue; }
  // What the loader takes; the editors' fields take the same.
  TSettingRange TryCountRange() const { return {0, FTryDefaults.MaxCount}; }
  TSettingRange TryDelayRange() const { return {0, FTryDefaults.MaxDelay}; }

 protected:
  // For a kind whose defaults differ from its base's; call from the constructor.
  void SetTryDefaults(const TTryDefaults& ADefaults) {
    FTryDefaults = ADefaults;
    ResetTries();
  }
  // The values of a new device.
  void ResetTries() {
    FTryCount = FTryDefaults.Count;
    FTryDelay = FTryDefaults.NewDelay;
  }
  void AssignTries(const TDeviceTries& ASource) {
    FTryCount = ASource.FTryCount;
    FTryDelay = ASource.FTryDelay;
  }
  // A missing key gives the default; a value that does not read or lies beyond the limit
  // refuses the device (EXmlError) rather than poll with a made-up one.
  void LoadTries(const pugi::xml_node& ANode);
  void SaveTries(INode& ANode) const;

  uint32_t FTryDelay = 0;
  uint32_t FTryCount = 0;

 private:
  TTryDefaults FTryDefaults;
};

}  // namespace zorvu
