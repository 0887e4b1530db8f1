// The host information device on a fixture computer: units, drive and adapter bindings,
// poll-once re-reads, CPU load, change events, settings and the catalogue.
#include "drivers/equipment/sysinfo/SysInfoDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "model/ConfigTree.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/HostFixture.h"

namespace zorvu {
namespace {

class SysInfoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AdapterRegistry().SetHost(std::make_shared<THostInfo>(Host.Roots()));
    Device = MakeDevice<TSysInfoDevice>();
  }
  void TearDown() override { Device->Stop(); }

  TSysInfoTag* Bind(const std::string& AParam, const std::string& ADrive = "C", uint8_t AUnit = 0) {
    if (Device->Groups().Count() == 0) {
      auto group = Device->CreateGroup(nullptr);
      group->SetName("G");
      Device->Groups().Add(std::move(group));
    }
    auto tag = std::make_unique<TSysInfoTag>();
    tag->SetDiskChar(ADrive);
    TParam* param = Device->FindParam(AParam);
    EXPECT_NE(param, nullptr) << AParam;
    if (param) tag->BindParam(*param, true);
    tag->SetName(tag->Name() + std::to_string(Device->Tags().Count()));
    tag->SetValueUnit(AUnit);
    tag->SetPeriod(0, 1000);
    tag->SetGroup(Device->Groups().GetItem(0));
    TSysInfoTag* raw = tag.get();
    raw->SetUpdateEvent([this, raw](const Value&, uint32_t, const FILETIME&) { ++Reports[raw->Name()]; });
    Device->AddTag(std::move(tag));
    return raw;
  }
  TTag* SystemTag(const std::string& AName) {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == AName) return Device->SystemTags().GetItem(i);
    return nullptr;
  }
  // One poll step a second later.
  void Step() {
    Fixture.Clock->Advance(1000);
    Device->ProcessQueue();
  }

  test::TTagFixture Fixture;
  testkit::TFakeConfiguration Config;
  testing::THostFixture Host;
  std::unique_ptr<TSysInfoDevice> Device;
  std::map<std::string, int> Reports;
};

