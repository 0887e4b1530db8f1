#pragma once
// THostInfo: facts about the computer the server runs on, read from /proc, /sys, os-release,
// the mount table, statvfs and the user database at the moment they are asked for. Every
// source sits behind THostRoots, so tests point it at a fixture tree.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

struct TDiskSpace {
  uint64_t Total = 0;  // bytes
  uint64_t Free = 0;   // bytes
};

struct TVolumeId {
  std::string Label;
  uint32_t Serial = 0;
};

// Where every fact comes from; the defaults read this machine.
struct THostRoots {
  std::string Proc = "/proc";
  std::string Sys = "/sys";
  std::string OsRelease = "/etc/os-release";
  std::string Mounts = "/proc/self/mounts";
  // Sizes of the file system mounted there; false when they cannot be read.
  std::function<bool(const std::string& AMountPoint, TDiskSpace& ASpace)> StatVfs;
  // Label and serial of a block device (libblkid); empty when unknown.
  std::function<TVolumeId(const std::string& ADevice)> Volume;
  // Environment variables (HOME, XDG_*, TMPDIR, USERDOMAIN).
  std::function<std::string(const char* AName)> Env;
  // Milliseconds since the machine booted.
  std::function<uint64_t()> UptimeMs;
  // The IP addresses of an adapter, comma separated.
  std::function<std::string(const std::string& AAdapter)> Addresses;
  // uname's machine and release; empty: asked of uname.
  std::string Machine;
  std::string KernelRelease;
};

// One mounted file system.
struct TDiskInfo {
  std::string MountPoint;
  std::string Device;
  std::string VolumeLabel;
  std::string FileSystem;
  std::string DriveType;  // "Removable", "Fixed", "Network", "CD-ROM", "RAM Disk" or "Unknown"
  uint64_t TotalSpace = 0;
  uint64_t FreeSpace = 0;
  uint32_t SerialNumber = 0;
  bool IsNetwork = false;
};

// The mounted file systems, pseudo file systems left out, in mount-table order.
class TDiskList {
 public:
  // Rebuilds the list. With ASkipNetworkSizes a network mount is not asked for its sizes (a
  // dead server would hang the caller); it keeps those of the previous list.
  void Refresh(const THostRoots& ARoots, bool ASkipNetworkSizes);
  size_t Count() const { return FList.size(); }
  std::shared_ptr<const TDiskInfo> GetItem(size_t AIndex) const { return FList.at(AIndex); }
  // The entry mounted exactly there, or null.
  std::shared_ptr<const TDiskInfo> FindByMountPoint(std::string_view AMountPoint) const;

 private:
  std::vector<std::shared_ptr<const TDiskInfo>> FList;
};

// Processor times from /proc/stat, in clock ticks.
struct TCpuTimes {
  uint64_t Idle = 0;    // idle and iowait
  uint64_t Kernel = 0;  // system, irq, softirq, steal, and the idle time as well
  uint64_t User = 0;
  uint64_t Nice = 0;
};

// The busy share of the time between two readings, in percent (0 when no time passed).
uint32_t CpuLoadPercent(const TCpuTimes& APrevious, const TCpuTimes& ACurrent);

// What is known of a network adapter once listed.
struct TAdapterFacts {
  std::string Name{};
  std::string Description{};
  std::string ProductName{};
  std::string MacAddress{};
  std::string Manufacturer{};
  std::string ServiceName{};
  std::string NetworkAddresses{};
  uint64_t Speed = 0;  // bits per second
  uint64_t MaxSpeed = 0;
  bool Physical = false;
};

// An adapter's running totals from statistics/*.
struct TAdapterCounters {
  uint64_t RxBytes = 0, TxBytes = 0, RxPackets = 0, TxPackets = 0, RxErrors = 0, TxErrors = 0;
};

class THostInfo {
 public:
  THostInfo();
  explicit THostInfo(THostRoots ARoots);

  const THostRoots& Roots() const { return FRoots; }

  std::string CPUName() const;
  std::string CPUVendor() const;
  std::string CPUIdentifier() const;
  uint32_t CPUSpeed() const;  // MHz; 0 when unknown
  uint32_t CPUCount() const;
  std::string CPUArchitecture() const;
  TCpuTimes CpuTimes() const;

  uint64_t TotalMemory() const;
  uint64_t AvailableMemory() const;
  uint32_t MemoryLoad() const;  // percent
  uint64_t PageFileTotal() const;
  uint64_t PageFileFree() const;

