// The device base: construction, defaults, copy, persistence and the small services.
#include <gtest/gtest.h>

#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using testkit::TTestDevice;

// The fixture runs every test with a manual clock at 1000 and a fake configuration holding three
// channels. Serial and SerialReserve are made with true and Tcp with false, which is the
// difference the port-settings tests rely on.
class DeviceBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallManualClock(1000);
    // Only channels in this list count as part of the configuration. A device bound to any other
    // channel sees it as unbound.
    Config.Channels = {&Serial, &Tcp, &SerialReserve};
  }
  // Saves the device into a fresh XML document; returns its element.
  pugi::xml_node Save(const TDevice& ADevice) {
    // A new document on each call drops the previous one, so a node from an earlier Save must not
    // be kept past the next call.
    Xml = std::make_unique<TXmlConfig>();
    ADevice.SaveSettings(*Xml->GetRoot());
    return Xml->Document().document_element();
  }
  static pugi::xml_node Parse(pugi::xml_document& ADoc, const char* AText) {
    // EXPECT rather than ASSERT, so a parse failure still returns an element that the caller can
    // use.
    EXPECT_TRUE(ADoc.load_string(AText));
    return ADoc.document_element();
  }

  TRuntimeScope Scope;
  TFakeConfiguration Config;
  TFakeChannel Serial{"COM1", true};
  TFakeChannel Tcp{"tcp", false};
  TFakeChannel SerialReserve{"COM2", true};
  // Keeps the last saved document alive for as long as the node that Save returned is in use.
  std::unique_ptr<TXmlConfig> Xml;
};

TEST_F(DeviceBaseTest, FactoryRunsTheKindsCreationStepsOnce) {
  auto device = MakeDevice<TTestDevice>();
  // MakeDevice runs InitDefaults exactly once, and the Initialize call below must not run it
  // again.
  EXPECT_EQ(device->InitDefaultsCalls, 1);
  EXPECT_EQ(device->DeviceType(), dtSimulation);
  EXPECT_EQ(device->MaxReceiveSize(), 256u);
  ASSERT_NE(device->IDTag(), nullptr);  // made by the kind's CreateSystemTags, after InitDefaults
  // Fourteen system tags in this fixed order, each in the system group and of good quality from
  // the start.
  const char* names[] = {"Enable",      "Poll",           "Connected",   "MainConnected", "ResConnected",
                         "CurrChannel", "ChangeChannel",  "SentPackets", "ReceivedPackets",
                         "BadPackets",  "GoodPackets",    "Reset",       "Description",   "ID"};
  ASSERT_EQ(device->SystemTags().Count(), 14);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(device->SystemTags().GetItem(i)->Name(), names[i]);
    EXPECT_EQ(device->SystemTags().GetItem(i)->Group(), device->SystemGroup());
    EXPECT_EQ(device->SystemTags().GetItem(i)->GetQuality(), QualityGood);
  }
  EXPECT_EQ(device->ChannNumTag()->GetValue().AsInteger(), 1);
  EXPECT_EQ(device->Name(), "Устройство");
  device->Initialize();
  EXPECT_EQ(device->InitDefaultsCalls, 1);
}

// New objects and loaded ones differ in their defaults.
TEST_F(DeviceBaseTest, NewAndLoadedDefaultsDiffer) {
  auto fresh = MakeDevice<TTestDevice>();
  // A fresh device defaults these two flags to false, yet loading an element that lacks them gives
  // true.
  EXPECT_FALSE(fresh->PollAfterWrite());
  EXPECT_FALSE(fresh->AllTagsBad());
  EXPECT_TRUE(fresh->EnablePoll());

  pugi::xml_document doc;
  auto loaded = MakeDevice<TTestDevice>();
  loaded->LoadSettings(Parse(doc, "<device enable='x'/>"));
  EXPECT_TRUE(loaded->PollAfterWrite());
  EXPECT_TRUE(loaded->AllTagsBad());
  // enable='x' is not a Boolean, so the default true applies instead of an error.
  EXPECT_TRUE(loaded->EnablePoll());  // an unreadable Boolean reads as the default
  EXPECT_EQ(loaded->ChanelSwitch(), csManual);
  EXPECT_EQ(loaded->MQTTNaming(), mqttNameManual);
  EXPECT_EQ(loaded->Name(), "Устройство");
  // A number outside its field is not read as the default: the device is refused.
  for (const char* xml : {"<device chswitch='9'/>", "<device mqttnaming='bad'/>"}) {
    pugi::xml_document bad;
    EXPECT_THROW(MakeDevice<TTestDevice>()->LoadSettings(Parse(bad, xml)), EXmlError) << xml;
  }
}

