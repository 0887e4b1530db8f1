#pragma once
// The register maps of the process: the files "xparams_<version>.xml" of the data folder's
// "xparams" folder, each loaded on first use and kept for the life of the process (a runtime
// service). The device's loader thread rescans the folder while configurations load, so
// every operation takes the list's lock; a loaded map is read-only and never freed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/abak/XParams.h"

namespace zorvu {

// The version of the built-in map.
constexpr uint16_t BUILTIN_XPARAMS_VERSION = 42;
// Largest map text taken from a file or a device; the largest known map has 422,394 bytes.
constexpr size_t MAX_XPARAMS_SIZE = size_t(8) << 20;

class TXParamsList {
 public:
  int Count() const;
  int VersCount() const;
  // The version at that index of the versions found (highest first); 0 when out of range.
  uint32_t GetVersion(int AIndex) const;
  TXParams* GetItem(int AIndex) const;
  TXParams* Add(std::unique_ptr<TXParams> AParams);
  TXParams* GetXparamByVersion(uint32_t AVersion) const;
  // The map loaded from that file, if any.
  TXParams* GetXparamByPath(const std::string& APath) const;
  // Rescans the folder for "*.xml" files whose names end in digits.
  void GetBasesList();
  std::recursive_mutex& Lock() const { return FLock; }

 private:
  mutable std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TXParams>> FParamsList;
  std::vector<uint32_t> FVersions;
};

TXParamsList& XParamsList();

std::string GetXParamsFolder();
// "<folder>/xparams_<version>.xml".
std::string XParamsFileName(const std::string& AFolder, uint32_t AVersion);
// The loaded map of that file, else the file loaded; nothing for a missing file or one
// whose values do not read (logged).
TXParams* LoadXParamsFile(const std::string& APath);
TXParams* GetXParamsByVersion(uint32_t AVersion);
void RefreshXParamsList(bool AForce);
TXParams* GetNewestXParams();
// A map for a new device: the newest of the folder, else the built-in one written there;
// when that cannot be written or read, the built-in bytes parsed in memory; failing that,
// an empty map. Never nothing.
TXParams* EnsureXParams();

// A map text parsed and built: nothing when it is no XML or its values do not read (the
// reason in AError). The loader checks a device's map with it before saving.
std::unique_ptr<TXParams> ParseXParamsText(std::string_view AText, std::string* AError);

// The built-in map's bytes (windows-1251 text), compiled in.
std::string_view BuiltInXParamsText();

}  // namespace zorvu
