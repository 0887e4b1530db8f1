// The OPC UA client device and connection without a server: the library's records and
// tables, the browse document reader, the configuration and CSV round trips, the client
// frames from the bridge, and the writes' per-value results and time limit against a
// scripted library.
#include <gtest/gtest.h>

#include <fstream>

#include "clients/OPCServersConfig.h"
#include "clients/OPCUAClientDevice.h"
#include "clients/OPCUAServerClient.h"
#include "clients/OpcUaClientSide.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/Clock.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "servers/opcua/OpcUaTagTable.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using namespace test;

// Each case pairs a raw status with the quality it must map to. The top two bits choose the class:
// clear is good, 01 uncertain, 10 or 11 bad. Low bits never move it, since 0x00ABCDEF stays good
// and 0x4FFFFFFF stays uncertain, and 0x20000000 is expected bad although its top two bits are
// clear.
TEST(OPCUAClientRecords, StatusToQuality) {
  const struct {
    uint32_t Status;
    uint16_t Quality;
  } cases[] = {{0, QualityGood},          {0x00ABCDEF, QualityGood}, {0x40000000, QualityUncertain},
               {0x4FFFFFFF, QualityUncertain}, {0x80000000, QualityBad}, {0x803B0000, QualityBad},
               {0x20000000, QualityBad},   {0xC0000000, QualityBad}};
  // The status is streamed in hex, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(UaStatusToQuality(c.Status), c.Quality) << std::hex << c.Status;
}

TEST(OPCUAClientRecords, TypeCodesBothWays) {
  // Written as: a Single as Float, an Int64 as Int64, a LocalText as String; Currency never.
  EXPECT_EQ(UaWriteTypeCode(varSingle), uaFloat);
  EXPECT_EQ(UaWriteTypeCode(varInt64), uaInt64);
  EXPECT_EQ(UaWriteTypeCode(varLocalText), uaString);
  EXPECT_EQ(UaWriteTypeCode(varUnixTime), uaUnixTime);
  EXPECT_FALSE(UaWriteTypeCode(varCurrency));
  // An update of a Float widens to Double; a browse item keeps Single.
  EXPECT_EQ(UaUpdateVarType(uaFloat), varDouble);
  EXPECT_EQ(UaBrowseVarType(uaFloat), varSingle);
  EXPECT_EQ(UaBrowseVarType(uaLocalizedText), varLocalText);
  EXPECT_EQ(UaBrowseVarType(uaUnixTime), varUnixTime);
  // Code 13 has no browse type, which is also why a value element of type 13 is refused in
  // ValueElements.
  EXPECT_FALSE(UaBrowseVarType(13));
  TItemValue value;
  value.DataType = uaFloat;
  value.Value = Value(1.5f);
  EXPECT_EQ(UaUpdateValue(value).VarType(), varDouble);
  // An unknown type code gives a null value, not a converted one.
  value.DataType = 99;
  EXPECT_TRUE(UaUpdateValue(value).IsNull());
}

TEST(OPCUAClientRecords, NodeIdHelpers) {
  // Five Cyrillic letters at two UTF-8 bytes each give the length 10 checked next, and
  // ReleaseNodeId resets that length to 0.
  TUaNodeId id = MakeStringNodeId(2, "Насос");
  EXPECT_EQ(id.IdentifierType, UA_NODEID_STRING);
  EXPECT_EQ(id.Str.Length, 10);  // UTF-8 bytes
  ReleaseNodeId(id);
  EXPECT_EQ(id.Str.Length, 0);
  EXPECT_EQ(MakeNumericNodeId(1, 42).Numeric, 42u);
  // Auto sends every policy but None; stored files keep ordinal 6.
  EXPECT_EQ(UaPolicyMask(spAuto), 62u);
  // A single policy gives a single bit, 8 here. Auto gives 62, bits 1 to 5 set with bit 0 clear,
  // and an ordinal outside the enumeration, such as 200, falls back to the Auto mask.
  EXPECT_EQ(UaPolicyMask(spB256S256), 8u);
  EXPECT_EQ(UaPolicyMask(200), 62u);
}

