// THostInfo: the readers of /proc, /sys, os-release, the mount table and the user database.
#include "platform/HostInfo.h"

#include <arpa/inet.h>
#include <blkid/blkid.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>

namespace zorvu {

namespace {

// Cap on what ReadSmallFile takes (1 MiB); anything past it is dropped.
constexpr size_t kMaxFileSize = 1u << 20;

std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && std::isspace(static_cast<unsigned char>(AText.front()))) AText.remove_prefix(1);
  while (!AText.empty() && std::isspace(static_cast<unsigned char>(AText.back()))) AText.remove_suffix(1);
  return AText;
}

// Reads leading digits after trimming and stops at the first non-digit, so "16316412 kB" gives
// 16316412 and "2400.000" gives 2400; the division check turns a wrapped product into UINT64_MAX.
uint64_t ToUInt64(std::string_view AText) {
  AText = Trim(AText);
  uint64_t value = 0;
  for (char c : AText) {
    if (c < '0' || c > '9') break;
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return UINT64_MAX;
    value = next;
  }
  return value;
}

// Empty when the file is missing or unreadable; callers treat empty as "no value".
std::string FirstLine(const std::string& APath) {
  std::string text = ReadSmallFile(APath);
  const size_t end = text.find('\n');
  return std::string(Trim(std::string_view(text).substr(0, end)));
}

// Sizes are counts of fragments times the fragment size; Free counts all free blocks, including
// those only root may use.
bool StatVfsDefault(const std::string& AMountPoint, TDiskSpace& ASpace) {
  struct statvfs st {};
  if (::statvfs(AMountPoint.c_str(), &st) != 0) return false;
  ASpace.Total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  ASpace.Free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
  return true;
}

// Only block devices are probed; cache file "/dev/null" makes blkid read the device afresh rather
// than trust a stored cache. Both tag strings are allocated by blkid and freed here.
TVolumeId VolumeDefault(const std::string& ADevice) {
  TVolumeId id;
  if (ADevice.rfind("/dev/", 0) != 0) return id;
  blkid_cache cache = nullptr;
  if (blkid_get_cache(&cache, "/dev/null") != 0) return id;  // no cache file: probe afresh
  if (char* label = blkid_get_tag_value(cache, "LABEL", ADevice.c_str())) {
    id.Label = label;
    std::free(label);
  }
  if (char* uuid = blkid_get_tag_value(cache, "UUID", ADevice.c_str())) {
    id.Serial = VolumeSerialFromUuid(uuid);
    std::free(uuid);
  }
  blkid_put_cache(cache);
  return id;
}

std::string EnvDefault(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? std::string(value) : std::string();
}

// CLOCK_BOOTTIME keeps counting through suspend; 0 on failure.
uint64_t UptimeDefault() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Joins every IPv4 and IPv6 address of the named interface with commas, in getifaddrs order; other
// families and entries without an address are skipped.
std::string AddressesDefault(const std::string& AAdapter) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string text;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || AAdapter != it->ifa_name) continue;
    char buffer[INET6_ADDRSTRLEN] = {};
    const int family = it->ifa_addr->sa_family;
    const void* address = nullptr;
    if (family == AF_INET) address = &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr;
    if (family == AF_INET6) address = &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    if (!address || !inet_ntop(family, address, buffer, sizeof buffer)) continue;
    if (!text.empty()) text += ",";
    text += buffer;
  }
  freeifaddrs(list);
  return text;
}

const passwd* OwnUser() { return getpwuid(geteuid()); }

bool IsRemovableBlock(const THostRoots& ARoots, const std::string& ADevice) {
  // /dev/sdb1 → block/sdb/removable; a partition's disk is its name without the digits.
  if (ADevice.rfind("/dev/", 0) != 0) return false;
  // Names with a further '/' are refused so the path built below stays inside block/.
  std::string name = ADevice.substr(5);
  if (name.find('/') != std::string::npos) return false;
  // First the full name, then the name with trailing digits removed: "/dev/sdb1" tries block/sdb1,
  // then block/sdb. An empty flag means the file was not found.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string flag = FirstLine(ARoots.Sys + "/block/" + name + "/removable");
    if (!flag.empty()) return flag == "1";
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
  }
  return false;
}

