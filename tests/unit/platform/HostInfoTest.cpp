// THostInfo against a fixture computer (exact values) and this machine (plausibility).
#include "platform/HostInfo.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/HostFixture.h"

namespace zorvu {
namespace {

using testing::THostFixture;

TEST(HostInfoTest, ProcessorMemoryBoardAndSystemFromTheFixture) {
  THostFixture fixture;
  const THostInfo host(fixture.Roots());
  EXPECT_EQ(host.CPUName(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");  // padding stripped
  EXPECT_EQ(host.CPUVendor(), "GenuineIntel");
  EXPECT_EQ(host.CPUIdentifier(), "Family 6 Model 158 Stepping 10");
  // The speed is read again on each call. The cpufreq value written next is in kHz, so 4600000
  // reads as 4600 MHz and takes precedence over cpuinfo's MHz.
  EXPECT_EQ(host.CPUSpeed(), 3192u);  // no cpufreq: cpuinfo's MHz
  fixture.Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4600000\n");
  EXPECT_EQ(host.CPUSpeed(), 4600u);
  // Counts the two "processor" blocks, even though the second one carries no model details.
  EXPECT_EQ(host.CPUCount(), 2u);
  EXPECT_EQ(host.CPUArchitecture(), "x64 (64-bit)");
  EXPECT_EQ(host.TotalMemory(), 17179869184ull);
  EXPECT_EQ(host.AvailableMemory(), 4294967296ull);
  // (total - available) / total = (16 GiB - 4 GiB) / 16 GiB = 75 percent.
  EXPECT_EQ(host.MemoryLoad(), 75u);
  EXPECT_EQ(host.PageFileTotal(), 2147483648ull);
  EXPECT_EQ(host.PageFileFree(), 1073741824ull);
  EXPECT_EQ(host.MainboardManufacturer(), "ACME Boards");
  EXPECT_EQ(host.BIOSDate(), "03/14/2024");
  EXPECT_EQ(host.BIOSVendor(), "");  // absent in /sys: empty
  // The Windows-named getters are filled from os-release fields: the product from PRETTY_NAME, the
  // version from VERSION_ID, the edition from ID and the display version from VERSION_CODENAME.
  // The build is the kernel release given in the roots.
  EXPECT_EQ(host.WindowsProductName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(host.WindowsVersion(), "12");
  EXPECT_EQ(host.WindowsEditionID(), "debian");
  EXPECT_EQ(host.WindowsDisplayVersion(), "bookworm");
  EXPECT_EQ(host.WindowsBuild(), "6.1.0-18-amd64");
  EXPECT_EQ(host.SystemUptimeMs(), 123456789u);
  // Env holds no temporary-folder variable, so the fallback "/tmp/" with a trailing slash is
  // expected.
  EXPECT_EQ(host.TempDirectory(), "/tmp/");
  EXPECT_EQ(host.UserDirectory(), "/home/op");
  // With no user-dirs file, the music folder is HOME plus "/Music".
  EXPECT_EQ(host.MusicDirectory(), "/home/op/Music");
  fixture.Write("home-config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Музыка\"\n");
  fixture.Env["XDG_CONFIG_HOME"] = fixture.Folder / "home-config";
  // The user-dirs entry "$HOME/…" has $HOME replaced with the Env value, giving a path under
  // /home/op.
  EXPECT_EQ(THostInfo(fixture.Roots()).MusicDirectory(), "/home/op/Музыка");
}

TEST(HostInfoTest, ArchitectureNames) {
  const std::pair<const char*, const char*> cases[] = {{"x86_64", "x64 (64-bit)"}, {"i686", "x86 (32-bit)"},
                                                       {"aarch64", "ARM64"},       {"armv7l", "ARM"},
                                                       {"ia64", "IA64"},           {"riscv64", "Unknown"}};
  // Only Machine is set here; every other root is left at its default. Any machine string outside
  // the table reads as "Unknown".
  for (const auto& [machine, text] : cases) {
    THostRoots roots;
    roots.Machine = machine;
    EXPECT_EQ(THostInfo(roots).CPUArchitecture(), text) << machine;
  }
}

TEST(HostInfoTest, DrivesLeavePseudoFileSystemsOutAndSkipNetworkSizesOnRequest) {
  THostFixture fixture;
  const THostRoots roots = fixture.Roots();
  TDiskList disks;
  // The false argument makes this a full refresh that asks every listed mount for its sizes.
  disks.Refresh(roots, false);
  ASSERT_EQ(disks.Count(), 4u);  // /, the stick, nfs, /run
  EXPECT_EQ(disks.GetItem(0)->MountPoint, "/");
  // Mount points are matched as given, so a drive letter finds nothing.
  EXPECT_EQ(disks.FindByMountPoint("C"), nullptr);
  EXPECT_EQ(disks.FindByMountPoint("/proc"), nullptr);
  const auto root = disks.FindByMountPoint("/");
  // The root's device, sda1, sits on sda, whose removable flag is 0, which makes it Fixed. The
  // stick's device is on sdb, flagged 1, which makes it Removable.
  EXPECT_EQ(root->DriveType, "Fixed");
  EXPECT_EQ(root->FileSystem, "ext4");
  EXPECT_EQ(root->VolumeLabel, "root");
  EXPECT_EQ(root->SerialNumber, 0x1234ABCDu);
  EXPECT_EQ(root->TotalSpace, 100ull << 30);
  const auto stick = disks.FindByMountPoint("/media/usb stick");  // \040 decoded
  ASSERT_NE(stick, nullptr);
  EXPECT_EQ(stick->DriveType, "Removable");
  // tmpfs is reported as a RAM disk and nfs4 as a network drive.
  EXPECT_EQ(disks.FindByMountPoint("/run")->DriveType, "RAM Disk");
  const auto nfs = disks.FindByMountPoint("/mnt/nfs");
  EXPECT_EQ(nfs->DriveType, "Network");
  EXPECT_EQ(nfs->TotalSpace, 1ull << 40);

  // The periodic refresh does not ask a network mount (a dead server would hang it) but keeps
  // its last sizes; local mounts are asked again.
  fixture.Space["/"].Free = 1;
  disks.Refresh(roots, true);
  // The count is still 1, from the first full refresh; the periodic refresh did not ask this mount
  // again.
  EXPECT_EQ(fixture.StatCalls["/mnt/nfs"], 1);
  EXPECT_EQ(disks.FindByMountPoint("/mnt/nfs")->TotalSpace, 1ull << 40);
  EXPECT_EQ(disks.FindByMountPoint("/")->FreeSpace, 1u);

  // A file system whose sizes cannot be read is listed with zero sizes.
  fixture.Mounts += "/dev/sr0 /media/cdrom iso9660 ro 0 0\n";
  fixture.WriteMounts();
  disks.Refresh(roots, true);
  const auto cd = disks.FindByMountPoint("/media/cdrom");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->DriveType, "CD-ROM");
  EXPECT_EQ(cd->TotalSpace, 0u);
}

TEST(HostInfoTest, ParsersStayWithinWhatTheyAreGiven) {
  // \040 decodes to a space and \011 to a tab; a trailing lone backslash is kept as it is.
  EXPECT_EQ(UnescapeMountField("/a\\040b\\011c\\"), "/a b\tc\\");
  // An escape with fewer than three digits is left as literal text.
  EXPECT_EQ(UnescapeMountField("\\04"), "\\04");
  // Of the four lines, the blank ones and the two-field line are dropped; only "x y z" becomes an
  // entry.
  EXPECT_EQ(ParseMounts("only two\n\n  \nx y z\n").size(), 1u);
  EXPECT_EQ(UnquoteShellValue("\"a \\\"b\\\"\""), "a \"b\"");
  EXPECT_EQ(UnquoteShellValue("'x'"), "x");
  // The first matching key wins, and key and value are trimmed: "b = 2 " gives "2" and the later
  // b=3 is ignored. A line without the separator gives an empty result.
  EXPECT_EQ(FindKeyValue("a=1\nb = 2 \nb=3", "b", '='), "2");
  EXPECT_EQ(FindKeyValue("no separator", "no", '='), "");
  TCpuTimes times;
  // Only the aggregate "cpu" line is accepted; per-core lines such as cpu0 are not.
  EXPECT_FALSE(ParseCpuTimes("cpu0 1 2 3\n", times));
  EXPECT_TRUE(ParseCpuTimes("cpu  1 2 3", times));  // short line: the rest are 0
  EXPECT_EQ(times.User, 1u);
  EXPECT_EQ(times.Kernel, 3u);
  // The serial is taken from the leading hex digits, with the dash skipped, as far as eight
  // digits. Parsing stops at the first character that is not hex, so "12zz" gives 0x12, and an
  // empty string gives 0.
  const std::pair<const char*, uint32_t> serials[] = {
      {"1234-ABCD", 0x1234ABCD}, {"c0ffee01-0000-4000-8000-000000000000", 0xC0FFEE01}, {"", 0}, {"12zz", 0x12}};
  for (const auto& [uuid, serial] : serials) EXPECT_EQ(VolumeSerialFromUuid(uuid), serial) << uuid;
}

TEST(HostInfoTest, CpuLoadIsTheBusyShareBetweenTwoReadings) {
  const TCpuTimes boot{};
  const TCpuTimes first{800, 900, 100, 0};  // 1000 ticks, 800 idle
  const TCpuTimes second{850, 1000, 200, 0};  // 200 more, 50 idle
  // The load is the busy share of the ticks between two readings. From boot to first: 1000 ticks,
  // 800 idle, so 200 / 1000 = 20 percent. From first to second: 200 ticks, 50 idle, so 150 / 200 =
  // 75 percent.
  EXPECT_EQ(CpuLoadPercent(boot, first), 20u);
  EXPECT_EQ(CpuLoadPercent(first, second), 75u);
  // No elapsed ticks gives 0 rather than a division by zero.
  EXPECT_EQ(CpuLoadPercent(second, second), 0u);
  EXPECT_EQ(CpuLoadPercent(second, first), 0u);  // counters that went back
}

TEST(HostInfoTest, AdaptersAndTheirCounters) {
  THostFixture fixture;
  const THostInfo host(fixture.Roots());
  const std::vector<TAdapterFacts> adapters = host.NetworkAdapters();
  ASSERT_EQ(adapters.size(), 1u);  // the loopback is not an adapter
  EXPECT_EQ(adapters[0].Name, "eth0");
  EXPECT_TRUE(adapters[0].Physical);
  // sysfs gives the speed in Mb/s; it is multiplied by 1000000 to give bits per second.
  EXPECT_EQ(adapters[0].Speed, 1000000000u);
  // The MAC address is upper-cased.
  EXPECT_EQ(adapters[0].MacAddress, "0A:1B:2C:3D:4E:5F");
  TAdapterCounters counters;
  ASSERT_TRUE(host.AdapterCounters("eth0", counters));
  EXPECT_EQ(counters.TxPackets, 20u);
  EXPECT_FALSE(host.AdapterCounters("gone0", counters));
  // A name with path parts in it is refused rather than followed out of sys/class/net.
  EXPECT_FALSE(host.AdapterCounters("../../etc", counters));
}

// Only adapters with a device behind them are listed, whatever they are called: the sysfs
// entries decide, as the kernel makes them for each kind of interface.
TEST(HostInfoTest, SoftwareInterfacesAreNotAdapters) {
  THostFixture fixture;
  // Each interface gets an Ethernet type and a statistics file, the same as a real adapter. The
  // listed entries are what mark its kind.
  const auto add = [&](const std::string& AName, std::initializer_list<const char*> AEntries) {
    fixture.Write("sys/class/net/" + AName + "/type", "1\n");
    fixture.Write("sys/class/net/" + AName + "/statistics/rx_bytes", "0");
    for (const char* entry : AEntries) fixture.Write("sys/class/net/" + AName + "/" + entry, "1\n");
  };
  add("docker0", {"bridge/bridge_id"});
  add("br0", {"bridge/bridge_id"});
  add("veth1a2b", {"iflink"});
  add("tun0", {"tun_flags"});
  add("tap3", {"tun_flags", "device/uevent"});  // a tap bound to a device is still a tap
  add("wg0", {});
  add("ifb0", {});
  add("lo2", {});
  fixture.Write("sys/class/net/lo2/type", "772\n");
  add("enp3s0", {"device/vendor"});
  add("wlan0", {"device/vendor", "phy80211/name"});
  add("docker-nic", {"device/vendor"});  // named like a virtual one, yet a device
  const THostInfo host(fixture.Roots());
  std::vector<std::string> names;
  for (const TAdapterFacts& facts : host.NetworkAdapters()) names.push_back(facts.Name);
  // The list is sorted by name and includes eth0 from the fixture's constructor. The tap with a
  // device entry is still excluded.
  EXPECT_EQ(names, (std::vector<std::string>{"docker-nic", "enp3s0", "eth0", "wlan0"}));
  EXPECT_FALSE(host.IsRealAdapter("lo"));
  EXPECT_FALSE(host.IsRealAdapter("../../devices"));
  EXPECT_FALSE(host.IsRealAdapter("gone0"));
}

// Reads the real machine through the default roots, so only loose bounds are checked.
TEST(HostInfoTest, ThisMachineIsPlausible) {
  const THostInfo host;
  EXPECT_GT(host.CPUCount(), 0u);
  EXPECT_GT(host.TotalMemory(), 64ull << 20);
  EXPECT_LE(host.MemoryLoad(), 100u);
  EXPECT_GT(host.SystemUptimeMs(), 0u);
  EXPECT_FALSE(host.ComputerName().empty());
  EXPECT_EQ(host.IsAdmin(), geteuid() == 0);
  TDiskList disks;
  disks.Refresh(host.Roots(), true);
  EXPECT_NE(disks.FindByMountPoint("/"), nullptr);
  // The loopback is never listed; every adapter that is has a device behind it.
  for (const TAdapterFacts& facts : host.NetworkAdapters()) {
    EXPECT_NE(facts.Name, "lo");
    EXPECT_TRUE(facts.Physical) << facts.Name;
  }
  TAdapterCounters counters;
  // lo is left out of the adapter list, yet its counters can still be read by name.
  EXPECT_TRUE(host.AdapterCounters("lo", counters));
}

}  // namespace
}  // namespace zorvu