TEST(OPCUAClientRecords, ValueElements) {
  // An element becomes an item only with name, browse and ident present and non-empty, an access
  // level with bit 0 or 1 set, a type that has a browse mapping, an id type of 0 or 3, and an
  // index below 65535. Access 1 gives read, 2 write, and 3 or 7 full. On refused rows the type and
  // access are never checked.
  const struct {
    const char* Xml;
    bool Item;
    uint16_t Type;
    TTagAccessType Access;
  } cases[] = {
      {R"(<value name="T" browse="ns=1;s=T" accesslevel="3" type="10" index="1" idtype="3" ident="T"/>)", true, varDouble,
       atFull},
      {R"(<value name="T" browse="ns=1;i=5" accesslevel="7" type="130" index="1" idtype="0" ident="5"/>)", true,
       varUnixTime, atFull},
      {R"(<value name="T" browse="b" accesslevel="1" type="9" index="0" idtype="0" ident="0"/>)", true, varSingle, atRead},
      {R"(<value name="T" browse="b" accesslevel="2" type="20" index="0" idtype="3" ident="x"/>)", true, varLocalText,
       atWrite},
      {R"(<value name="T" browse="b" accesslevel="4" type="10" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="0" type="10" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" type="10" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="3" type="13" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="3" type="10" index="1" idtype="3" ident=""/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="3" type="10" index="1" idtype="4" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="3" type="10" index="65535" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" browse="b" accesslevel="3" type="10" index="1" idtype="0"/>)", false, 0, atFull},
      {R"(<value browse="b" accesslevel="3" type="10" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
      {R"(<value name="T" accesslevel="3" type="10" index="1" idtype="3" ident="T"/>)", false, 0, atFull},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.Xml));
    // LoadValueNode gives null for a refused element, so such a row is checked for presence only.
    std::unique_ptr<TOPCUAItem> item = TOPCUAItem::LoadValueNode(doc.first_child());
    ASSERT_EQ(item != nullptr, c.Item) << c.Xml;
    if (!item) continue;
    EXPECT_EQ(item->DataType(), c.Type) << c.Xml;
    EXPECT_EQ(item->AccessType(), c.Access) << c.Xml;
  }
}

// A library that records what it is asked and answers as the test says.
class TScriptedUaLibrary : public IOpcUaClient {
 public:
  // The client handle is always 7, which GetConnectedState checks. The parameters are kept so that
  // tests can read the endpoint and password that Start passed.
  uint64_t AddOPCUAClient(const TUaClientParams& AParams) override {
    Params = AParams;
    return 7;
  }
  // Item handles count up from 101 in registration order, so Items[i] belongs to handle 101 + i.
  uint64_t AddOPCUAClientItem(uint64_t, const TUaItemParams& AParams) override {
    Items.push_back(AParams);
    return 100 + Items.size();
  }
  bool GetConnectedState(uint64_t AClient) override { return AClient == 7 && Connected; }
  void StartOPCUAClients() override {}
  void StopOPCUAClients() override {}
  // Write operations are numbered 501, 502 and so on in order, which is why the write test
  // completes operations 501 to 503 by those numbers.
  uint64_t WriteValuesToServer(uint64_t, const TUaWriteRequest& ARequest) override {
    Writes.push_back(ARequest);
    return 500 + Writes.size();
  }
  // Answers are consumed front first, one per call, and every call's handle is recorded even when
  // no answer is left. The answer untrusted raises the certificate event with the name Peer and
  // fails the call; any other answer is handed back as a malloc'd copy including its terminating
  // zero.
  bool BrowseOPCUAClient(const TUaClientParams&, const TUaNodeId*, uint64_t AHandle, int, char*& AXml) override {
    BrowseHandles.push_back(AHandle);
    AXml = nullptr;
    if (BrowseAnswers.empty()) return false;
    const std::string answer = BrowseAnswers.front();
    BrowseAnswers.erase(BrowseAnswers.begin());
    if (answer == "untrusted") {
      if (OnUntrusted) OnUntrusted("Peer");
      return false;
    }
    AXml = static_cast<char*>(std::malloc(answer.size() + 1));
    std::memcpy(AXml, answer.c_str(), answer.size() + 1);
    return true;
  }
  void CancelBrowseOPCUAClient(uint64_t) override {}
  void SetOnClientTagUpdateEvent(TTagUpdateEvent) override {}
  void SetOnClientWriteComplete(TWriteCompleteEvent) override {}
  void SetOnClientWriteResults(TWriteResultsEvent) override {}
  void SetOnBrowseEvent(TBrowseEvent) override {}
  void SetOnUntrustedCertificateEvent(TUntrustedCertificateEvent AEvent) override { OnUntrusted = std::move(AEvent); }