// The order matters: network and optical types win over the device test, and only a /dev/ device
// can be Removable or Fixed.
std::string DriveTypeOf(const THostRoots& ARoots, const TMountEntry& AEntry) {
  const std::string_view type = AEntry.FileSystem;
  if (IsNetworkFileSystem(type)) return "Network";
  if (type == "iso9660" || type == "udf") return "CD-ROM";
  if (type == "tmpfs" || type == "ramfs") return "RAM Disk";
  if (AEntry.Device.rfind("/dev/", 0) == 0) return IsRemovableBlock(ARoots, AEntry.Device) ? "Removable" : "Fixed";
  return "Unknown";
}

}  // namespace

// ---------------------------------------------------------------- parsing

std::string ReadSmallFile(const std::string& APath) {
  // Reads in one call into a buffer sized at the cap and then shrinks it to the count read, so a
  // small /proc file costs one read and an empty file gives "".
  std::ifstream in(APath, std::ios::binary);
  if (!in) return std::string();
  std::string text(kMaxFileSize, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The first line whose trimmed key equals AKey wins; both key and value are trimmed, and lines
// without the separator are skipped.
std::string FindKeyValue(std::string_view AText, std::string_view AKey, char ASeparator) {
  while (!AText.empty()) {
    const size_t end = AText.find('\n');
    std::string_view line = AText.substr(0, end);
    AText = end == std::string_view::npos ? std::string_view() : AText.substr(end + 1);
    const size_t sep = line.find(ASeparator);
    if (sep == std::string_view::npos) continue;
    if (Trim(line.substr(0, sep)) == AKey) return std::string(Trim(line.substr(sep + 1)));
  }
  return std::string();
}

std::string UnquoteShellValue(std::string_view AValue) {
  AValue = Trim(AValue);
  // Strips one pair of matching outer quotes, then keeps the character after each backslash:
  // "\"a\\\"b\"" gives a"b.
  if (AValue.size() >= 2 && (AValue.front() == '"' || AValue.front() == '\'') && AValue.back() == AValue.front())
    AValue = AValue.substr(1, AValue.size() - 2);
  std::string text;
  for (size_t i = 0; i < AValue.size(); ++i) {
    if (AValue[i] == '\\' && i + 1 < AValue.size()) ++i;
    text += AValue[i];
  }
  return text;
}

// Turns a backslash and three octal digits into one byte, so "my\040disk" gives "my disk"; a
// backslash without three octal digits after it stays as it is.
std::string UnescapeMountField(std::string_view AField) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string text;
  for (size_t i = 0; i < AField.size(); ++i) {
    if (AField[i] == '\\' && i + 3 < AField.size() && octal(AField[i + 1]) && octal(AField[i + 2]) &&
        octal(AField[i + 3])) {
      text += static_cast<char>(((AField[i + 1] - '0') << 6) | ((AField[i + 2] - '0') << 3) | (AField[i + 3] - '0'));
      i += 3;
      continue;
    }
    text += AField[i];
  }
  return text;
}

// Keeps the first three blank-separated fields of each line (device, mount point, file system
// type); a line with fewer is skipped. Only the first two are unescaped.
std::vector<TMountEntry> ParseMounts(std::string_view AText) {
  std::vector<TMountEntry> list;
  while (!AText.empty()) {
    const size_t end = AText.find('\n');
    const std::string_view line = AText.substr(0, end);
    AText = end == std::string_view::npos ? std::string_view() : AText.substr(end + 1);
    std::array<std::string_view, 3> fields;
    size_t count = 0, pos = 0;
    while (count < fields.size() && pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      const size_t start = pos;
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
      if (pos > start) fields[count++] = line.substr(start, pos - start);
    }
    if (count < fields.size()) continue;
    list.push_back({UnescapeMountField(fields[0]), UnescapeMountField(fields[1]), std::string(fields[2])});
  }
  return list;
}

bool IsPseudoFileSystem(std::string_view AType) {
  static constexpr std::string_view kPseudo[] = {
      "proc",      "sysfs",    "cgroup",  "cgroup2",     "devpts",   "devtmpfs", "securityfs", "debugfs",
      "tracefs",   "pstore",   "bpf",     "mqueue",      "hugetlbfs", "configfs", "fusectl",   "autofs",
      "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",    "selinuxfs", "nfsd",    "fuse.gvfsd-fuse", "fuse.portal"};
  return std::find(std::begin(kPseudo), std::end(kPseudo), AType) != std::end(kPseudo);
}

bool IsNetworkFileSystem(std::string_view AType) {
  static constexpr std::string_view kNetwork[] = {"nfs",  "nfs4",      "cifs",      "smb3",     "smbfs",
                                                  "9p",   "ceph",      "glusterfs", "fuse.sshfs", "afs",
                                                  "ncpfs", "fuse.glusterfs"};
  return std::find(std::begin(kNetwork), std::end(kNetwork), AType) != std::end(kNetwork);
}

// Uses only the aggregate "cpu " line; missing trailing columns stay zero. Idle includes iowait,
// and Kernel includes Idle, which CpuLoadPercent depends on.
bool ParseCpuTimes(std::string_view AText, TCpuTimes& ATimes) {
  while (!AText.empty()) {
    const size_t end = AText.find('\n');
    std::string_view line = AText.substr(0, end);
    AText = end == std::string_view::npos ? std::string_view() : AText.substr(end + 1);
    if (line.substr(0, 4) != "cpu ") continue;
    std::array<uint64_t, 8> values{};
    line.remove_prefix(4);
    for (uint64_t& value : values) {
      line = Trim(line);
      if (line.empty()) break;
      value = ToUInt64(line);
      const size_t blank = line.find(' ');
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank);
    }
    // user nice system idle iowait irq softirq steal
    ATimes.User = values[0];
    ATimes.Nice = values[1];
    ATimes.Idle = values[3] + values[4];
    ATimes.Kernel = values[2] + values[5] + values[6] + values[7] + ATimes.Idle;
    return true;
  }
  return false;
}

