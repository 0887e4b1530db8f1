// The VKT-7 session driven through its poll step on the manual clock; the answers come from
// the simulator of tests/peers (written from the protocol's tables, not from our encoder).
#include <gtest/gtest.h>

#include <functional>

#include "Vkt7Sim.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/WriteTaskUnit.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// Holds one VKT-7 device on a main channel with one group "G", while the simulated meter at ID 1
// answers what the device sends. Looped tests call SetUp again so each case starts from a new
// device.
class Vkt7SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device.reset();  // before the channel it holds
    Main = std::make_unique<TFakeChannel>("main", true);
    Config.Channels = {Main.get()};
    Meter = std::make_shared<sim::TVkt7Meter>(1);
    Device = MakeDevice<TVKT7Device>();
    Device->SetName("Vkt");
    Device->SetChannel(0, Main.get());
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Group = group.get();
    Device->Groups().Add(std::move(group));
  }
  // Binds by the internal name "group.parameter". The name "renamed" set here shows whether
  // binding keeps the user's name, and the period is for channel 0, 10 s unless given.
  TVKT7Tag* Bind(const std::string& AFullName, uint32_t APeriod = 10000) {
    auto tag = std::make_unique<TVKT7Tag>();
    tag->SetInternalName(AFullName);
    tag->SetName("renamed");
    tag->SetGroup(Group);
    tag->SetPeriod(0, APeriod);
    TVKT7Tag* raw = tag.get();
    Device->AddTag(std::move(tag));
    return raw;
  }
  // As a load does: the tags bound by their internal names, the unbound ones dropped.
  void Start() {
    Device->RebindTags();
    Device->RemoveUnboundTags();
    Device->Start(false);
  }
  // Runs steps, answering each request from the simulator, until ACount requests went out or
  // nothing more is sent; returns the states of the requests.
  std::vector<int> Run(int ACount, bool AAnswer = true) {
    std::vector<int> states;
    // The 200-step cap ends the loop when the device stops sending before ACount requests. State()
    // is read before the reply is served, so it is the state that sent the request.
    for (int step = 0; step < 200 && static_cast<int>(states.size()) < ACount; ++step) {
      Device->ProcessSystemTags();
      Device->ProcessQueue();
      if (Main->Queued() == 0) continue;
      states.push_back(Device->State());
      const std::vector<uint8_t> request = Device->Task()->SendBuff();
      // With AAnswer false an empty reply is served, which the device meets as silence.
      const std::string reply =
          AAnswer ? Meter->Answer(std::string(request.begin(), request.end())) : std::string();
      Main->Serve(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
    // One more step takes in the last reply, so tag values are set when Run returns.
    Device->ProcessQueue();
    return states;
  }

  // Provides the manual clock and the log. SetUp does not rebuild it, so log lines pile up across
  // cases.
  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  std::unique_ptr<TFakeChannel> Main;
  std::shared_ptr<sim::TVkt7Meter> Meter;
  std::unique_ptr<TVKT7Device> Device;
  TGroup* Group = nullptr;
};

TEST_F(Vkt7SessionTest, SessionOrderAndValues) {
  TVKT7Tag* t1 = Bind("Текущие значения.t1_1");
  TVKT7Tag* ns = Bind("Текущие значения.NS_1");
  TVKT7Tag* v1 = Bind("Интегральные текущие значения.V1_1");
  TVKT7Tag* hip = Bind("Интегральные текущие значения.QntType_1HIP");
  TVKT7Tag* version = Bind("Параметры вычислителя.Версия");
  TVKT7Tag* clock = Bind("Дата и время.Дата");
  Bind("Нет такого.параметра");
  Start();
  EXPECT_EQ(Device->Tags().Count(), 6);  // the unbound tag is gone
  EXPECT_EQ(t1->Name(), "renamed");        // the user's name stays
  // Run(15) yields only 14 states: after state 14 nothing more goes out and the step cap ends the
  // loop. State 13 never occurs here, and 6 comes before 5.
  const std::vector<int> states = Run(15);
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, 4, 6, 5, 7, 8, 9, 10, 11, 12, 14}));
  EXPECT_EQ(Device->ServerVersion(), 0x22);
  EXPECT_DOUBLE_EQ(t1->GetValue().AsDouble(), 65.43);
  EXPECT_EQ(t1->GetQuality(), 192);
  EXPECT_TRUE(ns->GetValue().AsBoolean());
  EXPECT_EQ(ns->GetQuality(), 192);  // s1 18, s2 00
  EXPECT_DOUBLE_EQ(v1->GetValue().AsDouble(), 1234.567);
  EXPECT_DOUBLE_EQ(hip->GetValue().AsDouble(), 4294967295.0);
  EXPECT_EQ(version->GetValue().AsString(), "3.7");
  EXPECT_EQ(clock->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
}