TEST_F(SysInfoDeviceTest, HostValuesTakeEachTagsUnitAndReportTheirChange) {
  TSysInfoTag* mib = Bind("ОЗУ.TotalMemory", "C", vuMByte);
  TSysInfoTag* gib = Bind("ОЗУ.TotalMemory", "C", vuGByte);
  TSysInfoTag* uptime = Bind("Windows.SystemUptime");
  TSysInfoTag* name = Bind("Процессор.CPUName");
  TSysInfoTag* load = Bind("ОЗУ.MemoryLoad", "C", vuKByte);
  Device->Start(true);
  Device->ProcessQueue();
  EXPECT_EQ(mib->GetValue().AsInt64(), 16384);
  EXPECT_EQ(gib->GetValue().AsInt64(), 16);
  EXPECT_EQ(mib->GetQuality(), QualityGood);
  EXPECT_EQ(uptime->GetValue().AsInt64(), 123456);  // seconds
  EXPECT_EQ(name->GetValue().AsString(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(load->GetValue().AsInt64(), 75);  // a percentage keeps no unit
  EXPECT_EQ(Reports[mib->Name()], 1);
  EXPECT_EQ(Reports[uptime->Name()], 1);

  // Poll-once values are not read again; the others are, and a change is reported.
  Host.Write("proc/meminfo", "MemTotal: 1024 kB\nMemAvailable: 0 kB\n");
  Host.UptimeMs = 200000000;
  Step();
  EXPECT_EQ(mib->GetValue().AsInt64(), 16384);
  EXPECT_EQ(uptime->GetValue().AsInt64(), 200000);
  EXPECT_EQ(Reports[uptime->Name()], 2);
  // "Poll" makes every block due again, poll-once ones included.
  SystemTag("Poll")->SetWriteValue(Value(true));
  Device->ProcessSystemTags();
  Device->ProcessQueue();
  EXPECT_EQ(mib->GetValue().AsInt64(), 1);  // 1024 kB
}

TEST_F(SysInfoDeviceTest, CpuLoadFirstSinceBootThenSinceThePreviousReading) {
  TSysInfoTag* load = Bind("Процессор.CPULoad");
  Device->Start(true);
  Device->ProcessQueue();
  EXPECT_EQ(load->GetValue().AsString(), "20");  // 800 of 1000 ticks idle since boot
  Host.Write("proc/stat", "cpu  200 0 150 850 0 0 0 0\n");
  Step();
  EXPECT_EQ(load->GetValue().AsString(), "75");  // 200 ticks, 50 idle
}

TEST_F(SysInfoDeviceTest, DriveTagsFollowTheirMountPoint) {
  TSysInfoTag* percent = Bind("Информация о диске.FreeSpacePerc", "/", vuGByte);
  TSysInfoTag* total = Bind("Информация о диске.TotalSpace", "/", vuGByte);
  TSysInfoTag* serial = Bind("Информация о диске.SerialNumber", "/");
  TSysInfoTag* drive = Bind("Информация о диске.DriveType", "C");
  TSysInfoTag* stick = Bind("Информация о диске.TotalSpace", "/media/e", vuGByte);
  TSysInfoTag* label = Bind("Информация о диске.VolumeLabel", "/media/e");
  Device->Start(true);
  Device->ProcessQueue();
  EXPECT_EQ(percent->GetValue().AsInt64(), 25);  // 25 GiB of 100, the unit ignored
  EXPECT_EQ(total->GetValue().AsInt64(), 100);
  EXPECT_EQ(serial->GetValue().AsInt64(), 0x1234ABCD);
  for (TSysInfoTag* absent : {drive, stick, label}) {
    EXPECT_TRUE(absent->GetValue().IsNull()) << absent->Name();
    EXPECT_EQ(absent->GetQuality(), QualityNotConnected) << absent->Name();
  }

  // Plugged in: read at the next check, a second later, poll-once values included.
  Host.Mounts += "/dev/sdc1 /media/e vfat rw 0 0\n";
  Host.WriteMounts();
  Host.Space["/media/e"] = {32ull << 30, 1ull << 30};
  Host.Volumes["/dev/sdc1"] = {"E-STICK", 7};
  Step();
  EXPECT_EQ(stick->GetValue().AsInt64(), 32);
  EXPECT_EQ(label->GetValue().AsString(), "E-STICK");
  EXPECT_EQ(label->GetQuality(), QualityGood);

  // Pulled out: 8 again, and read again when it comes back.
  Host.Mounts.erase(Host.Mounts.find("/dev/sdc1"));
  Host.WriteMounts();
  Step();
  EXPECT_EQ(stick->GetQuality(), QualityNotConnected);
  Host.Mounts += "/dev/sdc1 /media/e vfat rw 0 0\n";
  Host.WriteMounts();
  Host.Space["/media/e"] = {64ull << 30, 1ull << 30};
  Step();
  EXPECT_EQ(stick->GetValue().AsInt64(), 64);
}

TEST_F(SysInfoDeviceTest, AFullSizedDriveOfNoSizeFailsItsPercentageWithALogLine) {
  TSysInfoTag* percent = Bind("Информация о диске.FreeSpacePerc", "/run");
  TSysInfoTag* type = Bind("Информация о диске.DriveType", "/run");
  Device->Start(true);
  Device->ProcessQueue();
  EXPECT_EQ(percent->GetQuality(), QualityBad);
  EXPECT_EQ(type->GetValue().AsString(), "RAM Disk");
  bool logged = false;
  for (const std::string& line : Fixture.Log->Lines())
    logged = logged || line.find("при чтении параметра FreeSpacePerc") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(SysInfoDeviceTest, AdapterTagsBindOnceTheListIsTakenAndReadTheirRates) {
  TSysInfoTag* speed = Bind("Информация о сетевом интерфейсе.Speed", "eth0", vuKByte);
  TSysInfoTag* bytesIn = Bind("Информация о сетевом интерфейсе.BytesPerSecIn", "eth0");
  TSysInfoTag* errors = Bind("Информация о сетевом интерфейсе.ErrorsPerSecOut", "eth0");
  TSysInfoTag* physical = Bind("Информация о сетевом интерфейсе.PhysicalAdapter", "eth0");
  TSysInfoTag* loopback = Bind("Информация о сетевом интерфейсе.PhysicalAdapter", "lo");
  TSysInfoTag* missing = Bind("Информация о сетевом интерфейсе.Adapter", "wlan9");
  EXPECT_EQ(missing->DiskChar(), "eth0");  // a new tag takes the first adapter
  missing->SetDiskChar("wlan9");
  loopback->SetDiskChar("lo");  // a stored name, as a file from before may hold
  Device->Start(true);
  Device->ProcessQueue();  // the first check starts the listing
  // Unbound while the listing had not landed; on a busy machine it may land within the step.
  if (AdapterRegistry().Names().empty()) {
    EXPECT_EQ(speed->GetQuality(), QualityNotConnected);
  }
  AdapterRegistry().WaitTask();
  Host.SetCounters("eth0", {5000, 2000, 10, 20, 1, 9});
  Step();  // binds, and lists again with a second sample
  AdapterRegistry().WaitTask();
  // The traffic goes on at the same rate: the next check's sample, which may land before
  // the tags are read, gives the same rates.
  Host.SetCounters("eth0", {9000, 2000, 10, 20, 1, 9});
  Step();
  EXPECT_EQ(speed->GetValue().AsInt64(), 1000000000 / 1004);  // an adapter's kilo is 1004
  EXPECT_EQ(physical->GetValue().AsBoolean(), true);
  EXPECT_EQ(loopback->GetQuality(), QualityNotConnected);  // not an adapter: never listed
  EXPECT_EQ(bytesIn->GetValue().AsInt64(), 4000);  // 4000 bytes in the second between the samples
  EXPECT_EQ(errors->GetValue().AsInt64(), 9);      // a count, not a rate
  EXPECT_EQ(missing->GetQuality(), QualityNotConnected);
}

TEST_F(SysInfoDeviceTest, SettingsKeepDriveAndUnitAndRefuseAnUnknownUnit) {
  TSysInfoTag* tag = Bind("ОЗУ.TotalMemory", "/data", vuMByte);
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("tag");
  tag->SaveSettings(*node);
  pugi::xml_node element = std::static_pointer_cast<TXmlConfigNode>(node)->Node();
  EXPECT_STREQ(element.attribute("intname").as_string(), "ОЗУ.TotalMemory");
  TSysInfoTag loaded;
  loaded.LoadSettings(element);
  EXPECT_EQ(loaded.DiskChar(), "/data");
  EXPECT_EQ(loaded.ValueUnit(), vuMByte);
  element.attribute("unit").set_value("9");
  EXPECT_THROW(loaded.LoadSettings(element), std::exception);
  element.remove_attribute("unit");
  element.remove_attribute("drive");
  TSysInfoTag bare;
  bare.LoadSettings(element);
  EXPECT_EQ(bare.DiskChar(), "/");  // the root file system, as a new tag
  EXPECT_EQ(TSysInfoTag().DiskChar(), "/");
  EXPECT_EQ(bare.ValueUnit(), vuNone);
}

TEST_F(SysInfoDeviceTest, SystemTagsAndKind) {
  EXPECT_EQ(Device->DeviceType(), dtSysInfo);
  EXPECT_EQ(Device->DeviceTypeString(), "Системная информация");
  std::vector<std::string> names;
  for (int i = 0; i < Device->SystemTags().Count(); ++i) names.push_back(Device->SystemTags().GetItem(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Poll", "Description", "Connected"}));
  Device->Start(true);
  EXPECT_TRUE(SystemTag("Connected")->GetValue().AsBoolean());
}

// Host and drive values step by 1024, an adapter's by 1004.
TEST(SysInfoUnitsTest, BytesDivideByPowersOfTheirStep) {
  const struct {
    uint64_t Value;
    uint8_t Unit;
    uint64_t Step;
    uint64_t Expected;
  } cases[] = {{1024000, vuKByte, 1024, 1000}, {17179869184ull, vuMByte, 1024, 16384},
               {17179869184ull, vuGByte, 1024, 16}, {1023, vuKByte, 1024, 0},
               {5, vuByte, 1024, 5},          {5, 7, 1024, 5},
               {1004000, vuKByte, 1004, 1000}, {1008016000, vuMByte, 1004, 1000},
               {1012048064000ull, vuGByte, 1004, 1000}};
  for (const auto& c : cases)
    EXPECT_EQ(ApplyValueUnit(c.Value, c.Unit, c.Step), c.Expected) << c.Value << " " << int(c.Unit) << " " << c.Step;
}

TEST(AdapterRegistryTest, DevicesShareOneListThatTheLastStopEmpties) {
  TRuntimeScope scope;
  testing::THostFixture host;
  TAdapterRegistry& registry = AdapterRegistry();
  registry.SetHost(std::make_shared<THostInfo>(host.Roots()));
  registry.Start();
  registry.Start();
  registry.Check(1000);
  registry.WaitTask();
  const auto eth0 = registry.Find("eth0");
  ASSERT_NE(eth0, nullptr);
  const uint64_t generation = registry.Generation();
  registry.Check(2000);
  registry.WaitTask();
  EXPECT_EQ(registry.Find("eth0"), eth0);  // a known adapter keeps its object
  EXPECT_EQ(registry.Generation(), generation);
  registry.Stop();
  EXPECT_EQ(registry.Find("eth0"), eth0);  // the other device still runs
  registry.Stop();
  EXPECT_EQ(registry.Find("eth0"), nullptr);
  EXPECT_EQ(eth0->Facts().Name, "eth0");  // a tag bound to it keeps it alive
}

// The real loopback's counters: datagrams sent on it show in its rate (other traffic on lo
// only adds to it). The loopback is no adapter of the list, so it is sampled by hand.
TEST(AdapterRegistryTest, LoopbackRateCountsDatagramsSentOnIt) {
  TRuntimeScope scope;
  TAdapterRegistry& registry = AdapterRegistry();
  registry.Start();
  registry.Check(1000);
  registry.WaitTask();
  EXPECT_EQ(registry.Find("lo"), nullptr);
  const THostInfo host;
  TAdapterCounters counters;
  if (!host.AdapterCounters("lo", counters)) {
    registry.Stop();
    GTEST_SKIP() << "no loopback adapter under /sys/class/net";
  }
  const auto lo = std::make_shared<TNetworkAdapter>(TAdapterFacts{.Name = "lo"});
  lo->Sample(counters, 1000);
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string payload(1000, 'x');
  constexpr int kDatagrams = 50;
  for (int i = 0; i < kDatagrams; ++i)
    ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(payload.size()));
  ASSERT_TRUE(host.AdapterCounters("lo", counters));
  lo->Sample(counters, 2000);  // one second later by the clock given
  EXPECT_GE(lo->BytesPerSecIn(), kDatagrams * payload.size());
  EXPECT_GE(lo->PacketsPerSecIn(), static_cast<uint64_t>(kDatagrams));
  close(sender);
  close(receiver);
  registry.Stop();
}

// The catalogue as text, one parameter a line; the file under tests/golden is its reviewed
// copy, so a changed row shows in the diff.
std::string CatalogueDump() {
  std::string text;
  for (const TSysInfoRow& row : SysInfoRows())
    text += std::string(row.Group) + "." + row.Name + ";" + std::to_string(row.Type) + ";" +
            std::to_string(row.Index) + ";" + (row.Once ? "once" : "-") + ";" + (row.ValueUnit ? "unit" : "-") + ";" +
            std::to_string(row.InfoType) + ";" + row.Description + "\n";
  return text;
}

TEST(SysInfoCatalogueTest, GroupsCountsAndTheGoldenDump) {
  TRuntimeScope scope;
  auto device = MakeDevice<TSysInfoDevice>();
  EXPECT_EQ(device->ParamsGroups(),
            (std::vector<std::string>{"Процессор", "ОЗУ", "Материнская плата", "Windows", "Информация о диске",
                                      "Информация о сетевом интерфейсе"}));
  const size_t counts[] = {7, 5, 5, 26, 7, 16};
  for (size_t i = 0; i < std::size(counts); ++i)
    EXPECT_EQ(device->GetParamsList(device->ParamsGroups()[i]).size(), counts[i]) << device->ParamsGroups()[i];
  EXPECT_EQ(device->Params().size(), 66u);
  EXPECT_EQ(device->Blocks().Count(), 66);
  for (const auto& param : device->Params()) {
    EXPECT_TRUE(param->ReadOnly());
    EXPECT_NE(param->Index(), spitCPUSpeed);
    EXPECT_NE(param->Index(), siptDocumentsDirectory);
  }
  const std::string path = std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/sysinfo.txt";
  const std::string golden = testing::ReadTextFile(path);
  if (std::getenv("ZORVU_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary | std::ios::trunc) << CatalogueDump();
  EXPECT_EQ(CatalogueDump(), golden) << "ZORVU_WRITE_GOLDEN=1 rewrites " << path;
}

}  // namespace
}  // namespace zorvu