// Counters that went backwards count as no growth. Example: Kernel 100 to 200 (Idle 80 to 150) and
// User 50 to 80 gives total 130, idle 70, so (130-70)*100/130 = 46.
uint32_t CpuLoadPercent(const TCpuTimes& APrevious, const TCpuTimes& ACurrent) {
  const auto grown = [](uint64_t AOld, uint64_t ANew) { return ANew >= AOld ? ANew - AOld : 0; };
  const uint64_t total = grown(APrevious.Kernel, ACurrent.Kernel) + grown(APrevious.User, ACurrent.User) +
                         grown(APrevious.Nice, ACurrent.Nice);
  const uint64_t idle = grown(APrevious.Idle, ACurrent.Idle);
  if (idle >= total) return 0;
  return static_cast<uint32_t>((total - idle) * 100 / total);
}

// Takes the first eight hex digits, skipping '-', and stops at any other character: "ABCD-1234"
// gives 0xABCD1234, and a longer UUID "1234abcd-..." gives 0x1234ABCD.
uint32_t VolumeSerialFromUuid(std::string_view AUuid) {
  uint32_t serial = 0;
  int digits = 0;
  for (char c : AUuid) {
    if (digits == 8) break;
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else if (c == '-') continue;
    else break;
    serial = (serial << 4) | static_cast<uint32_t>(value);
    ++digits;
  }
  return serial;
}

// ---------------------------------------------------------------- drives

