// The device list: look-ups, free names, group listing, start/stop and the global tags.
#include <gtest/gtest.h>

#include "model/Quality.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using testkit::TTestDevice;

// A kind that hides itself (as the built-in devices do).
class THiddenTestDevice : public TTestDevice {
 public:
  // Runs the base defaults first, then sets the type to dtSystemInfo and adds HIDDEN_DEVICE to the
  // permissions. The tests below show that such a device counts in Count() but not in
  // DevicesCount(), and that the group listing leaves it out.
  void InitDefaults() override {
    TTestDevice::InitDefaults();
    FDeviceType = dtSystemInfo;
    FPermissions |= HIDDEN_DEVICE;
  }
};

// A kind whose start raises, as a driver meeting a tag it cannot serve did.
class TFailingStartDevice : public TTestDevice {
 public:
  // The base Start runs before the throw, so the device is part-started when the exception leaves.
  // The failure test expects List.Start to catch it, log it under the device's name, mark
  // StartFailed and set its tags to QualityConfigError.
  void Start(bool AManual) override {
    TTestDevice::Start(AManual);
    throw std::runtime_error("Could not convert variant of type (OleStr) into type (Word)");
  }
};

class DevicesListTest : public ::testing::Test {
 protected:
  // The manual clock fixes the time at 1000 ms for every test. Config.DeviceList is pointed at
  // this fixture's List so that the configuration refers to the list under test.
  void SetUp() override {
    InstallManualClock(1000);
    Config.DeviceList = &List;
  }
  // The new device is named and given an owner group, where nullptr means top level. List then
  // takes ownership, so the returned raw pointer stays valid only while List holds the device.
  TTestDevice* Add(const std::string& AName, TDeviceGroup* AOwner = nullptr) {
    auto device = MakeDevice<TTestDevice>();
    device->SetName(AName);
    device->SetOwner(AOwner);
    TTestDevice* raw = device.get();
    List.Add(std::move(device));
    return raw;
  }
  // The group is built as an owning TDeviceGroup and added to Config.Groups. UpdateKeys follows
  // each add so that lookups by full name find it, since GroupUnitTest shows a renamed group is
  // not found until UpdateKeys runs.
  TDeviceGroup* Group(const std::string& AName, TGroup* AParent = nullptr) {
    auto group = std::make_unique<TDeviceGroup>(true);
    group->SetName(AName);
    group->SetParent(AParent);
    auto* raw = group.get();
    Config.Groups->Add(std::move(group));
    Config.Groups->UpdateKeys();
    return raw;
  }
  // Full names are collected in list order, so a comparison checks both which devices are present
  // and their order.
  static std::vector<std::string> Names(const TDevicesList& AList) {
    std::vector<std::string> names;
    for (int i = 0; i < AList.Count(); ++i) names.push_back(AList.GetDevice(i)->FullName());
    return names;
  }

  TRuntimeScope Scope;
  TFakeConfiguration Config;
  // The true argument makes this list own its devices, unlike the false lists built as views.
  // Being declared last, it is destroyed before Config and Scope.
  TDevicesList List{true};
};

// At top level only №1 and №3 exist, so the first gap is №2. Under shop only №1 exists, so it is
// also №2. After №2 is added under shop, shop's next free name is №3, while top level still
// answers №2.
TEST_F(DevicesListTest, FreeNameFillsTheFirstGap) {
  TDeviceGroup* shop = Group("Цех");
  Add("Устройство №1");
  Add("Устройство №3");
  Add("Устройство №1", shop);
  EXPECT_EQ(List.GetFreeName(nullptr), "Устройство №2");
  EXPECT_EQ(List.GetFreeName(shop), "Устройство №2");
  Add("Устройство №2", shop);
  EXPECT_EQ(List.GetFreeName(shop), "Устройство №3");  // only names under the group count
  EXPECT_EQ(List.GetFreeName(nullptr), "Устройство №2");
}