  // Set to false, even client 7 reads as disconnected.
  bool Connected = true;
  TUaClientParams Params;
  std::vector<TUaItemParams> Items;
  std::vector<TUaWriteRequest> Writes;
  std::vector<std::string> BrowseAnswers;
  std::vector<uint64_t> BrowseHandles;
  TUntrustedCertificateEvent OnUntrusted;
};

// Records each certificate question it is shown and gives back the preset answer; errors are
// ignored.
class TScriptedPrompt : public IUaBrowsePrompt {
 public:
  bool Answer = false;
  std::vector<std::string> Questions;
  bool TrustCertificate(const std::string& AText, const std::string&) override {
    Questions.push_back(AText);
    return Answer;
  }
  void ShowError(const std::string&, const std::string&) override {}
};

// B is the connection device A names, and Idle is named by no device. Load replaces %PASSW% with
// the enciphered password. Bad has a numeric identifier that is no number, C is the Currency tag
// of the write test, and Defaults leaves out ident and most attributes so that their defaults
// show.
constexpr const char* UA_PLANT = R"(<?xml version="1.0" encoding="UTF-8"?>
<root><opcuaservers><server name="B" host="opc.tcp://127.0.0.1:4841/" desc="peer" delim="/" timeout="1500"
 initperiod="2000" secpol="6" secmode="2" utoken="1" user="operator" passw="%PASSW%"/>
<server name="Idle" host="opc.tcp://127.0.0.1:1/"/></opcuaservers><groups/><devices>
<device type="opcuaserver" name="A" opcname="B" updaterate="500">
<groups><group name="G" updaterate="1000"/></groups>
<tags><tag name="D" type="5" group="G" access="0" identtype="1" ident="Types/Double" namespace="1"/>
<tag name="N" type="3" group="G" access="0" identtype="0" ident="1005" namespace="2" deadband="0.5" filter="true"/>
<tag name="Bad" type="5" group="G" identtype="0" ident="x12"/>
<tag name="C" type="6" group="G" access="0" ident="Cur"/>
<tag name="Defaults" type="5" group="G" identtype="0"/></tags></device>
</devices></root>)";

class OPCUAClientConfigTest : public ::testing::Test {
 protected:
  // Client and device kinds are registered and the scripted library installed before a
  // configuration is created and made current. The browse prompt is cleared so that no earlier
  // test's prompt answers here.
  void SetUp() override {
    RegisterOPCClients();
    RegisterEquipmentDevices();
    SetOpcUaClientLibrary(&Library);
    SetUaBrowsePrompt(nullptr);
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
  }
  // The globals are reset because the fixture's library and configuration die with it and must not
  // be reached by a later test.
  void TearDown() override {
    SetConfiguration(nullptr);
    SetOpcUaClientLibrary(nullptr);
    SetUaBrowsePrompt(nullptr);
  }
  // Writes the text to a file in the temporary folder and loads it. Only the first %PASSW% is
  // replaced, 7 being its length, so text without one, such as a saved file, loads unchanged.
  void Load(const std::string& AXml) {
    std::string xml = AXml;
    const size_t at = xml.find("%PASSW%");
    if (at != std::string::npos) xml.replace(at, 7, EncryptPassword("secret"));
    const std::string path = Folder.Path() + "/plant.cfx";
    std::ofstream(path) << xml;
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
  }
  TOPCServersList& Servers() { return dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(Config.get()))->List(); }
  TOPCUAServerClient* B() { return dynamic_cast<TOPCUAServerClient*>(Servers().FindByName("B")); }
  // Returns the first device that is an OPC UA client device, or null.
  TOPCUAClientDevice* Device() {
    TDevicesList& devices = Config->DevicesList();
    for (int i = 0; i < devices.Count(); ++i)
      if (auto* device = dynamic_cast<TOPCUAClientDevice*>(devices.GetDevice(i))) return device;
    return nullptr;
  }
  // Finds a tag of the device by name; null when it is absent or is not an OPC UA client tag.
  TOPCUAClientTag* Tag(const std::string& AName) {
    TTagsList& tags = Device()->Tags();
    for (int i = 0; i < tags.Count(); ++i)
      if (tags.GetItem(i)->Name() == AName) return dynamic_cast<TOPCUAClientTag*>(tags.GetItem(i));
    return nullptr;
  }

  // Supplies the log and the clock that the connection tests read and advance.
  TTagFixture Fixture;
  testing::TTempFolder Folder;
  TScriptedUaLibrary Library;
  std::unique_ptr<TConfiguration> Config;
};