TEST_F(DeviceBaseTest, DeviceWithoutMainChannel) {
  auto device = MakeDevice<TTestDevice>();
  // With no channel bound, IsChannelOpen is false.
  EXPECT_FALSE(device->IsChannelOpen());
  struct TCase {
    bool Enable;
    bool Connected;
    const char* Text;
  };
  // A disabled device shows the first text whatever the connected tag says. An enabled one shows
  // the text for the tag's value.
  for (const TCase& c : {TCase{false, true, "откл."}, TCase{true, true, "есть"}, TCase{true, false, "нет"}}) {
    device->SetEnablePoll(c.Enable);
    device->ConnectedTag()->SetValue(Value(c.Connected));
    EXPECT_EQ(device->IsPollAllowed(), c.Enable);
    EXPECT_EQ(device->ConnectionString(), c.Text);
  }
}

TEST_F(DeviceBaseTest, IsChannelOpenByTheStatesOfBothChannels) {
  struct TCase {
    TChanConnectState Main;
    TChanConnectState Reserve;
    bool BindReserve;
    bool Open;
  };
  // Main connected or pending means open. The reserve counts only when bound, so the third case is
  // closed.
  const TCase cases[] = {
      {csConnected, csDisconnected, false, true}, {csPending, csDisconnected, false, true},
      {csDisconnected, csDisconnected, false, false}, {csDisconnected, csPending, true, true},
      {csDisconnected, csConnected, true, true},  {csDisconnected, csDisconnected, true, false},
  };
  for (const TCase& c : cases) {
    auto device = MakeDevice<TTestDevice>();
    device->SetChannel(0, &Serial);
    if (c.BindReserve) device->SetChannel(1, &SerialReserve);
    Serial.State = c.Main;
    SerialReserve.State = c.Reserve;
    // Cleared before each check so only this call can set it. Pending opens the channel but does
    // not set the flag.
    device->SetChannelWasConnected(false);
    EXPECT_EQ(device->IsChannelOpen(), c.Open) << int(c.Main) << "/" << int(c.Reserve);
    EXPECT_EQ(device->ChannelWasConnected(), c.Main == csConnected || (c.BindReserve && c.Reserve == csConnected));
  }
}

// Port settings are written only for a serial channel whose own settings are not used.
TEST_F(DeviceBaseTest, PortSettingsSavedOnlyForSerialWithOwnSettings) {
  struct TCase {
    TFakeChannel* Main;
    bool UseMain;
    TFakeChannel* Reserve;
    bool UseReserve;
    bool MainPort;
    bool ReservePort;
  };
  // Main attributes appear only for a serial main whose channel settings are unused. Reserve ones
  // appear, under an "r" prefix, only for such a reserve, and a case with no reserve writes none.
  const TCase cases[] = {
      {&Serial, false, nullptr, true, true, false}, {&Serial, true, nullptr, true, false, false},
      {&Tcp, false, nullptr, false, false, false},   {&Tcp, false, &SerialReserve, false, false, true},
      {&Serial, false, &Tcp, false, true, false},
  };
  for (const TCase& c : cases) {
    auto device = MakeDevice<TTestDevice>();
    device->SetChannel(0, c.Main);
    if (c.Reserve) device->SetChannel(1, c.Reserve);
    device->SetChannelUse(0, c.UseMain);
    device->SetChannelUse(1, c.UseReserve);
    pugi::xml_node node = Save(*device);
    for (const char* key : {"baudrate", "bytesize", "parity", "stopbits", "timeout", "interval"}) {
      EXPECT_EQ(bool(node.attribute(key)), c.MainPort) << key;
      EXPECT_EQ(bool(node.attribute((std::string("r") + key).c_str())), c.ReservePort) << key;
    }
    // The main binding is saved by channel name in every case.
    EXPECT_EQ(std::string(node.attribute("channel").value()), c.Main->Name());
  }
}