// Index 0 is the top-level device and 1 the grouped one. A grouped device is found only as
// "Group.Name", never by its bare name, and case matters in both parts.
TEST_F(DevicesListTest, FindByFullNameIsExactAndCaseSensitive) {
  TDeviceGroup* shop = Group("Цех");
  Add("Насос");
  Add("Pump", shop);
  struct TCase {
    const char* Name;
    int Index;
  };
  for (const TCase& c : {TCase{"Насос", 0}, TCase{"насос", -1}, TCase{"Цех.Pump", 1}, TCase{"Цех.pump", -1},
                         TCase{"Pump", -1}, TCase{"", -1}})
    EXPECT_EQ(List.FindDeviceByFullName(c.Name), c.Index) << c.Name;
}

// Devices were added in the order top1, inB, inSub, inA, top2, but the expected listing is
// ungrouped devices first and then groups in group order A, Sub, B. A group name also takes in its
// subgroups.
TEST_F(DevicesListTest, DevicesByGroupName) {
  TDeviceGroup* a = Group("A");
  TDeviceGroup* sub = Group("Sub", a);
  TDeviceGroup* b = Group("B");
  Add("top1");
  Add("inB", b);
  Add("inSub", sub);
  Add("inA", a);
  Add("top2");
  auto hidden = MakeDevice<THiddenTestDevice>();
  hidden->SetName("hidden");
  List.Add(std::move(hidden));
  TDevicesList target(false);
  target.Add(List.GetDevice(0));  // the target is emptied first

  struct TCase {
    const char* Name;
    std::vector<std::string> Expected;
  };
  // An unknown group name yields every grouped device but none of the top-level ones. The hidden
  // device appears in no case.
  const TCase cases[] = {
      {"", {"top1", "top2", "A.inA", "A.Sub.inSub", "B.inB"}},
      {"A", {"A.inA", "A.Sub.inSub"}},
      {"A.Sub", {"A.Sub.inSub"}},
      {"nowhere", {"A.inA", "A.Sub.inSub", "B.inB"}},
  };
  for (const TCase& c : cases) {
    List.GetDevicesByGroupName(c.Name, target);
    EXPECT_EQ(Names(target), c.Expected) << c.Name;
  }
  Config.Groups->Clear();  // no groups at all: every visible device
  List.GetDevicesByGroupName("A", target);
  // The five are the visible devices; the hidden one is still left out.
  EXPECT_EQ(target.Count(), 5);
}

TEST_F(DevicesListTest, CountsAndLookUps) {
  TTestDevice* first = Add("one");
  Add("two");
  auto hidden = MakeDevice<THiddenTestDevice>();
  List.Add(std::move(hidden));
  EXPECT_EQ(List.Count(), 3);
  // Count includes the hidden device, DevicesCount does not.
  EXPECT_EQ(List.DevicesCount(), 2);
  EXPECT_EQ(List.UnhiddenDeviceCount(), List.DevicesCount());
  EXPECT_EQ(List.AllTAgsCount(), 14 + 14 + 13);  // the hidden kind has no ID tag

  auto tag = first->CreateTag();
  TTag* own = tag.get();
  first->AddTag(std::move(tag));
  EXPECT_EQ(List.GetDeviceByTag(own), first);
  EXPECT_EQ(List.GetDeviceByTag(first->PollTag()), nullptr);  // system tags are not looked in

  // Both plain test devices match dtSimulation; the hidden one was set to dtSystemInfo. The result
  // list is returned by unique pointer and owns nothing.
  auto bySim = List.GetDevicesByDeviceType(dtSimulation);
  EXPECT_EQ(bySim->Count(), 2);
  EXPECT_EQ(List.GetDevicesByDeviceType(dtModbus)->Count(), 0);
  bySim.reset();  // a non-owning list frees nothing
  EXPECT_EQ(List.GetDevice(0), first);
  // With three devices the valid indices are 0 to 2, so index 3 throws instead of returning
  // nullptr.
  EXPECT_THROW(List.GetDevice(3), std::exception);
}

// The global tag list's order is the OPC DA handle order: device by device, and within a
// device its system tags, block tags, tags and history tags.
TEST_F(DevicesListTest, GlobalTagListOrder) {
  TTestDevice* a = Add("A");
  TTestDevice* b = Add("B");
  TBlock* block = a->AddBlock();
  block->SetEnableOPC(true);
  a->CreateBlocksGroups();
  auto tag = a->CreateTag();
  TTag* own = tag.get();
  a->AddTag(std::move(tag));
  Config.Global->Add(own);  // stale entries are dropped first
  List.UpdateGlobalTagsList();
  TTagsList& global = *Config.Global;
  // 14 system tags of A, 6 tags of its OPC-enabled block, 1 own tag, then B's 14. That makes index
  // 14 A's first block tag, 20 the own tag and 21 B's first system tag.
  ASSERT_EQ(global.Count(), 14 + 6 + 1 + 14);
  EXPECT_EQ(global.GetItem(0), a->EnableTag());
  EXPECT_EQ(global.GetItem(14), a->BlocksTags().GetItem(0));
  EXPECT_EQ(global.GetItem(20), own);
  EXPECT_EQ(global.GetItem(21), b->EnableTag());
}