// Round 0 checks the loaded file, saves it and loads the saved text; round 1 checks the same
// values again, so every attribute must survive a save.
TEST_F(OPCUAClientConfigTest, ConnectionAndTagsLoadSaveAndLoadAgain) {
  Load(UA_PLANT);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Servers().Count(), 2);
    TOPCUAServerClient* b = B();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->TypeString(), "UA");
    EXPECT_EQ(b->Delimiter(), ".");  // whatever "delim" held
    EXPECT_EQ(b->Timeout(), 1500u);
    EXPECT_EQ(b->ReinitPeriod(), 2000u);
    EXPECT_EQ(b->CheckPeriod(), 30000u);  // missing: the default
    // The stored ordinal 6 reads back as Auto, and the client parameters carry its mask 62.
    EXPECT_EQ(b->SecurePolicy(), spAuto);
    EXPECT_EQ(b->SecurityMode(), smSignAndCrypt);
    EXPECT_EQ(b->UserToken(), utUsername);
    EXPECT_EQ(b->Password(), "secret");
    EXPECT_EQ(b->FillClientParams().SecurityPolicy, 62u);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->OPCServerID(), b->GuidText());
    EXPECT_EQ(Device()->GetDeviceTypeString(), "OPC UA сервер");
    EXPECT_EQ(Tag("D")->Ident(), "Types/Double");
    EXPECT_EQ(Tag("N")->IdentType(), uaitNumber);
    EXPECT_EQ(Tag("N")->DeadbandValue(), 0.5);
    EXPECT_TRUE(Tag("N")->EnableFilter());
    EXPECT_EQ(Tag("C")->IdentType(), uaitString);  // no "identtype": a string identifier
    EXPECT_EQ(Tag("Defaults")->Ident(), "0");      // numeric without "ident"
    // Tags without these attributes get the defaults: discard oldest set, and a sampling interval
    // of 1000 ms, the same as group G's update rate.
    EXPECT_TRUE(Tag("Defaults")->DiscardOldest());
    EXPECT_EQ(Tag("Defaults")->SamplingInterval(), 1000u);
    const std::string saved = Folder.Path() + "/saved.cfx";
    Config->SaveConfig(saved);
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("\"secret\""), std::string::npos) << "the password is stored enciphered";
    if (round == 0) Load(text);
  }
}

// The export must carry the OPC UA tag columns and the group header. Importing it into a new
// device of the same kind must rebuild the same tags in the same order with the same CSV fields.
TEST_F(OPCUAClientConfigTest, CsvRoundTrip) {
  Load(UA_PLANT);
  const std::string path = Folder.Path() + "/a.csv";
  Device()->ExportTo(path);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(";updchanges;deadband;identtype;ident;sampinterval;trigger;deadtype;namespace;queuesize;discard;filter"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("name;parent;updaterate"), std::string::npos);
  auto fresh = Config->CreateDevice(dtOPCUAServer);
  auto* imported = dynamic_cast<TOPCUAClientDevice*>(fresh.get());
  ASSERT_NE(imported, nullptr);
  imported->ImportFrom(path);
  ASSERT_EQ(imported->Tags().Count(), Device()->Tags().Count());
  for (int i = 0; i < imported->Tags().Count(); ++i)
    EXPECT_EQ(imported->Tags().GetItem(i)->MakeCSVTagFields(), Device()->Tags().GetItem(i)->MakeCSVTagFields());
}