TEST_F(Vkt7SessionTest, ShortcutAndIntegralValuesOnTheirOwnPeriod) {
  Bind("Текущие значения.t1_1", 1000);
  Bind("Интегральные текущие значения.V1_1", 5000);
  Start();
  // This first pass reads each value kind once, as counted by the simulator under kinds 4 and 5.
  Run(12);  // 0 1 2 3 4 6 5 7 8 9 10 11
  EXPECT_EQ(Meter->ValueReads(4), 1);
  EXPECT_EQ(Meter->ValueReads(5), 1);
  // 1 s later only the current values are due; the device still holds the integral kind.
  Fixture.Clock->Advance(1000);
  // The session states 0 to 4 are not repeated: with only current values due, the poll goes
  // straight to 5, 7, 8.
  EXPECT_EQ(Run(3), (std::vector<int>{5, 7, 8}));
  // And again: 8 → 5 → 8 without a new value kind.
  Fixture.Clock->Advance(1000);
  EXPECT_EQ(Run(1), (std::vector<int>{8}));
  // ValueReads(4) is 3 after the first read and the two 1 s polls, while the integral kind stays
  // at 1.
  EXPECT_EQ(Meter->ValueReads(4), 3);
  EXPECT_EQ(Meter->ValueReads(5), 1);  // not due before 5 s
  // 1000 + 1000 + 3000 ms make 5 s since the first integral read, so it is due again.
  Fixture.Clock->Advance(3000);
  Run(4);
  EXPECT_EQ(Meter->ValueReads(5), 2);
}

TEST_F(Vkt7SessionTest, WithoutTagsOfAStateItIsSkipped) {
  Bind("Дата и время.Дата");
  Start();
  // With only the clock tag bound, the states serving other groups are skipped: after 0, 1, 2 the
  // poll goes to 6 and later to 14.
  EXPECT_EQ(Run(4), (std::vector<int>{0, 1, 2, 6}));
  EXPECT_EQ(Run(1), (std::vector<int>{14}));
}

TEST_F(Vkt7SessionTest, UndefinedStatusGivesBadQualityWithOneLogLine) {
  TVKT7Tag* t1 = Bind("Текущие значения.t1_1", 1000);
  // s1 0x80 is undefined (see the codec's status cases), so the value is still stored but the
  // quality is 0.
  Meter->SetStatus(0, 0x80, 0x00);
  Start();
  Run(9);
  EXPECT_DOUBLE_EQ(t1->GetValue().AsDouble(), 65.43);
  EXPECT_EQ(t1->GetQuality(), 0);
  Fixture.Clock->Advance(1000);
  // The second poll meets the same status again, yet the log holds the line only once.
  Run(1);
  int lines = 0;
  for (const std::string& line : Fixture.Log->Lines()) lines += line.find("байт состояния 80") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(Vkt7SessionTest, AFailedSessionPausesForTryDelayThenStartsAgain) {
  TVKT7Tag* t1 = Bind("Текущие значения.t1_1", 1000);
  Start();
  Run(9);
  Fixture.Clock->Advance(1000);
  EXPECT_EQ(Run(4, false).size(), 4u);  // the try and three repeats
  // After four silent requests t1 holds 24, the connection tag is false and the state is back at
  // vkt7stSeans, waiting.
  EXPECT_EQ(t1->GetQuality(), 24);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Device->State(), vkt7stSeans);
  // With the default settings no request goes out 29 s after the failure; at 30 s the session
  // starts again from state 0.
  Fixture.Clock->Advance(29000);
  EXPECT_TRUE(Run(1).empty());
  Fixture.Clock->Advance(1000);
  EXPECT_EQ(Run(1), (std::vector<int>{0}));
}

