/*
 * Builds a fake computer inside a temporary folder so THostInfo and TDiskList can be tested with
 * exact values. The constructor writes the proc, sys, os-release and mount-table files those
 * classes read. Roots() then returns paths into that folder, plus callbacks that answer disk
 * sizes, volume ids, environment, uptime and addresses from the maps below. The callbacks capture
 * this and look the maps up on every call, so a test may change a map or rewrite a file after
 * Roots() and later calls see it. The fixture must outlive every THostRoots it handed out.
 * StatCalls records how often each mount point's sizes were asked for.
 */
#pragma once
// A fixture computer for THostInfo: /proc, /sys, os-release and the mount table in a
// temporary folder, sizes and volume ids from tables the test fills.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/HostInfo.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::testing {

class THostFixture {
 public:
  THostFixture() {
    Write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
          "model name\t:   Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  \nstepping\t: 10\ncpu MHz\t\t: 3192.002\n\n"
          "processor\t: 1\nvendor_id\t: GenuineIntel\n\n");
    // Values are in kB. MemTotal 16777216 kB is 17179869184 bytes and MemAvailable 4194304 kB is
    // 4294967296 bytes, so the memory load comes to (16 - 4) / 16 = 75 percent.
    Write("proc/meminfo",
          "MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:    4194304 kB\n"
          "SwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n");
    Write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n");
    Write("sys/class/dmi/id/sys_vendor", "ACME Boards\n");
    Write("sys/class/dmi/id/bios_date", "03/14/2024\n");
    Write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n"
                            "VERSION_CODENAME=bookworm\n");
    // The stick's mount point uses the mount table's octal escape \040 for a space. proc and sysfs
    // are pseudo file systems that the disk list is expected to leave out.
    Mounts = "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\nsysfs /sys sysfs rw 0 0\n"
             "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\nserver:/srv /mnt/nfs nfs4 rw 0 0\n"
             "tmpfs /run tmpfs rw 0 0\n";
    WriteMounts();
    // Only sdb, the device behind the stick, is marked removable; sda behind / is not.
    Write("sys/block/sdb/removable", "1\n");
    Write("sys/block/sda/removable", "0\n");
    // Sizes are total then free, in bytes. They are keyed by the decoded mount point, with a real
    // space rather than \040, because that is the name the size callback is asked with.
    Space["/"] = {100ull << 30, 25ull << 30};
    Space["/media/usb stick"] = {8ull << 30, 2ull << 30};
    Space["/mnt/nfs"] = {1ull << 40, 1ull << 39};
    Volumes["/dev/sda1"] = {"root", 0x1234ABCD};
    Volumes["/dev/sdb1"] = {"STICK", 0xC0FFEE01};
    // eth0 has a device folder and a speed of 1000. lo is virtual and has no speed file.
    AddAdapter("eth0", false, "1000", {1000, 2000, 10, 20, 1, 2});
    AddAdapter("lo", true, "", {0, 0, 0, 0, 0, 0});
    Env["HOME"] = "/home/op";
  }

  // Parent folders are created as needed. The file is truncated, so a second Write to the same
  // path replaces its text rather than appending. Binary mode keeps the text byte for byte.
  void Write(const std::string& APath, const std::string& AText) {
    const std::string path = Folder / APath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << AText;
  }
  // Mounts is only the in-memory text; tests that append to it must call this again before the
  // next Refresh sees the change.
  void WriteMounts() { Write("proc/self/mounts", Mounts); }

  void AddAdapter(const std::string& AName, bool AVirtual, const std::string& ASpeed, const TAdapterCounters& ACounters) {
    const std::string dir = "sys/class/net/" + AName + "/";
    Write(dir + "address", "0a:1b:2c:3d:4e:5f\n");
    if (!ASpeed.empty()) Write(dir + "speed", ASpeed + "\n");
    // A software interface has no device behind it; the loopback says so by its type too.
    if (AVirtual) std::filesystem::create_directories(Folder / ("sys/devices/virtual/net/" + AName));
    else std::filesystem::create_directories(Folder / (dir + "device"));
    Write(dir + "type", AName == "lo" ? "772\n" : "1\n");
    SetCounters(AName, ACounters);
  }
  // Each counter goes to its own statistics file without a newline. Calling this again overwrites
  // the earlier values.
  void SetCounters(const std::string& AName, const TAdapterCounters& ACounters) {
    const std::string dir = "sys/class/net/" + AName + "/statistics/";
    Write(dir + "rx_bytes", std::to_string(ACounters.RxBytes));
    Write(dir + "tx_bytes", std::to_string(ACounters.TxBytes));
    Write(dir + "rx_packets", std::to_string(ACounters.RxPackets));
    Write(dir + "tx_packets", std::to_string(ACounters.TxPackets));
    Write(dir + "rx_errors", std::to_string(ACounters.RxErrors));
    Write(dir + "tx_errors", std::to_string(ACounters.TxErrors));
  }

  THostRoots Roots() {
    THostRoots roots;
    roots.Proc = Folder / "proc";
    roots.Sys = Folder / "sys";
    roots.OsRelease = Folder / "etc/os-release";
    roots.Mounts = Folder / "proc/self/mounts";
    // Every request is counted before the lookup, whether the mount is known or not. An unknown
    // mount returns false and leaves ASpace as it was.
    roots.StatVfs = [this](const std::string& AMount, TDiskSpace& ASpace) {
      std::lock_guard guard(Lock);
      ++StatCalls[AMount];
      auto it = Space.find(AMount);
      if (it == Space.end()) return false;
      ASpace = it->second;
      return true;
    };
    // An unknown device yields a default-constructed TVolumeId.
    roots.Volume = [this](const std::string& ADevice) {
      std::lock_guard guard(Lock);
      auto it = Volumes.find(ADevice);
      return it == Volumes.end() ? TVolumeId{} : it->second;
    };
    // Unlike the two callbacks above, this one takes no lock. An unset name reads as an empty
    // string.
    roots.Env = [this](const char* AName) {
      auto it = Env.find(AName);
      return it == Env.end() ? std::string() : it->second;
    };
    roots.UptimeMs = [this] { return UptimeMs; };
    // Only "lo" has addresses; every other adapter gets an empty list.
    roots.Addresses = [](const std::string& AName) { return AName == "lo" ? std::string("127.0.0.1,::1") : ""; };
    roots.Machine = "x86_64";
    roots.KernelRelease = "6.1.0-18-amd64";
    return roots;
  }

  TTempFolder Folder;
  std::string Mounts;
  // Guards Space, Volumes and StatCalls while the size and volume callbacks use them.
  std::mutex Lock;
  std::map<std::string, TDiskSpace> Space;
  std::map<std::string, TVolumeId> Volumes;
  std::map<std::string, int> StatCalls;
  std::map<std::string, std::string> Env;
  uint64_t UptimeMs = 123456789;
};

}  // namespace zorvu::testing