void TDiskList::Refresh(const THostRoots& ARoots, bool ASkipNetworkSizes) {
  // Built apart from FList so FindByMountPoint below still sees the last refresh; entries are
  // shared and const, so readers holding old ones are unaffected.
  std::vector<std::shared_ptr<const TDiskInfo>> list;
  for (const TMountEntry& entry : ParseMounts(ReadSmallFile(ARoots.Mounts))) {
    if (IsPseudoFileSystem(entry.FileSystem)) continue;
    // A path mounted twice is the last mount's.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& AInfo) { return AInfo->MountPoint == entry.MountPoint; }),
               list.end());
    auto info = std::make_shared<TDiskInfo>();
    info->MountPoint = entry.MountPoint;
    info->Device = entry.Device;
    info->FileSystem = entry.FileSystem;
    info->DriveType = DriveTypeOf(ARoots, entry);
    info->IsNetwork = IsNetworkFileSystem(entry.FileSystem);
    const auto previous = FindByMountPoint(entry.MountPoint);
    // Network sizes are then carried over from the last refresh, or left at their defaults for a
    // mount not seen before.
    if (info->IsNetwork && ASkipNetworkSizes) {
      if (previous) {
        info->TotalSpace = previous->TotalSpace;
        info->FreeSpace = previous->FreeSpace;
      }
    } else {
      TDiskSpace space;
      if (ARoots.StatVfs && ARoots.StatVfs(entry.MountPoint, space)) {
        info->TotalSpace = space.Total;
        info->FreeSpace = space.Free;
      }
    }
    // Label and serial do not change while mounted: probed once per mount.
    if (previous && previous->Device == entry.Device) {
      info->VolumeLabel = previous->VolumeLabel;
      info->SerialNumber = previous->SerialNumber;
    } else if (ARoots.Volume && !info->IsNetwork) {
      const TVolumeId id = ARoots.Volume(entry.Device);
      info->VolumeLabel = id.Label;
      info->SerialNumber = id.Serial;
    }
    list.push_back(std::move(info));
  }
  FList = std::move(list);
}

std::shared_ptr<const TDiskInfo> TDiskList::FindByMountPoint(std::string_view AMountPoint) const {
  for (const auto& info : FList)
    if (info->MountPoint == AMountPoint) return info;
  return nullptr;
}

// ---------------------------------------------------------------- host

THostInfo::THostInfo() : THostInfo(THostRoots{}) {}

// Any hook left empty gets the real system reader, so callers can replace one without supplying
// all of them; uname is only called when a name is missing.
THostInfo::THostInfo(THostRoots ARoots) : FRoots(std::move(ARoots)) {
  if (!FRoots.StatVfs) FRoots.StatVfs = StatVfsDefault;
  if (!FRoots.Volume) FRoots.Volume = VolumeDefault;
  if (!FRoots.Env) FRoots.Env = EnvDefault;
  if (!FRoots.UptimeMs) FRoots.UptimeMs = UptimeDefault;
  if (!FRoots.Addresses) FRoots.Addresses = AddressesDefault;
  if (FRoots.Machine.empty() || FRoots.KernelRelease.empty()) {
    utsname names{};
    if (uname(&names) == 0) {
      if (FRoots.Machine.empty()) FRoots.Machine = names.machine;
      if (FRoots.KernelRelease.empty()) FRoots.KernelRelease = names.release;
    }
  }
}

std::string THostInfo::CpuInfoValue(const char* AKey) const {
  return FindKeyValue(ReadSmallFile(FRoots.Proc + "/cpuinfo"), AKey, ':');
}

std::string THostInfo::CPUName() const { return CpuInfoValue("model name"); }
std::string THostInfo::CPUVendor() const { return CpuInfoValue("vendor_id"); }

std::string THostInfo::CPUIdentifier() const {
  const std::string text = ReadSmallFile(FRoots.Proc + "/cpuinfo");
  const std::string family = FindKeyValue(text, "cpu family", ':');
  // An x86 cpuinfo has "cpu family" and gives e.g. "Family 6 Model 158 Stepping 10"; otherwise the
  // "CPU implementer" value is returned as it stands.
  if (family.empty()) return FindKeyValue(text, "CPU implementer", ':');
  return "Family " + family + " Model " + FindKeyValue(text, "model", ':') + " Stepping " +
         FindKeyValue(text, "stepping", ':');
}