TEST_F(DeviceBaseTest, SettingsRoundTripThroughTheDeviceElement) {
  auto device = MakeDevice<TTestDevice>();
  device->SetName("Котёл");
  device->SetDescription("котельная №2");
  device->SetChannel(0, &Serial);
  device->SetChannel(1, &SerialReserve);
  device->SetChannelUse(0, false);
  device->OwnPortSettings(0).SetBaudRate(19200);
  device->OwnPortSettings(0).SetTimeout(750);
  device->SetChanelSwitch(csAutoBack);
  device->SetPollAfterWrite(false);
  device->SetAllTagsBad(false);
  device->SetMQTTBroker("broker");
  device->SetMQTTAutoConfig(true);
  device->SetMQTTNaming(mqttNameHash);
  device->PollTag()->SetMQTTBroker("broker");
  device->PollTag()->SetMQTTTopic("poll/topic");
  pugi::xml_node node = Save(*device);
  // dtSimulation is saved under the type name "simulation".
  EXPECT_STREQ(node.attribute("type").value(), "simulation");

  auto loaded = MakeDevice<TTestDevice>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->Name(), "Котёл");
  EXPECT_EQ(loaded->Description(), "котельная №2");
  EXPECT_EQ(loaded->GetChannel(0), &Serial);
  EXPECT_EQ(loaded->GetChannel(1), &SerialReserve);
  // The channel's guid comes back along with the binding.
  EXPECT_TRUE(loaded->GetChannelsGuid(0) == Serial.ChannelGuid());
  EXPECT_FALSE(loaded->GetChannelUse(0));
  // The reserve's use flag was never cleared, so it reads back true.
  EXPECT_TRUE(loaded->GetChannelUse(1));
  EXPECT_EQ(loaded->OwnPortSettings(0).BaudRate(), 19200);
  EXPECT_EQ(loaded->OwnPortSettings(0).Timeout(), 750);
  EXPECT_EQ(loaded->ChanelSwitch(), csAutoBack);
  EXPECT_FALSE(loaded->PollAfterWrite());
  EXPECT_FALSE(loaded->AllTagsBad());
  EXPECT_EQ(loaded->MQTTBroker(), "broker");
  EXPECT_TRUE(loaded->MQTTAutoConfig());
  EXPECT_EQ(loaded->MQTTNaming(), mqttNameHash);
  EXPECT_EQ(loaded->PollTag()->MQTTTopic(), "poll/topic");
  // With the channel settings unused, GetConnSettings points to the device's own copy. When they
  // are used, it points to the channel's Port.
  EXPECT_EQ(loaded->GetConnSettings(0), &loaded->OwnPortSettings(0));
  EXPECT_EQ(loaded->GetConnSettings(1), &SerialReserve.Port);
}

// A missing port attribute reads as the serial channel's current value.
TEST_F(DeviceBaseTest, MissingPortSettingsTakeTheChannelsValues) {
  Serial.Port.SetBaudRate(57600);
  pugi::xml_document doc;
  auto device = MakeDevice<TTestDevice>();
  // baudrate is absent and so takes Serial's current 57600, while parity is read from the element.
  device->LoadSettings(Parse(doc, "<device channel='COM1' usechannel='false' parity='2'/>"));
  EXPECT_EQ(device->OwnPortSettings(0).BaudRate(), 57600);
  EXPECT_EQ(device->OwnPortSettings(0).Parity(), 2);
}

