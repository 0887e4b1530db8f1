#pragma once
// The host information device's catalogue: a compiled table of read-only parameters, each
// with its own poll block.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvu {

// The parameter indexes, in their fixed order (4 and 25 have no parameter).
enum TSysInfoParamType : uint8_t {
  siptCPUName, siptCPUVendor, siptCPUIdentifier, siptCPUSpeed, spitCPUSpeed, siptCPUCount, siptCPUArchitecture,
  siptCPULoad, siptTotalMemory, siptAvailableMemory, siptMemoryLoad, siptPageFileTotal, siptPageFileFree,
  siptMainboardManufacturer, siptMainboardProduct, siptBIOSVendor, siptBIOSVersion, siptBIOSDate,
  siptWindowsDirectory, siptSystemDirectory, siptTempDirectory, siptProgramFilesDirectory,
  siptProgramFilesX86Directory, siptCommonFilesDirectory, siptDesktopDirectory, siptDocumentsDirectory,
  siptMusicDirectory, siptPicturesDirectory, siptVideosDirectory, siptDownloadsDirectory, siptStartMenuDirectory,
  siptStartupDirectory, siptAppDataDirectory, siptLocalAppDataDirectory, siptCommonAppDataDirectory, siptUserName,
  siptUserDirectory, siptComputerName, siptUserDomain, siptWindowsVersion, siptWindowsBuild,
  siptWindowsProductName, siptSystemUptime, siptWindowsEditionID, siptWindowsDisplayVersion, siptVolumeLabel,
  siptFileSystem, siptDriveType, siptTotalSpace, siptFreeSpace, siptFreeSpacePerc, siptSerialNumber,
  siptAdapterName, siptAdapterDesc, siptAdapterProduct, siptAdapterMAC, siptAdapterManuf, siptAdapterService,
  siptAdapterSpeed, siptAdapterMaxSpeed, siptAdapterPhAdapter, siptAdapterNetAddresses, siptAdapterBytesPerSecIn,
  siptAdapterBytesPerSecOut, siptAdapterPacketsPerSecIn, siptAdapterPacketsPerSecOut, siptAdapterErrorsPerSecIn,
  siptAdapterErrorsPerSecOut,
};

// What a parameter is a fact of: the computer, the tag's drive, the tag's adapter.
enum TSysInfoType : uint8_t { itNone = 0, itDiskInfo = 1, itNetInfo = 2 };

enum TSysInfoValueUnit : uint8_t { vuNone = 0, vuByte = 1, vuKByte = 2, vuMByte = 3, vuGByte = 4 };

struct TSysInfoRow {
  const char* Group;
  const char* Name;
  const char* Description;
  uint16_t Type;  // variant type code
  TSysInfoParamType Index;
  bool Once;       // a new tag is polled once
  bool ValueUnit;  // a byte count: the tag chooses a unit
  TSysInfoType InfoType;
};

std::span<const TSysInfoRow> SysInfoRows();

// A value of that index divided for the unit (2, 3, 4: AStep to the power 1, 2, 3); others
// leave it. Host and drive values step by 1024, an adapter's by 1004.
constexpr uint64_t kHostUnitStep = 1024, kAdapterUnitStep = 1004;
uint64_t ApplyValueUnit(uint64_t AValue, uint8_t AUnit, uint64_t AStep);

}  // namespace zorvu