uint32_t THostInfo::CPUSpeed() const {
  // The sysfs value is in kHz, so 3600000 gives 3600 MHz; without it the cpuinfo figure "2400.000"
  // gives 2400.
  const std::string khz = FirstLine(FRoots.Sys + "/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  if (!khz.empty()) return static_cast<uint32_t>(ToUInt64(khz) / 1000);
  return static_cast<uint32_t>(ToUInt64(CpuInfoValue("cpu MHz")));
}

// Counts "processor" entries, one per logical CPU listed; 0 if cpuinfo cannot be read.
uint32_t THostInfo::CPUCount() const {
  const std::string text = ReadSmallFile(FRoots.Proc + "/cpuinfo");
  uint32_t count = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && Trim(line.substr(0, colon)) == "processor") ++count;
  }
  return count;
}

std::string THostInfo::CPUArchitecture() const {
  const std::string& machine = FRoots.Machine;
  if (machine == "x86_64") return "x64 (64-bit)";
  // Matches i386 through i686: four characters, 'i' first, "86" last.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86 (32-bit)";
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  if (machine.rfind("arm", 0) == 0) return "ARM";
  if (machine == "ia64") return "IA64";
  return "Unknown";
}

TCpuTimes THostInfo::CpuTimes() const {
  TCpuTimes times;
  ParseCpuTimes(ReadSmallFile(FRoots.Proc + "/stat"), times);
  return times;
}

uint64_t THostInfo::MemInfoBytes(const char* AKey) const {
  // meminfo gives kB, so "16316412 kB" becomes 16316412 * 1024 bytes; a missing key gives 0.
  return ToUInt64(FindKeyValue(ReadSmallFile(FRoots.Proc + "/meminfo"), AKey, ':')) * 1024;
}

uint64_t THostInfo::TotalMemory() const { return MemInfoBytes("MemTotal"); }
uint64_t THostInfo::AvailableMemory() const { return MemInfoBytes("MemAvailable"); }
uint64_t THostInfo::PageFileTotal() const { return MemInfoBytes("SwapTotal"); }
uint64_t THostInfo::PageFileFree() const { return MemInfoBytes("SwapFree"); }

uint32_t THostInfo::MemoryLoad() const {
  const uint64_t total = TotalMemory();
  const uint64_t available = AvailableMemory();
  // Example: total 16 GiB and 4 GiB available gives 75; no data or an odd reading gives 0.
  if (total == 0 || available >= total) return 0;
  return static_cast<uint32_t>((total - available) * 100 / total);
}

std::string THostInfo::Dmi(const char* AFile) const { return FirstLine(FRoots.Sys + "/class/dmi/id/" + AFile); }

std::string THostInfo::OsReleaseValue(const char* AKey) const {
  return UnquoteShellValue(FindKeyValue(ReadSmallFile(FRoots.OsRelease), AKey, '='));
}

std::string THostInfo::WindowsBuild() const { return FRoots.KernelRelease; }

std::string THostInfo::Env(const char* AName) const { return FRoots.Env(AName); }

std::string THostInfo::TempDirectory() const {
  std::string dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  // The result always ends in '/'.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string THostInfo::UserDirectory() const {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* user = OwnUser()) return user->pw_dir ? user->pw_dir : "";
  return std::string();
}

std::string THostInfo::UserName() const {
  if (const passwd* user = OwnUser()) return user->pw_name ? user->pw_name : "";
  return std::string();
}

std::string THostInfo::ComputerName() const {
  char name[256] = {};
  // One byte is held back so the name stays zero-terminated even if it is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string THostInfo::AppDataDirectory() const {
  const std::string dir = Env("XDG_CONFIG_HOME");
  return dir.empty() ? UserDirectory() + "/.config" : dir;
}

std::string THostInfo::LocalAppDataDirectory() const {
  const std::string dir = Env("XDG_DATA_HOME");
  return dir.empty() ? UserDirectory() + "/.local/share" : dir;
}