TEST_F(DeviceBaseTest, UnknownChannelNameLeavesTheBinding) {
  auto device = MakeDevice<TTestDevice>();
  device->SetChannel(0, &Tcp);
  pugi::xml_document doc;
  // A name not found among the configuration's channels leaves the earlier binding in place.
  device->LoadSettings(Parse(doc, "<device channel='nowhere'/>"));
  EXPECT_EQ(device->GetChannel(0), &Tcp);
}

TEST_F(DeviceBaseTest, ChannelThatLeftTheConfigurationIsUnbound) {
  auto device = MakeDevice<TTestDevice>();
  TFakeChannel gone("gone", true);
  device->SetChannel(0, &gone);
  // A channel outside Config.Channels reads as unbound, and a reserve bound to it is saved with an
  // empty rchannel.
  EXPECT_EQ(device->GetConnSettings(0), nullptr);
  EXPECT_EQ(device->GetChannel(0), nullptr);
  device->SetChannel(1, &gone);
  EXPECT_STREQ(Save(*device).attribute("rchannel").value(), "");
  EXPECT_EQ(device->GetChannel(1), nullptr);
}

// Each system tag takes its settings from its own device's element, even when several
// devices carry system tags of the same names.
TEST_F(DeviceBaseTest, SystemTagsLoadFromTheirOwnDevicesElement) {
  pugi::xml_document doc;
  // The root returned by Parse is not needed here, since doc holds the tree.
  Parse(doc,
        "<devices>"
        "<device name='A'><systemtags><tag name='Poll' topic='a/poll'/></systemtags></device>"
        "<device name='B'><systemtags><tag name='Poll' topic='b/poll'/>"
        "<tag name='Reset' topic='b/reset'/></systemtags></device>"
        "</devices>");
  auto a = MakeDevice<TTestDevice>();
  auto b = MakeDevice<TTestDevice>();
  pugi::xml_node first = doc.document_element().first_child();
  a->LoadSettings(first);
  b->LoadSettings(first.next_sibling());
  EXPECT_EQ(a->PollTag()->MQTTTopic(), "a/poll");
  // A has no Reset entry, so B's entries must not leak into it.
  EXPECT_EQ(a->ResetFlag()->MQTTTopic(), "");
  EXPECT_EQ(b->PollTag()->MQTTTopic(), "b/poll");
  EXPECT_EQ(b->ResetFlag()->MQTTTopic(), "b/reset");
}

TEST_F(DeviceBaseTest, AssignKeepsEachSystemTagInItsOwnGroup) {
  auto source = MakeDevice<TTestDevice>();
  auto target = MakeDevice<TTestDevice>();
  // The extra group belongs to the target and holds the target's Poll tag before Assign.
  auto group = target->CreateGroup(nullptr);
  group->SetName("other");
  TGroup* other = group.get();
  target->Groups().Add(std::move(group));
  target->PollTag()->SetGroup(other);
  source->SetName("src");
  source->SetChanelSwitch(csAuto);
  source->PollTag()->SetMQTTTopic("copied");
  source->SetChannel(0, &Serial);
  target->Assign(*source);
  EXPECT_EQ(target->Name(), "src");
  EXPECT_EQ(target->ChanelSwitch(), csAuto);
  EXPECT_EQ(target->GetChannel(0), &Serial);
  EXPECT_EQ(target->PollTag()->MQTTTopic(), "copied");
  // After Assign, each device's system tags stay in that device's own system group.
  EXPECT_EQ(source->PollTag()->Group(), source->SystemGroup());
  EXPECT_EQ(target->ResetFlag()->Group(), target->SystemGroup());
}