  std::string MainboardManufacturer() const { return Dmi("sys_vendor"); }
  std::string MainboardProduct() const { return Dmi("product_name"); }
  std::string BIOSVendor() const { return Dmi("bios_vendor"); }
  std::string BIOSVersion() const { return Dmi("bios_version"); }
  std::string BIOSDate() const { return Dmi("bios_date"); }

  // The system's version from os-release and uname.
  std::string WindowsVersion() const { return OsReleaseValue("VERSION_ID"); }
  std::string WindowsBuild() const;
  std::string WindowsProductName() const { return OsReleaseValue("PRETTY_NAME"); }
  std::string WindowsEditionID() const { return OsReleaseValue("ID"); }
  std::string WindowsDisplayVersion() const { return OsReleaseValue("VERSION_CODENAME"); }

  // Folders: the system's own, then the user's (XDG).
  std::string WindowsDirectory() const { return "/etc"; }
  std::string SystemDirectory() const { return "/usr/bin"; }
  std::string TempDirectory() const;  // with its final slash
  std::string ProgramFilesDirectory() const { return "/usr"; }
  std::string ProgramFilesX86Directory() const { return "/usr/lib32"; }
  std::string CommonFilesDirectory() const { return "/usr/share"; }
  std::string CommonAppDataDirectory() const { return "/var/lib"; }
  std::string DesktopDirectory() const { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }
  std::string DocumentsDirectory() const { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }
  std::string MusicDirectory() const { return UserDir("XDG_MUSIC_DIR", "Music"); }
  std::string PicturesDirectory() const { return UserDir("XDG_PICTURES_DIR", "Pictures"); }
  std::string VideosDirectory() const { return UserDir("XDG_VIDEOS_DIR", "Videos"); }
  std::string DownloadsDirectory() const { return UserDir("XDG_DOWNLOAD_DIR", "Downloads"); }
  std::string AppDataDirectory() const;       // XDG_CONFIG_HOME
  std::string LocalAppDataDirectory() const;  // XDG_DATA_HOME
  std::string StartMenuDirectory() const { return LocalAppDataDirectory() + "/applications"; }
  std::string StartupDirectory() const { return AppDataDirectory() + "/autostart"; }
  std::string UserName() const;
  std::string UserDirectory() const;
  std::string ComputerName() const;
  std::string UserDomain() const { return Env("USERDOMAIN"); }

  uint64_t SystemUptimeMs() const;
  bool IsAdmin() const;

  // The real network adapters under class/net (IsRealAdapter); one under
  // devices/virtual/net is not physical.
  std::vector<TAdapterFacts> NetworkAdapters() const;
  // Whether class/net/AName is an adapter of a device: the loopback, tun/tap, bridges,
  // veth pairs and the other software interfaces (no "device" link) are not.
  bool IsRealAdapter(const std::string& AName) const;
  // False when the adapter is gone.
  bool AdapterCounters(const std::string& AName, TAdapterCounters& ACounters) const;

 private:
  std::string Dmi(const char* AFile) const;
  std::string OsReleaseValue(const char* AKey) const;
  std::string CpuInfoValue(const char* AKey) const;
  uint64_t MemInfoBytes(const char* AKey) const;
  std::string Env(const char* AName) const;
  std::string UserDir(const char* AXdgKey, const char* ADefault) const;

  THostRoots FRoots;
};

// ---- parsing, bounded by the text given (public for the tests and the fuzz target)

// The whole file, at most 1 MiB; empty when it cannot be read.
std::string ReadSmallFile(const std::string& APath);
// "key<sep>value" lines: the value of the first line of that key, blanks around both removed.
std::string FindKeyValue(std::string_view AText, std::string_view AKey, char ASeparator);
// os-release's value: quotes and backslash escapes removed.
std::string UnquoteShellValue(std::string_view AValue);
// A mount-table field with its octal escapes (\040 for a blank) decoded.
std::string UnescapeMountField(std::string_view AField);
struct TMountEntry {
  std::string Device, MountPoint, FileSystem;
};
std::vector<TMountEntry> ParseMounts(std::string_view AText);
// True for a file system that holds no user data (proc, sysfs, cgroup ...).
bool IsPseudoFileSystem(std::string_view AType);
bool IsNetworkFileSystem(std::string_view AType);
// The "cpu" line of /proc/stat; false when there is none.
bool ParseCpuTimes(std::string_view AText, TCpuTimes& ATimes);
// The volume serial of a file-system UUID: its first 8 hex digits ("1234-ABCD" of FAT whole).
uint32_t VolumeSerialFromUuid(std::string_view AUuid);

}  // namespace zorvu