std::string THostInfo::UserDir(const char* AXdgKey, const char* ADefault) const {
  // user-dirs.dirs: XDG_MUSIC_DIR="$HOME/Music"
  const std::string home = UserDirectory();
  std::string value = UnquoteShellValue(FindKeyValue(ReadSmallFile(AppDataDirectory() + "/user-dirs.dirs"), AXdgKey, '='));
  if (value.empty()) return home + "/" + ADefault;
  // "$HOME/Music" becomes the home directory plus "/Music"; other values are used as they stand.
  if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
  return value;
}

uint64_t THostInfo::SystemUptimeMs() const { return FRoots.UptimeMs(); }

bool THostInfo::IsAdmin() const { return geteuid() == 0; }

std::vector<TAdapterFacts> THostInfo::NetworkAdapters() const {
  std::vector<TAdapterFacts> list;
  std::error_code error;
  const std::filesystem::path classDir = FRoots.Sys + "/class/net";
  std::vector<std::string> names;
  // Read errors leave the list short or empty rather than throwing; sorting gives a stable order
  // between calls.
  for (const auto& entry : std::filesystem::directory_iterator(classDir, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsRealAdapter(name)) continue;
    const std::string dir = classDir.string() + "/" + name;
    TAdapterFacts facts;
    facts.Name = name;
    const std::string alias = FirstLine(dir + "/ifalias");
    facts.Description = alias.empty() ? name : alias;
    // Software-made interfaces appear under devices/virtual/net, so an adapter absent there counts
    // as physical.
    facts.Physical = !std::filesystem::exists(FRoots.Sys + "/devices/virtual/net/" + name, error);
    facts.MacAddress = FirstLine(dir + "/address");
    std::transform(facts.MacAddress.begin(), facts.MacAddress.end(), facts.MacAddress.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    facts.Manufacturer = FirstLine(dir + "/device/vendor");
    facts.ProductName = FirstLine(dir + "/device/device");
    // The driver name is the last part of the symlink target; the error is cleared because it is
    // reused by later calls.
    const std::filesystem::path driver = std::filesystem::read_symlink(dir + "/device/driver", error);
    if (!error) facts.ServiceName = driver.filename();
    error.clear();
    const std::string speed = FirstLine(dir + "/speed");
    // A leading '-' (no link) leaves Speed at its default; otherwise the value is scaled by one
    // million.
    if (!speed.empty() && speed[0] != '-') facts.Speed = ToUInt64(speed) * 1000000;
    facts.MaxSpeed = facts.Speed;
    facts.NetworkAddresses = FRoots.Addresses(name);
    list.push_back(std::move(facts));
  }
  return list;
}

bool THostInfo::IsRealAdapter(const std::string& AName) const {
  constexpr const char* kLoopbackType = "772";  // ARPHRD_LOOPBACK
  const std::string dir = FRoots.Sys + "/class/net/" + AName;
  std::error_code error;
  // A '/' in the name would let the built path leave class/net.
  if (AName.empty() || AName.find('/') != std::string::npos) return false;
  if (FirstLine(dir + "/type") == kLoopbackType) return false;
  // tun/tap, and bridges, veth pairs, dummies, docker's: made by software, no device behind.
  if (std::filesystem::exists(dir + "/tun_flags", error)) return false;
  // Only interfaces with a device link count, which leaves out bridges, veth pairs and other
  // software ones.
  return std::filesystem::exists(dir + "/device", error);
}

bool THostInfo::AdapterCounters(const std::string& AName, TAdapterCounters& ACounters) const {
  const std::string dir = FRoots.Sys + "/class/net/" + AName + "/statistics/";
  std::error_code error;
  // Fails on a '/' in the name or when there is no statistics directory; a counter file that
  // cannot be read then gives 0.
  if (AName.find('/') != std::string::npos || !std::filesystem::is_directory(dir, error)) return false;
  const auto read = [&](const char* AFile) { return ToUInt64(FirstLine(dir + AFile)); };
  ACounters.RxBytes = read("rx_bytes");
  ACounters.TxBytes = read("tx_bytes");
  ACounters.RxPackets = read("rx_packets");
  ACounters.TxPackets = read("tx_packets");
  ACounters.RxErrors = read("rx_errors");
  ACounters.TxErrors = read("tx_errors");
  return true;
}

}  // namespace zorvu