// Start registers each tag with a usable identifier, 5 tags minus Bad giving 4 items. Items[1] is
// N, the second tag, with its numeric id 1005 in namespace 2.
TEST_F(OPCUAClientConfigTest, StartRegistersBoundTagsOnly) {
  Load(UA_PLANT);
  EXPECT_TRUE(B()->Start());
  EXPECT_EQ(Library.Params.EndpointUrl, "opc.tcp://127.0.0.1:4841/");
  EXPECT_EQ(Library.Params.Password, "secret");
  // "Bad" has a numeric identifier that is no number: not registered.
  ASSERT_EQ(Library.Items.size(), 4u);
  EXPECT_EQ(Library.Items[1].IdentNumeric, 1005);
  EXPECT_EQ(Library.Items[1].NameSpace, 2);
  // An unregistered tag keeps the invalid handle, while a registered one sits in the global item
  // map under the handle the library gave.
  EXPECT_EQ(Tag("Bad")->Handle(), UA_INVALID_HANDLE);
  EXPECT_EQ(UAClientItems().count(Tag("D")->Handle()), 1u);
  auto* idle = dynamic_cast<TOPCUAServerClient*>(Servers().FindByName("Idle"));
  EXPECT_FALSE(idle->Start());  // no device names it
  B()->Stop();
  // The item and connection maps are global, so they are emptied for the next test.
  UAClientItems().clear();
  UAClientConnections().clear();
}