// BeforeStart and AfterStop fire once for the whole list, not once per device, while every device
// gets a task on Start and loses it on Stop.
TEST_F(DevicesListTest, StartAndStopRunAroundEveryDevice) {
  std::vector<std::string> events;
  DevicesListHooks().BeforeStart = [&] { events.push_back("pool made"); };
  DevicesListHooks().AfterStop = [&] { events.push_back("pool freed"); };
  TTestDevice* a = Add("A");
  TTestDevice* b = Add("B");
  List.Start(true);
  EXPECT_EQ(events, std::vector<std::string>{"pool made"});
  EXPECT_NE(a->Task(), nullptr);
  EXPECT_NE(b->Task(), nullptr);
  List.Stop();
  EXPECT_EQ(events, (std::vector<std::string>{"pool made", "pool freed"}));
  EXPECT_EQ(a->Task(), nullptr);
}

TEST_F(DevicesListTest, ADeviceWhoseStartRaisesIsLoggedAndLeftOutWhileTheOthersStart) {
  test::TLogCapture log;
  auto failing = MakeDevice<TFailingStartDevice>();
  failing->SetName("Bad");
  TTestDevice* bad = failing.get();
  List.Add(std::move(failing));
  TTestDevice* good = Add("Good");
  auto made = bad->CreateTag();
  made->SetName("T");
  TTag* tag = made.get();
  bad->AddTag(std::move(made));
  // The exception from the failing device must not leave List.Start; Good is added after Bad and
  // still has to start.
  ASSERT_NO_THROW(List.Start(false));
  EXPECT_NE(good->Task(), nullptr);
  EXPECT_TRUE(bad->StartFailed());
  EXPECT_FALSE(good->StartFailed());
  EXPECT_EQ(tag->GetQuality(), QualityConfigError);
  // The message is matched by its prefix and must appear exactly once.
  EXPECT_EQ(log.Count("Устройство \"Bad\" не запущено и не опрашивается: Could not convert variant"), 1);
  List.Stop();
  // The next start tries it again.
  ASSERT_NO_THROW(List.Start(false));
  // The device is started again and fails again, so StartFailed is set anew rather than kept from
  // the earlier run.
  EXPECT_TRUE(bad->StartFailed());
  List.Stop();
}

// The replacement channel reports the same ChannelGuid as the old one but is a different object.
// AssignChannels has to find it in Config.Channels by identifier, and slot 1, which had no
// channel, stays empty.
TEST_F(DevicesListTest, AssignChannelsRebindsByIdentifier) {
  TFakeChannel old("COM1");
  TTestDevice* a = Add("A");
  a->SetChannel(0, &old);
  // The configuration's channel list was replaced by copies with the same identities.
  struct TSameGuid : TFakeChannel {
    TSameGuid(const TFakeChannel& AOther) : TFakeChannel(AOther.Name()), Guid(AOther.ChannelGuid()) {}
    const TGUID& ChannelGuid() const override { return Guid; }
    TGUID Guid;
  } copy(old);
  Config.Channels = {&copy};
  List.AssignChannels();
  EXPECT_EQ(a->GetChannel(0), &copy);
  EXPECT_EQ(a->GetChannel(1), nullptr);
}

// Each device's system tags are renamed as device name, "System", tag name.
TEST_F(DevicesListTest, UpdateTagsNamesRenamesEveryDevice) {
  TTestDevice* a = Add("A");
  TTestDevice* b = Add("B");
  List.UpdateTagsNames();
  EXPECT_EQ(a->PollTag()->FullName(), "A.System.Poll");
  EXPECT_EQ(b->PollTag()->FullName(), "B.System.Poll");
}

}  // namespace
}  // namespace zorvu