TEST_F(DeviceBaseTest, AssignCopiesVisibleGroupsWithTheirParents) {
  auto source = MakeDevice<TTestDevice>();
  auto top = source->CreateGroup(nullptr);
  top->SetName("top");
  TGroup* topRaw = top.get();
  source->Groups().Add(std::move(top));
  auto child = source->CreateGroup(topRaw);
  child->SetName("child");
  source->Groups().Add(std::move(child));
  // The history group is not copied, so the target ends with only top and child.
  auto hidden = std::make_unique<THistoryGroup>();
  hidden->SetName("history");
  source->Groups().Add(std::move(hidden));

  auto target = MakeDevice<TTestDevice>();
  target->Assign(*source);
  ASSERT_EQ(target->Groups().Count(), 2);
  EXPECT_GE(target->Groups().FindGroupByFullName("top.child"), 0);
  TGroup* copied = target->Groups().GetItem(target->Groups().FindGroupByFullName("top.child"));
  // The copied child must point to the target's copy of top, never the source's group.
  EXPECT_NE(copied->Parent(), topRaw);  // its parent is the copy, not the source's group
}

TEST_F(DeviceBaseTest, FullNamesAndItemIdentifiersFollowRenamesAndMoves) {
  auto device = MakeDevice<TTestDevice>();
  device->SetName("D");
  EXPECT_EQ(device->FullName(), "D");
  auto group = device->CreateGroup(nullptr);
  group->SetName("g");
  TGroup* g = group.get();
  device->Groups().Add(std::move(group));
  auto tag = device->CreateTag();
  tag->SetName("T");
  tag->SetGroup(g);
  TTag* t = tag.get();
  device->AddTag(std::move(tag));
  // Refreshes full names and the lookup by full name. System tags sit under "System".
  device->UpdateTagsNames();
  EXPECT_EQ(t->FullName(), "D.g.T");
  EXPECT_EQ(device->PollTag()->FullName(), "D.System.Poll");
  EXPECT_EQ(device->Tags().FindTagByFullName("D.g.T"), t);

  TDeviceGroup owner;
  owner.SetName("Цех");
  // An owner prefixes its name to the device's full name.
  device->SetOwner(&owner);
  device->SetName("E");
  EXPECT_EQ(device->FullName(), "Цех.E");
  device->UpdateTagsNames();
  EXPECT_EQ(t->FullName(), "Цех.E.g.T");
  // After UpdateTagsNames only the new full name finds the tag.
  EXPECT_EQ(device->Tags().FindTagByFullName("Цех.E.g.T"), t);
  EXPECT_EQ(device->Tags().FindTagByFullName("D.g.T"), nullptr);
  // owner is declared after device and so is destroyed first, which is why the device is detached
  // here.
  device->SetOwner(nullptr);
}

TEST_F(DeviceBaseTest, TagsByGroupSkipHiddenGroups) {
  auto device = MakeDevice<TTestDevice>();
  auto visible = device->CreateGroup(nullptr);
  visible->SetName("v");
  TGroup* v = visible.get();
  device->Groups().Add(std::move(visible));
  auto sub = device->CreateGroup(v);
  sub->SetName("s");
  TGroup* s = sub.get();
  device->Groups().Add(std::move(sub));
  // TGroup(false) makes a hidden group.
  auto hidden = std::make_unique<TGroup>(false);
  hidden->SetName("h");
  TGroup* h = hidden.get();
  device->Groups().Add(std::move(hidden));
  for (TGroup* group : {v, s, h}) {
    auto tag = device->CreateTag();
    tag->SetGroup(group);
    device->AddTag(std::move(tag));
  }
  // The list starts with a stray entry, and the size of 2 shows GetTagsByGroup replaces the
  // contents. The tag in the hidden group is left out.
  std::vector<TTag*> list{nullptr};
  device->GetTagsByGroup(nullptr, list);
  EXPECT_EQ(list.size(), 2u);
  device->GetTagsByGroup(v, list);
  EXPECT_EQ(list.size(), 2u);  // the group and its subgroup
  EXPECT_EQ(device->GetTagsCountByGroup(s), 1);

  // Removing v also removes its subgroup and both their tags, leaving only the hidden group and
  // its tag.
  device->RemoveGroup(v);
  EXPECT_EQ(device->Tags().Count(), 1);
  EXPECT_EQ(device->Groups().Count(), 1);
}