TEST_F(Vkt7SessionTest, DeviceFaultsGiveTheirQualityAndText) {
  struct TCase {
    sim::TVkt7Meter::TMode Mode;
    uint16_t Quality;
    const char* Text;  // empty: no line
  };
  // An exception answer gives 12 and logs nothing, and a wrong function gives 12 with its text.
  // Noise before the frame fails the frame check, logs the checksum text and gives 24.
  const TCase cases[] = {
      {sim::TVkt7Meter::TMode::Exception, 12, ""},
      {sim::TVkt7Meter::TMode::WrongFunction, 12, "Несовпадение команд в запросе и ответе!"},
      {sim::TVkt7Meter::TMode::LeadingNoise, 24, "Несовпадение контрольной суммы!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // SetUp again gives a new device and channel. The log is kept, so only lines after 'before'
    // are counted.
    SetUp();
    TVKT7Tag* t1 = Bind("Текущие значения.t1_1", 1000);
    Start();
    // One good poll first, so the change of quality under the fault can be seen.
    Run(9);
    ASSERT_EQ(t1->GetQuality(), 192);
    Meter->SetMode(c.Mode);
    const size_t before = Fixture.Log->Lines().size();
    Fixture.Clock->Advance(1000);
    EXPECT_EQ(Run(4).size(), 4u);
    EXPECT_EQ(t1->GetQuality(), c.Quality);
    EXPECT_EQ(Device->State(), vkt7stSeans);
    int lines = 0;
    const std::vector<std::string> log = Fixture.Log->Lines();
    for (size_t i = before; i < log.size(); ++i) lines += *c.Text && log[i].find(c.Text) != std::string::npos;
    // Four lines are expected: the try and three repeats each log once.
    EXPECT_EQ(lines, *c.Text ? 4 : 0);
  }
}

TEST_F(Vkt7SessionTest, PrefixModes) {
  // addrtype 2 is vatExt (see SettingsRoundTrip). The meter is built with the same type and
  // extended number 7, so it expects the matching prefix.
  for (uint8_t type : {1, 2}) {
    SCOPED_TRACE(int(type));
    SetUp();
    Meter = std::make_shared<sim::TVkt7Meter>(1, type, 7);
    pugi::xml_document doc;
    doc.load_string(("<device name=\"Vkt\" id=\"1\" extid=\"7\" addrtype=\"" + std::to_string(type) +
                     "\"><groups><group name=\"G\"/></groups><tags><tag name=\"t\" group=\"G\" "
                     "intname=\"Текущие значения.t1_1\"/></tags></device>").c_str());
    // The device is loaded from XML with ID 1 and extid 7, instead of using Bind, and keeps the
    // channel made in SetUp.
    Device = MakeDevice<TVKT7Device>();
    Device->LoadSettings(doc.first_child());
    Device->SetChannel(0, Main.get());
    Start();
    Run(9);
    ASSERT_EQ(Device->Tags().Count(), 1);
    EXPECT_DOUBLE_EQ(Device->Tags().GetItem(0)->GetValue().AsDouble(), 65.43);
    EXPECT_EQ(Device->Tags().GetItem(0)->GetQuality(), 192);
  }
}

TEST_F(Vkt7SessionTest, WriteTasksAreRefusedAtOnce) {
  TVKT7Tag* t1 = Bind("Текущие значения.t1_1");
  Start();
  // The write is answered without any request to the meter: after one queue step the task is ready
  // with E_FAIL.
  t1->SetWriteValue(Value(1.5));
  auto task = Device->CreateWriteTask();
  task->AddTag(t1, 0);
  Device->AddWriteTask(task);
  Device->ProcessQueue();
  ASSERT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
}

TEST_F(Vkt7SessionTest, SettingsRoundTrip) {
  Bind("Текущие значения.t1_1");
  Device->RemoveUnboundTags();
  pugi::xml_document doc;
  doc.load_string(
      "<device name=\"V\" id=\"5\" extid=\"9\" trydelay=\"100\" trycount=\"1\" addrtype=\"2\">"
      "<groups><group name=\"G\"/></groups><tags>"
      "<tag name=\"x\" group=\"G\" intname=\"Текущие значения.P3\"/>"
      "<tag name=\"y\" group=\"G\" intname=\"nothing\"/></tags></device>");
  auto loaded = MakeDevice<TVKT7Device>();
  loaded->LoadSettings(doc.first_child());
  EXPECT_EQ(loaded->ID(), 5);
  EXPECT_EQ(loaded->ExtID(), 9);
  EXPECT_EQ(loaded->TryDelay(), 100u);
  EXPECT_EQ(loaded->TryCount(), 1u);
  EXPECT_EQ(loaded->AddrType(), vatExt);
  ASSERT_EQ(loaded->Tags().Count(), 1);
  EXPECT_EQ(loaded->Tags().GetItem(0)->Name(), "x");
  // CloneSelf carries the tags and the extended number over.
  auto copy = loaded->CloneSelf();
  EXPECT_EQ(copy->Tags().Count(), 1);
  EXPECT_EQ(dynamic_cast<TVKT7Device&>(*copy).ExtID(), 9);
}

// A tag the user renamed, described and narrowed to reading keeps all of it through a save and
// load, a copy and a start; only its binding is taken from the parameter again.
TEST_F(Vkt7SessionTest, TheUsersNameAndDescriptionSurviveLoadCopyAndStart) {
  // Each path takes the configured device and returns its first tag after a save and load, a copy
  // or a start. New devices go into AMade so they outlive the lambda.
  struct TPath {
    const char* Name;
    std::function<TVKT7Tag*(TVKT7Device&, std::unique_ptr<TDevice>&)> Run;
  };
  const TPath paths[] = {
      {"save and load",
       [](TVKT7Device& ADevice, std::unique_ptr<TDevice>& AMade) {
         TXmlConfig xml;
         ADevice.SaveSettings(*xml.GetRoot());
         AMade = MakeDevice<TVKT7Device>();
         AMade->LoadSettings(xml.Document().document_element());
         return dynamic_cast<TVKT7Tag*>(AMade->Tags().Count() ? AMade->Tags().GetItem(0) : nullptr);
       }},
      {"copy",
       [](TVKT7Device& ADevice, std::unique_ptr<TDevice>& AMade) {
         AMade = ADevice.CloneSelf();
         return dynamic_cast<TVKT7Tag*>(AMade->Tags().Count() ? AMade->Tags().GetItem(0) : nullptr);
       }},
      {"start",
       [](TVKT7Device& ADevice, std::unique_ptr<TDevice>&) {
         ADevice.Start(false);
         return dynamic_cast<TVKT7Tag*>(ADevice.Tags().GetItem(0));
       }},
  };
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.Name);
    SetUp();
    TVKT7Tag* tag = Bind("Текущие значения.t1_1");
    tag->SetName("Подача");
    tag->SetFullName("Vkt.G.Подача");
    tag->SetDescription("Температура подачи, ввод 1");
    tag->SetAccessType(atRead);
    // varEmpty shows that the type is taken again from the bound parameter and not kept from the
    // tag.
    tag->SetvType(varEmpty);
    std::unique_ptr<TDevice> made;
    TVKT7Tag* after = path.Run(*Device, made);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Name(), "Подача");
    EXPECT_EQ(after->FullName(), "Vkt.G.Подача");
    EXPECT_EQ(after->Description(), "Температура подачи, ввод 1");
    EXPECT_EQ(after->AccessType(), atRead);
    EXPECT_EQ(after->InternalName(), "Текущие значения.t1_1");
    ASSERT_NE(after->Param(), nullptr);
    EXPECT_EQ(after->GetvType(), after->Param()->Row().Type);
  }
}

// A tag made new still takes the parameter's own name and description.
TEST_F(Vkt7SessionTest, ANewTagTakesTheParametersNameAndDescription) {
  TVKT7Param* param = Device->FindParam("Текущие значения.t1_1");
  ASSERT_NE(param, nullptr);
  TVKT7Tag tag;
  tag.SetName("Подача");
  // With true, binding replaces the name set just before with the parameter's own name and
  // description, and sets read access.
  tag.BindParam(*param, true);
  EXPECT_EQ(tag.Name(), param->Row().Name);
  EXPECT_EQ(tag.Description(), param->Row().Description);
  EXPECT_EQ(tag.AccessType(), atRead);
}

}  // namespace
}  // namespace zorvu