// The device polls nothing itself: it has no Enable tag a client could switch and offers no
// poll switch; a configured "enable" off only shows in its connection text.
TEST_F(OPCUAClientConfigTest, NoEnableSwitch) {
  // 17 is the length of updaterate="500">, so the device element gains enable="false".
  std::string plant = UA_PLANT;
  plant.replace(plant.find("updaterate=\"500\">"), 17, "updaterate=\"500\" enable=\"false\">");
  Load(plant);
  TOPCUAClientDevice* device = Device();
  ASSERT_NE(device, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < device->SystemTags().Count(); ++i) names.push_back(device->SystemTags().GetItem(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Connected", "Description"}));
  EXPECT_EQ(device->EnableTag(), nullptr);
  EXPECT_FALSE(device->EnableSwitchPoll());
  EXPECT_FALSE(device->EnablePoll());
  EXPECT_EQ(device->ConnectionString(), "откл.");
}

// The connection log drops a repeat within 300 s, but a start of polling is a new run: an
// unbound connection says so at every start, however soon after the last.
TEST_F(OPCUAClientConfigTest, UnboundConnectionSaysSoAtEveryStart) {
  AppSettings().SaveOpcUa.store(false);
  Load(UA_PLANT);
  auto* idle = dynamic_cast<TOPCUAServerClient*>(Servers().FindByName("Idle"));
  ASSERT_NE(idle, nullptr);
  // Counts the log lines that hold the unbound-connection message.
  auto said = [&] {
    size_t count = 0;
    for (const std::string& line : Fixture.Log->Lines())
      count += line.find("Исключен из опроса, нет привязок к устройствам") != std::string::npos ? 1 : 0;
    return count;
  };
  // Cumulative times are 0, 1000, 1000 and 301000 ms, so the first three starts fall inside one
  // 300 s window, yet each start must add a line and the count runs 1, 2, 3, 4.
  const uint64_t advances[] = {0, 1000, 0, 300000};
  size_t starts = 0;
  for (const uint64_t ms : advances) {
    Fixture.Clock->Advance(ms);
    EXPECT_FALSE(idle->Start());
    idle->Stop();
    EXPECT_EQ(said(), ++starts) << "+" << ms << " ms";
  }
  // Within one run the window still holds.
  idle->AddLog("Исключен из опроса, нет привязок к устройствам");
  EXPECT_EQ(said(), starts);
  // The idle connection never registered an item with the library.
  EXPECT_TRUE(Library.Items.empty());
}

// A string identifier without "ident" loads empty (a numeric one loads "0", above).
TEST_F(OPCUAClientConfigTest, StringIdentifierWithoutIdentLoadsEmpty) {
  // The new tag goes right after Defaults, with identtype 1 and no ident.
  std::string plant = UA_PLANT;
  const std::string defaults = R"(<tag name="Defaults" type="5" group="G" identtype="0"/>)";
  plant.replace(plant.find(defaults), defaults.size(),
                defaults + R"(<tag name="EmptyText" type="5" group="G" identtype="1"/>)");
  Load(plant);
  ASSERT_NE(Tag("EmptyText"), nullptr);
  EXPECT_EQ(Tag("EmptyText")->IdentType(), uaitString);
  EXPECT_EQ(Tag("EmptyText")->Ident(), "");
}

TEST_F(OPCUAClientConfigTest, WriteResultsPerValueAndTimeLimit) {
  Load(UA_PLANT);
  ASSERT_TRUE(B()->Start());
  // Builds a task from the given tags, each with write value 1.25 and its position as its index,
  // and hands it to connection B, which sends one library request per task.
  auto write = [&](std::vector<TTag*> ATags) {
    auto task = std::make_shared<TOPCWriteTask>();
    for (size_t i = 0; i < ATags.size(); ++i) {
      ATags[i]->SetWriteValue(Value(1.25));
      task->AddTag(ATags[i], static_cast<uint32_t>(i));
    }
    B()->AddWriteOperation(task);
    return task;
  };
  // One Double and one Currency tag: one value goes; the Currency tag fails at once.
  auto first = write({Tag("D"), Tag("C")});
  // Only D is sent, as a Double, under operation 501. The Currency tag has no write type, so its
  // result is set before any answer comes.
  ASSERT_EQ(Library.Writes.size(), 1u);
  ASSERT_EQ(Library.Writes[0].Values.size(), 1u);
  EXPECT_EQ(Library.Writes[0].Values[0].DataType, uaDouble);
  EXPECT_EQ(first->TaskState(), otsInProcess);
  EXPECT_EQ(first->GetWriteTask(1).Error, E_FAIL);
  // The server refuses the value: the tag's result is E_FAIL.
  B()->ProcessOnWriteComplete(501, {OPCUA_STATUS_BAD_NOT_WRITABLE});
  EXPECT_EQ(first->TaskState(), otsFinished);
  EXPECT_EQ(first->GetWriteTask(0).Error, E_FAIL);

  auto second = write({Tag("D")});
  // Operation 502 is the second request, and a good status gives S_OK.
  B()->ProcessOnWriteComplete(502, {OPCUA_STATUS_GOOD});
  EXPECT_EQ(second->GetWriteTask(0).Error, S_OK);

  // Never completed: failed after the limit; the late completion changes nothing.
  auto third = write({Tag("D")});
  // An expiry pass before WriteLimitMs has passed leaves the task waiting. After the clock moves
  // by exactly the limit, the next pass fails it.
  B()->ExpireWrites();
  EXPECT_EQ(third->TaskState(), otsInProcess);
  Fixture.Clock->Advance(B()->WriteLimitMs());
  B()->ExpireWrites();
  EXPECT_EQ(third->TaskState(), otsFinished);
  EXPECT_EQ(third->GetWriteTask(0).Error, E_FAIL);
  // Operation 503 arrives after its task was expired and leaves the result as it was.
  B()->ProcessOnWriteComplete(503, {OPCUA_STATUS_GOOD});
  EXPECT_EQ(third->GetWriteTask(0).Error, E_FAIL);
  B()->Stop();
  UAClientItems().clear();
  UAClientConnections().clear();
}

TEST_F(OPCUAClientConfigTest, BrowseTreeAndTrustQuestion) {
  Load(UA_PLANT);
  TOPCUAServerClient* b = B();
  // A value under root is ignored; a full browse drops a group without children.
  Library.BrowseAnswers = {
      R"(<root><value name="Loose" browse="b" accesslevel="3" type="10" index="1" idtype="3" ident="L"/>
<group name="Empty" index="1" idtype="3" ident="E"/>
<group name="Types" index="1" idtype="3" ident="Types">
<value name="Double" browse="ns=1;s=Types/Double" accesslevel="3" type="10" index="1" idtype="3" ident="Types/Double"/>
<value name="Bad" browse="x" accesslevel="0" type="10" index="1" idtype="3" ident="X"/>
<group name="Sub" index="2" idtype="0" ident="999"><value name="V" browse="v" accesslevel="1" type="5" index="2" idtype="0" ident="1005"/></group>
</group></root>)"};
  // The answer holds a loose value at the root, a group Empty with nothing in it, and Types. Types
  // has a valid value, one refused for access level 0, and a group Sub holding V, so only Types
  // survives, with one item and one subgroup.
  ASSERT_TRUE(b->BrowseOPCServer(nullptr, false, true, ""));
  ASSERT_EQ(b->OPCSpace()->size(), 1u);
  TOPCItemsGroup* types = (*b->OPCSpace())[0].get();
  EXPECT_EQ(types->BrowseID(), "Types");
  EXPECT_TRUE(types->Readen());
  ASSERT_EQ(types->Items().size(), 1u);
  ASSERT_EQ(types->Groups().size(), 1u);
  EXPECT_EQ(types->Groups()[0]->BrowseID(), "Sub");
  EXPECT_EQ(types->Groups()[0]->ParentGroup(), types);
  auto* sub = dynamic_cast<TOPCUAItemsGroup*>(types->Groups()[0].get());
  // Sub's node id comes from idtype 0 and ident 999, giving numeric id 999.
  EXPECT_EQ(sub->GetNodeId().Numeric, 999u);

  // Without force and with a tree, nothing is asked.
  const size_t asked = Library.BrowseHandles.size();
  EXPECT_TRUE(b->BrowseOPCServer(nullptr, false, false, ""));
  EXPECT_EQ(Library.BrowseHandles.size(), asked);

  // An untrusted certificate: without a prompt the answer is "no" and nothing is retried.
  Library.BrowseAnswers = {"untrusted", "<root/>"};
  // The first answer is untrusted. With no prompt set, the call fails after one request, and the
  // spare <root/> is left unread.
  EXPECT_FALSE(b->BrowseOPCServer(types, true, false, ""));
  EXPECT_EQ(Library.BrowseHandles.size(), asked + 1);
  // "Yes" retries exactly once, with a new handle.
  auto prompt = std::make_shared<TScriptedPrompt>();
  prompt->Answer = true;
  SetUaBrowsePrompt(prompt);
  // The answers are set again so that the untrusted one comes first.
  Library.BrowseAnswers = {"untrusted", "<root/>"};
  EXPECT_TRUE(b->BrowseOPCServer(types, true, false, ""));
  // Two requests follow, the refused one and the retry, each with its own handle.
  ASSERT_EQ(Library.BrowseHandles.size(), asked + 3);
  EXPECT_NE(Library.BrowseHandles[asked + 1], Library.BrowseHandles[asked + 2]);
  ASSERT_EQ(prompt->Questions.size(), 1u);
  // The question quotes the peer name the library passed with the event.
  EXPECT_EQ(prompt->Questions[0], "Недостоверный сертификат \"Peer\".\n\rДобавить его в список доверенных?");
}

// A full browse asks again and replaces the tree; a forced browse under a parent adds the
// parent's children (which know their parent) and keeps the rest of the tree.
TEST_F(OPCUAClientConfigTest, FullBrowseReplacesAndParentBrowseAdds) {
  Load(UA_PLANT);
  TOPCUAServerClient* b = B();
  const char* const one = R"(<root><group name="One" index="1" idtype="3" ident="One">
<value name="V" browse="v" accesslevel="1" type="5" index="1" idtype="3" ident="V"/></group></root>)";
  Library.BrowseAnswers = {one};
  // A full browse gives one group, One, holding the item V.
  ASSERT_TRUE(b->BrowseOPCServer(nullptr, false, true, ""));
  ASSERT_EQ(b->OPCSpace()->size(), 1u);
  TOPCItemsGroup* parent = (*b->OPCSpace())[0].get();
  Library.BrowseAnswers = {R"(<root><value name="W" browse="w" accesslevel="3" type="10" index="1" idtype="3" ident="W"/>
<group name="Deeper" index="1" idtype="3" ident="D"/></root>)"};
  // A forced browse under One adds W beside V, giving two items, and Deeper as its child.
  ASSERT_TRUE(b->BrowseOPCServer(parent, true, false, ""));
  ASSERT_EQ(b->OPCSpace()->size(), 1u);
  EXPECT_EQ(parent->Items().size(), 2u);
  ASSERT_EQ(parent->Groups().size(), 1u);  // one level: a group without children stays
  EXPECT_EQ(parent->Groups()[0]->ParentGroup(), parent);
  // A child's full path is the parent's path, then its delimiter, then its own name.
  EXPECT_EQ(parent->Groups()[0]->FullPath(), parent->FullPath() + parent->Groups()[0]->Delimiter() + "Deeper");

  Library.BrowseAnswers = {R"(<root><group name="Two" index="1" idtype="3" ident="Two">
<value name="V" browse="v" accesslevel="1" type="5" index="1" idtype="3" ident="V"/></group></root>)"};
  const size_t asked = Library.BrowseHandles.size();
  // A full browse asks the library again even with a tree present, and the tree then holds only
  // Two.
  ASSERT_TRUE(b->BrowseOPCServer(nullptr, false, true, ""));
  EXPECT_EQ(Library.BrowseHandles.size(), asked + 1);
  ASSERT_EQ(b->OPCSpace()->size(), 1u);
  EXPECT_EQ((*b->OPCSpace())[0]->BrowseID(), "Two");
}

TEST(OPCUAClientFrames, UpdatesAndWriteCompletions) {
  TBridgeWriter w;
  // An update body is a count, then for each entry an item handle, a type code, a status and a
  // timestamp in milliseconds, followed by the value's encoding.
  w.U32(2);
  // 1700000000123 ms splits into 1700000000 whole seconds and 123 ms, as checked below.
  w.I64(11).U32(uaDouble).U32(0x40000000).I64(1700000000123);
  EncodeOpcUaValue(uaDouble, Value(2.5), w);
  // Handle 12 has type code 0xFFFFFFFF and ends in a single zero byte, and it reads back with a
  // null value.
  w.I64(12).U32(0xFFFFFFFF).U32(0x80340000).I64(0).U8(0);
  TBridgeReader r(w.Body().data(), w.Body().size());
  const auto entries = ReadUaClientUpdates(r);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Item.Timestamp, 1700000000u);
  EXPECT_EQ(entries[0].Milliseconds, 123);
  EXPECT_EQ(entries[0].Item.Value.AsDouble(), 2.5);
  EXPECT_TRUE(entries[1].Item.Value.IsNull());

  // Broken bodies: cut short, a count beyond the body, a value of an unknown code, a tail.
  const std::vector<uint8_t>& body = w.Body();
  // 3 bytes cannot hold the 4-byte count, and one byte short cuts into the last entry; both must
  // throw EBridgeFrame.
  for (size_t cut : {size_t{3}, body.size() - 1}) {
    TBridgeReader shortReader(body.data(), cut);
    EXPECT_THROW(ReadUaClientUpdates(shortReader), EBridgeFrame) << cut;
  }
  TBridgeWriter huge;
  // A count of a million with only 8 bytes after it is refused.
  huge.U32(1000000).I64(1);
  TBridgeReader hugeReader(huge.Body().data(), huge.Body().size());
  EXPECT_THROW(ReadUaClientUpdates(hugeReader), EBridgeFrame);
  TBridgeWriter unknown;
  // Type code 77 is unknown, so its value cannot be read and the frame is refused.
  unknown.U32(1).I64(1).U32(77).U32(0).I64(0).U8(1);
  TBridgeReader unknownReader(unknown.Body().data(), unknown.Body().size());
  EXPECT_THROW(ReadUaClientUpdates(unknownReader), EBridgeFrame);

  TBridgeWriter done;
  // A write-complete body is client 7, operation 501, a count of 2 and then the two statuses.
  done.I64(7).I64(501).U32(2).U32(0).U32(OPCUA_STATUS_BAD_NOT_WRITABLE);
  TBridgeReader doneReader(done.Body().data(), done.Body().size());
  const TUaWriteDone result = ReadUaWriteComplete(doneReader);
  EXPECT_EQ(result.Operation, 501u);
  EXPECT_EQ(result.Statuses, (std::vector<uint32_t>{0, OPCUA_STATUS_BAD_NOT_WRITABLE}));
  // Appending 4 more bytes leaves a tail after the last status, which the reader refuses.
  done.U32(1);
  TBridgeReader tailReader(done.Body().data(), done.Body().size());
  EXPECT_THROW(ReadUaWriteComplete(tailReader), EBridgeFrame);
}

}  // namespace
}  // namespace zorvu