TEST_F(DeviceBaseTest, ReferenceCountNeverGoesBelowZero) {
  auto device = MakeDevice<TTestDevice>();
  TTag* tag = device->PollTag();
  // Removing at zero references leaves the count at zero, and so does the second removal after one
  // add.
  device->RemoveItemFromOPC(tag);
  EXPECT_EQ(tag->References(), 0);
  device->AddItemFromOPC(tag);
  device->RemoveItemFromOPC(tag);
  device->RemoveItemFromOPC(tag);
  EXPECT_EQ(tag->References(), 0);
}

TEST_F(DeviceBaseTest, StartSetsInitialValuesAndStopCancelsWrites) {
  auto device = MakeDevice<TTestDevice>();
  device->SetChannel(0, &Serial);
  device->SetDescription("насос");
  device->AddBlock();
  // Start copies the channel's disabled state into the Enable tag.
  Serial.Enable = false;  // the channel forbids polling of its devices
  device->Start(false);
  EXPECT_FALSE(TDevice::TagBool(device->EnableTag()));
  EXPECT_EQ(device->DescTag()->GetValue().AsString(), "насос");
  EXPECT_EQ(device->SecondChannelPeriod(), DEFAULT_SECOND_CHANNEL_PERIOD);
  // There is no reserve channel, so no check block is made.
  EXPECT_EQ(device->CheckBlock(), nullptr);  // no reserve channel
  ASSERT_NE(device->Task(), nullptr);
  // The poll task takes its receive size from MaxReceiveSize.
  EXPECT_EQ(device->Task()->MaxRecSize(), 256u);

  auto task = device->CreateWriteTask();
  task->AddTag(device->PollTag(), 0);
  device->AddWriteTask(task);
  // Stop completes queued write tasks with E_FAIL, clears the queue and drops the poll task.
  device->Stop();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(device->Task(), nullptr);
  EXPECT_EQ(device->WriteTasksCount(), 0);
}

TEST_F(DeviceBaseTest, BlockGroupsCarryTheSixBlockTags) {
  auto device = MakeDevice<TTestDevice>();
  // Only the block with EnableOPC set gets a group, so the six tags all belong to it. Its second
  // and fifth tags hold the 2 and 500 passed here.
  TBlock* shown = device->AddBlock(500, 2, 3000);
  shown->SetName("Блок №1");
  shown->SetEnableOPC(true);
  device->AddBlock()->SetName("hidden");
  device->CreateBlocksGroups();
  ASSERT_NE(device->BlocksGroup(), nullptr);
  EXPECT_EQ(device->BlocksGroup()->FullName(), "System.Блоки");
  ASSERT_EQ(device->BlocksTags().Count(), 6);
  EXPECT_EQ(device->BlocksTags().GetItem(0)->Group()->Data(), shown);
  EXPECT_EQ(device->BlocksTags().GetItem(1)->GetValue().AsInteger(), 2);
  EXPECT_EQ(device->BlocksTags().GetItem(4)->GetValue().AsInteger(), 500);
  // The six block tags are counted on top of the fourteen system tags.
  EXPECT_EQ(device->AllTagsCount(), 14 + 6);
  device->RemoveBlocksGroup();
  EXPECT_EQ(device->BlocksTags().Count(), 0);
  EXPECT_EQ(device->BlocksGroup(), nullptr);
}

TEST_F(DeviceBaseTest, MessagesNameTheDevice) {
  auto device = MakeDevice<TTestDevice>();
  device->SetName("Насос");
  // The message quotes the device name before the error text.
  EXPECT_EQ(device->ErrorString("нет ответа"), "Ошибка в устройстве \"Насос\": нет ответа");
}

}  // namespace
}  // namespace zorvu
