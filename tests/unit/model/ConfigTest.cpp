// The configuration: its file (plain, enciphered, JSON export), the section readers that
// drop one bad object and keep the rest, and files that must change nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DeviceTestKit.h"
#include "TagTestSupport.h"
#include "foundation/Crypter.h"
#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "tests/unit/platform/TempFolder.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/GroupUnit.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/ConfigWorkers.h"
#include "model/LoadRefusals.h"
#include "model/ProgressUnit.h"
#include "unit/foundation/EnvVar.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// Channels of one kind "fake"; kind "broken" raises after it has its name.
class TFakeChannels : public IConfigChannels {
 public:
  int Count() const override { return static_cast<int>(FChannels.size()); }
  IDeviceChannel* GetChannel(int AIndex) const override { return FChannels[AIndex].get(); }
  // AName is set before any throw, so the loader can name the channel in its log line. An unknown
  // kind returns false, which the loader logs as an unknown channel type. A fake channel is added
  // and returns true.
  bool LoadChannel(const pugi::xml_node& ANode, std::string& AName) override {
    const std::string type = ANode.attribute("type").as_string();
    AName = ANode.attribute("name").as_string();
    if (type == "broken") throw std::runtime_error("плохие настройки");
    if (type != "fake") return false;
    FChannels.push_back(std::make_unique<testkit::TFakeChannel>(AName));
    return true;
  }
  // Writes exactly the attributes LoadChannel reads, so saved channels load back.
  void SaveChannel(int AIndex, INode& ANode) const override {
    ANode.AppendString("type", "fake");
    ANode.AppendString("name", FChannels[AIndex]->Name());
  }
  void Clear() override { FChannels.clear(); }
  void Start(TDevicesList&) override {}
  void Stop() override {}
  // Makes no channel devices, so the device list holds only devices read from the file.
  std::vector<std::unique_ptr<TDevice>> CreateChannelsDevices() override { return {}; }
  bool IsChannelDevice(const TDevice*) const override { return false; }

 private:
  std::vector<std::unique_ptr<testkit::TFakeChannel>> FChannels;
};

// A kind whose settings never load.
class TRaisingDevice : public testkit::TTestDevice {
 public:
  // Loads the base settings first, so the device's name is known for the log line, then throws.
  void LoadSettings(const pugi::xml_node& ANode) override {
    TTestDevice::LoadSettings(ANode);
    throw std::runtime_error("неверное значение");
  }
};

// The same, of a kind that saves itself as "sysinfo", so that its own file does not load it.
class TRefusingDevice : public TRaisingDevice {
 public:
  void InitDefaults() override {
    TRaisingDevice::InitDefaults();
    FDeviceType = dtSysInfo;
  }
};

// Creates a uniquely named folder with mkdtemp and removes it, with all its contents, when
// destroyed.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zorvu-config-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) FPath = made;
  }
  ~TTempFolder() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing from the destructor.
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

 private:
  std::string FPath;
};

// Binary mode writes the text's bytes unchanged, including NUL and non-UTF-8 bytes.
void WriteText(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

// Mixes loadable and bad objects. Channels: two fakes, an unknown snmp and one that raises.
// Devices: only Один and Два load; Modbus is not registered by the fixture and keywords are
// case-sensitive, dummy is unknown, and the sysinfo device raises. Два names a group the file does
// not have.
const char* kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
<channels><channel type="fake" name="COM1"/><channel type="snmp" name="x"/><channel type="broken" name="B"/>
<channel type="fake" name="TCP2"/></channels>
<mqttbrokers><broker name="b1" host="127.0.0.1"><topics><topic name="t"/></topics></broker></mqttbrokers>
<opcua idents="true"><server port="4840"/></opcua>
<groups><group name="Цех"/></groups>
<devices>
<device type="simulation" name="Один" channel="COM1" owner="Цех"/>
<device type="Modbus" name="capital"/>
<device type="dummy" name="dummy"/>
<device type="simulation" name="Два" channel="TCP2" owner="Нет такой"/>
<device type="sysinfo" name="Плохой"/>
</devices>
</root>
)";

// Routes log lines into FLog and registers the fake channels and two device kinds: simulation as
// the plain test device and sysinfo as one that raises on load. It then installs a cleared
// configuration as the current one. The destructor uninstalls it before destroying it.
class Config : public ::testing::Test {
 protected:
  Config() {
    // FLog is initialised before the constructor body runs, and the lambda holds its own shared
    // pointer to it.
    Logs().SetPipeConsumerFactory([log = FLog] { return log; });
    TLogsOptions options;
    // Logged still finds lines with this off, so the pipe consumer keeps receiving them.
    options.EnableLogs = false;
    InitLogs(options);
    RegisterConfigChannels([] { return std::make_unique<TFakeChannels>(); });
    RegisterDeviceKind(dtSimulation, [](TDeviceType) { return MakeDevice<testkit::TTestDevice>(); });
    RegisterDeviceKind(dtSysInfo, [](TDeviceType) { return MakeDevice<TRaisingDevice>(); });
    FConfig = std::make_unique<TConfiguration>();
    SetConfiguration(FConfig.get());
    FConfig->Clear();
  }
  ~Config() override {
    // Uninstalled first, so no global pointer refers to the configuration while it is destroyed.
    SetConfiguration(nullptr);
    FConfig.reset();
    DoneLogs();
  }

  // Names in list order, which the tests compare with the order in the file.
  std::vector<std::string> DeviceNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < FConfig->DevicesList().Count(); ++i) names.push_back(FConfig->DevicesList()[i]->Name());
    return names;
  }
  bool Logged(const std::string& APart) const {
    for (const auto& line : FLog->Lines())
      if (line.find(APart) != std::string::npos) return true;
    return false;
  }

  TRuntimeScope FScope;
  std::shared_ptr<test::TLogLines> FLog = std::make_shared<test::TLogLines>();
  TTempFolder FTemp;
  std::unique_ptr<TConfiguration> FConfig;
};

// Only .cfx (XML) and .json are save types, matched regardless of letter case. Any other
// extension, or none, gives cstNone.
TEST_F(Config, SaveTypeByExtension) {
  EXPECT_EQ(TConfiguration::GetSaveType("a.CFX"), cstXml);
  EXPECT_EQ(TConfiguration::GetSaveType("/x/a.Json"), cstJson);
  EXPECT_EQ(TConfiguration::GetSaveType("a.xml"), cstNone);
  EXPECT_EQ(TConfiguration::GetSaveType("noext"), cstNone);
}

// Kinds without a keyword make no device, and looking up their keyword throws. A keyword must
// match in case: "Modbus" makes nothing while "simulation" makes a device.
TEST_F(Config, KindsWithoutKeywordMakeNothing) {
  for (TDeviceType type : {dtChannel, dtMilur107, dtMilur307, dtNone}) {
    EXPECT_EQ(TConfiguration::CreateDevice(type), nullptr) << int(type);
    EXPECT_THROW(GetDeviceTypeString(type), std::runtime_error) << int(type);
  }
  EXPECT_EQ(TConfiguration::CreateDevice("Modbus"), nullptr) << "keywords are case-sensitive";
  EXPECT_NE(TConfiguration::CreateDevice("simulation"), nullptr);
}

// One bad channel or device only drops itself; unknown kinds are logged and skipped.
TEST_F(Config, LoadsWhatItCanAndLogsTheRest) {
  WriteText(FTemp.File("a.cfx"), kConfig);
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("a.cfx"));
  // COM1 and TCP2 load; snmp is unknown and B raises.
  EXPECT_EQ(FConfig->Channels().Count(), 2);
  EXPECT_TRUE(Logged("Ошибка чтения настроек канала B: плохие настройки"));
  // Modbus and dummy are unknown kinds and Плохой raises; the two left keep their file order.
  EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Один", "Два"}));
  EXPECT_TRUE(Logged("неизвестный тип устройства: Modbus"));
  EXPECT_TRUE(Logged("неизвестный тип устройства: dummy"));
  EXPECT_TRUE(Logged("Ошибка чтения настроек устройства Плохой (test): неверное значение"));
  TDevice* one = FConfig->DevicesList()[0];
  TDevice* two = FConfig->DevicesList()[1];
  ASSERT_NE(one->Owner(), nullptr);
  EXPECT_EQ(one->Owner()->FullName(), "Цех");
  EXPECT_EQ(two->Owner(), nullptr) << "an owner that names no group";
  ASSERT_NE(one->GetChannel(0), nullptr);
  EXPECT_EQ(one->GetChannel(0)->Name(), "COM1");
  EXPECT_TRUE(FConfig->OPCUAIdentsSaved());
  // Devices are looked up by channel GUID. A GUID no channel has gives an empty list, not a null
  // one.
  auto onCom1 = FConfig->GetDevicesByChannel(one->GetChannel(0)->ChannelGuid());
  EXPECT_EQ(onCom1->Count(), 1);
  EXPECT_EQ(FConfig->GetDevicesByChannel(CreateGUID())->Count(), 0);
  // What was dropped is kept as the log has it, for the window to list; Clear forgets it.
  const std::vector<std::string> dropped{"неизвестный тип канала: snmp",
                                         "Ошибка чтения настроек канала B: плохие настройки",
                                         "неизвестный тип устройства: Modbus", "неизвестный тип устройства: dummy",
                                         "Ошибка чтения настроек устройства Плохой (test): неверное значение"};
  // Refusals are listed in file order, channels before devices.
  EXPECT_EQ(FConfig->LoadRefusals(), dropped);
  for (const auto& line : dropped) EXPECT_TRUE(Logged(line)) << line;
  FConfig->Clear();
  EXPECT_TRUE(FConfig->LoadRefusals().empty());
}

// A load and a save run on a worker of their own and tell the progress window what they do:
// a load first that it begins, then (from its worker) the tags the document has; a save the
// tags the devices have. The window closes after each, also after a failure.
// What a worker's work raises reaches the caller, as it did when the work ran on the caller's
// thread: a save or an import that failed is never taken for one that succeeded.
TEST_F(Config, AWorkersFailureReachesItsCaller) {
  // Work throws on the worker thread, and Run rethrows the same exception type on the calling
  // thread.
  struct TFailingWork final : TConfigWorker {
    using TConfigWorker::TConfigWorker;
    void Work() override { throw std::runtime_error("no room"); }
  };
  TFailingWork worker(*FConfig);
  EXPECT_THROW(worker.Run(), std::runtime_error);
}

// The view records each status together with whether it came from a thread other than the test's.
// That lets the test tell the load's first status (from the caller, max 0) from its tag count
// (from the worker, max 3).
TEST_F(Config, LoadAndSaveReportTheirProgress) {
  struct TStatusView : IProgressView {
    void Show() override { ++Shows; }
    void SetStatus(const std::string& AText, uint32_t AMax) override {
      Statuses.push_back({AText, AMax, std::this_thread::get_id() != Caller});
    }
    void SetPosition(uint32_t) override {}
    void Hide() override { ++Hides; }
    struct TStatus {
      std::string Text;
      uint32_t Max;
      bool FromWorker;
      bool operator==(const TStatus&) const = default;
    };
    std::thread::id Caller = std::this_thread::get_id();
    std::vector<TStatus> Statuses;
    int Shows = 0, Hides = 0;
  };
  testing::TEnvVar display{"DISPLAY", ":0"}, invocation{"INVOCATION_ID", ""};
  auto view = std::make_shared<TStatusView>();
  Progress().SetView(view);
  WriteText(FTemp.File("a.cfx"), R"(<root><groups/><devices><device type="simulation" name="A"><tags>)"
                                 R"(<tag name="1"/><tag name="2"/><tag name="3"/></tags></device></devices></root>)");
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  using TStatus = TStatusView::TStatus;
  // The load reports twice: first from the caller with max 0, then from the worker with the file's
  // 3 tags.
  EXPECT_EQ(view->Statuses, (std::vector<TStatus>{{"Чтение конфигурации: инициализация. Пожалуйста подождите...", 0, false},
                                                  {"Чтение конфигурации", 3, true}}));
  EXPECT_EQ(view->Hides, 1);
  view->Statuses.clear();
  // The test kind keeps no tags of the file: the save's gauge counts three put on the device,
  // so a gauge that ignored the tags would show.
  TDevicesList& devices = FConfig->DevicesList();
  TDevice* device = devices.GetDevice(devices.FindDeviceByFullName("A"));
  ASSERT_NE(device, nullptr);
  for (int i = 0; i < 3; ++i) device->AddTag(std::make_unique<TSimpleTag>());
  FConfig->SaveConfig(FTemp.File("b.cfx"));
  EXPECT_EQ(FConfig->ErrorMessage(), "");
  // The save reports once, from the caller, counting the three tags put on the device.
  EXPECT_EQ(view->Statuses, (std::vector<TStatus>{{"Сохранение конфигурации", 3, false}}));
  EXPECT_EQ(view->Hides, 2);
  // A save into a folder that does not exist sets an error and still hides the view, so Hides
  // reaches 3.
  FConfig->SaveConfig(FTemp.File("missing/c.cfx"));
  EXPECT_NE(FConfig->ErrorMessage(), "");
  EXPECT_EQ(view->Hides, 3);
  // One Show each for the load and the two saves.
  EXPECT_EQ(view->Shows, 3);
  Progress().SetView(nullptr);
}

// With no opcua section the idents flag reads false. Clear resets password, cipher, lock and
// loaded state and sets the idents flag back to true. ConfigProtected, set before the load, is
// false after it.
TEST_F(Config, MissingOpcUaSectionAndClear) {
  WriteText(FTemp.File("a.cfx"), "<root><groups/><devices/></root>");
  FConfig->SetConfigProtected(true);
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  ASSERT_TRUE(FConfig->Loaded());
  EXPECT_FALSE(FConfig->OPCUAIdentsSaved());
  FConfig->SetPassword("x");
  FConfig->SetCrypted(true);
  FConfig->Clear();
  EXPECT_TRUE(FConfig->OPCUAIdentsSaved());
  EXPECT_TRUE(FConfig->Password().empty());
  EXPECT_FALSE(FConfig->Crypted());
  EXPECT_FALSE(FConfig->Locked());
  EXPECT_FALSE(FConfig->Loaded());
  EXPECT_FALSE(FConfig->ConfigProtected()) << "the file's own \"blocked\" was read";
}

// A file that is not a configuration changes nothing that was loaded before.
TEST_F(Config, CorruptFilesChangeNothing) {
  WriteText(FTemp.File("good.cfx"), kConfig);
  FConfig->LoadConfig(FTemp.File("good.cfx"));
  ASSERT_TRUE(FConfig->Loaded());
  const std::string full(kConfig);
  // Each is refused: the text cut in half, no devices section, a root not named root, binary
  // bytes, an empty file, and a DOCTYPE declaring an external entity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", full.substr(0, full.size() / 2)},
      {"no devices", "<root><groups/></root>"},
      {"other root", "<config><groups/><devices/></config>"},
      {"binary", std::string("\x00\x01\x02\xff\xfe garbage", 13)},
      {"empty", ""},
      {"entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/passwd\">]><root><groups/><devices>&e;</devices></root>"},
  };
  for (const auto& [name, text] : cases) {
    WriteText(FTemp.File("bad.cfx"), text);
    FConfig->LoadConfig(FTemp.File("bad.cfx"));
    // Every failure sets an error with the same prefix but keeps the earlier load: still Loaded,
    // with the same path and devices.
    EXPECT_FALSE(FConfig->ErrorMessage().empty()) << name;
    EXPECT_EQ(FConfig->ErrorMessage().rfind("Не удалось открыть конфигурацию. Ошибка: ", 0), 0u) << name;
    EXPECT_TRUE(FConfig->Loaded()) << name;
    EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("good.cfx")) << name;
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Один", "Два"})) << name;
  }
  // A failed load followed by a good save shows no error.
  FConfig->SaveConfig(FTemp.File("again.cfx"));
  EXPECT_TRUE(FConfig->ErrorMessage().empty());
}

TEST_F(Config, SavePathRules) {
  WriteText(FTemp.File("a.cfx"), kConfig);
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  // GetSaveType gives cstNone for .xml, yet SaveConfig still writes XML there without taking the
  // path.
  FConfig->SaveConfig(FTemp.File("x.xml"));
  EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("a.cfx"));
  EXPECT_EQ(testing::ReadTextFile(FTemp.File("x.xml")).find("<root"), 3u) << "XML after the byte-order mark";
  FConfig->SaveConfig(FTemp.File("x.json"));
  EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("a.cfx"));
  EXPECT_EQ(testing::ReadTextFile(FTemp.File("x.json")).front(), '{');
  FConfig->SaveConfig(FTemp.File("b.cfx"));
  EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("b.cfx"));
}

// Saved plain and enciphered, the file loads back to the same configuration, and saving
// that gives the same file again.
TEST_F(Config, RoundTripsPlainAndEnciphered) {
  WriteText(FTemp.File("a.cfx"), kConfig);
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  FConfig->SaveConfig(FTemp.File("plain.cfx"));
  const std::string plain = testing::ReadTextFile(FTemp.File("plain.cfx"));
  // The broker section, with its topic, comes out of the save as it went in.
  EXPECT_NE(plain.find("<broker name=\"b1\" host=\"127.0.0.1\">"), std::string::npos) << "kept sections";
  EXPECT_NE(plain.find("<topic name=\"t\""), std::string::npos);

  TConfiguration copy;
  SetConfiguration(&copy);  // devices write the channels of the current configuration
  copy.LoadConfig(FTemp.File("plain.cfx"));
  ASSERT_TRUE(copy.Loaded()) << copy.ErrorMessage();
  copy.SaveConfig(FTemp.File("plain2.cfx"));
  // Byte-for-byte equal, so loading and saving a saved file changes nothing.
  EXPECT_EQ(testing::ReadTextFile(FTemp.File("plain2.cfx")), plain);
  SetConfiguration(FConfig.get());

  // With Crypted set the save is enciphered. Password and blocked appear only inside the cipher
  // text.
  FConfig->SetPassword("секрет");
  FConfig->SetCrypted(true);
  FConfig->SetConfigProtected(true);
  FConfig->SaveConfig(FTemp.File("secret.json"));  // enciphered whatever the extension
  const std::string secretJson = testing::ReadTextFile(FTemp.File("secret.json"));
  ASSERT_FALSE(secretJson.empty());
  // No plain JSON key is visible in the enciphered file.
  EXPECT_EQ(secretJson.find("\"devices\""), std::string::npos);
  const TCipherKeyPair key = CipherKeys().ConfigKey();
  TCrypter crypter(key.Word1, key.Word2);
  // Deciphered with the configuration key from CipherKeys.
  auto json = crypter.DecryptStream(std::span(reinterpret_cast<const uint8_t*>(secretJson.data()), secretJson.size()));
  ASSERT_TRUE(json.has_value());
  const std::string jsonText(json->begin(), json->end());
  EXPECT_NE(jsonText.find("\"password\":\""), std::string::npos) << jsonText.substr(0, 200);
  EXPECT_NE(jsonText.find("\"blocked\":true"), std::string::npos);

  FConfig->SaveConfig(FTemp.File("secret.cfx"));
  // A .cfx deciphers to XML with password and blocked stored as attributes of root.
  auto doc = DecryptFileToXml(FTemp.File("secret.cfx"), key.Word1, key.Word2);
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->child("root").attribute("password").as_string(), "секрет");
  EXPECT_STREQ(doc->child("root").attribute("blocked").as_string(), "true");

  TConfiguration fromSecret;
  SetConfiguration(&fromSecret);
  // The enciphered file loads back as Crypted, Locked and protected, with both devices and both
  // channels.
  fromSecret.LoadConfig(FTemp.File("secret.cfx"));
  ASSERT_TRUE(fromSecret.Loaded()) << fromSecret.ErrorMessage();
  EXPECT_TRUE(fromSecret.Crypted());
  EXPECT_TRUE(fromSecret.Locked());
  EXPECT_TRUE(fromSecret.ConfigProtected());
  EXPECT_EQ(fromSecret.DevicesList().Count(), 2);
  EXPECT_EQ(fromSecret.Channels().Count(), 2);
  SetConfiguration(FConfig.get());
}

// The bytes made in memory are the bytes SaveConfig writes, plain (XML, JSON) or enciphered.
TEST_F(Config, SaveDataIsWhatTheFileGets) {
  WriteText(FTemp.File("a.cfx"), kConfig);
  FConfig->LoadConfig(FTemp.File("a.cfx"));
  ASSERT_TRUE(FConfig->Loaded());
  const TCipherKeyPair key = CipherKeys().ConfigKey();
  // Deciphers the bytes only when the configuration is Crypted, so each side is compared as
  // readable text.
  auto plainText = [&](const std::string& ABytes) {
    if (!FConfig->Crypted()) return ABytes;
    auto text = TCrypter(key.Word1, key.Word2)
                    .DecryptStream(std::span(reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size()));
    return text ? std::string(text->begin(), text->end()) : std::string("(not deciphered)");
  };
  // Four saves, .cfx and .json, each plain and enciphered. SaveData for the path's save type must
  // match what the file received.
  for (const bool crypted : {false, true}) {
    FConfig->SetCrypted(crypted);
    for (const char* name : {"s.cfx", "s.json"}) {
      SCOPED_TRACE(std::string(name) + (crypted ? " enciphered" : ""));
      const std::string path = FTemp.File(name);
      FConfig->SaveConfig(path);
      const std::string data = FConfig->SaveData(TConfiguration::GetSaveType(path));
      ASSERT_FALSE(data.empty());
      EXPECT_EQ(plainText(data), plainText(testing::ReadTextFile(path)));
    }
  }
}

// A file enciphered under the legacy key still loads.
TEST_F(Config, LoadsAFileEncipheredUnderTheLegacyKey) {
  // Written under the password key rather than the configuration key. The logged lines show the
  // plain attempt failing, then the decipher fallback.
  const TCipherKeyPair legacy = CipherKeys().PasswordKey();
  EncryptXmlToFile(kConfig, FTemp.File("old.cfx"), legacy.Word1, legacy.Word2);
  FConfig->LoadConfig(FTemp.File("old.cfx"));
  ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Один", "Два"}));
  EXPECT_TRUE(Logged("Не удалось открыть конфигурацию, возможно это зашифрованный файл?"));
  EXPECT_TRUE(Logged("Расшифровка файла: "));
}

// Mistakes of a configuration that used to pass without a word: each is logged, and
// what can be loaded is.
TEST_F(Config, ConfigurationMistakesAreLogged) {
  struct Case {
    const char* name;
    std::string channels;
    std::string devices;
    std::string line;
    std::vector<std::string> loaded;  // device names, in order
  };
  // Each case gives the channels and devices sections, one expected log line, and the device names
  // expected after the load.
  const Case cases[] = {
      {"a device names a channel that does not exist", R"(<channel type="fake" name="COM1"/>)",
       R"(<device type="simulation" name="A" channel="COM9"/>)",
       "Устройство \"A\": канал \"COM9\" не найден в конфигурации.", {"A"}},
      {"and a reserve channel", R"(<channel type="fake" name="COM1"/>)",
       R"(<device type="simulation" name="A" channel="COM1" rchannel="TCP7"/>)",
       "Устройство \"A\": канал \"TCP7\" не найден в конфигурации.", {"A"}},
      {"an unknown channel type", R"(<channel type="serial2" name="S"/>)", "", "неизвестный тип канала: serial2", {}},
      {"two devices of one name", "",
       R"(<device type="simulation" name="A" description="first"/><device type="simulation" name="B"/>)"
       R"(<device type="simulation" name="A" description="second"/>)",
       "Устройство \"A\" не загружено: устройство с таким именем уже есть в конфигурации", {"A", "B"}},
      {"two of one name in one group", "",
       R"(<device type="simulation" name="A" owner="Цех" description="first"/>)"
       R"(<device type="simulation" name="A" owner="Цех" description="second"/>)",
       "Устройство \"Цех.A\" не загружено: устройство с таким именем уже есть в конфигурации", {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(FTemp.File("a.cfx"), "<root><channels>" + c.channels + "</channels><groups><group name=\"Цех\"/></groups>" +
                                       "<devices>" + c.devices + "</devices></root>");
    FConfig->LoadConfig(FTemp.File("a.cfx"));
    ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(DeviceNames(), c.loaded);
    // The first of two devices of one name is the one kept.
    if (!c.loaded.empty()) {
      EXPECT_NE(FConfig->DevicesList()[0]->Description(), "second");
    }
  }
  // One name under two groups is two devices.
  WriteText(FTemp.File("b.cfx"), R"(<root><groups><group name="X"/><group name="Y"/></groups><devices>)"
                                 R"(<device type="simulation" name="A" owner="X"/><device type="simulation" name="A" owner="Y"/>)"
                                 R"(<device type="simulation" name="A"/></devices></root>)");
  // The full name includes the group, so A under X, A under Y and A with no group are three
  // distinct names, and all three load.
  FConfig->LoadConfig(FTemp.File("b.cfx"));
  EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"A", "A", "A"}));
}

// A plain file that does not parse says why, with the parser's position, before it is
// tried as an enciphered one.
TEST_F(Config, UnparsedPlainFilesSayWhy) {
  const std::string full(kConfig);
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // Each plain failure logs its own reason: a parse error with a position, a DOCTYPE, a NUL byte,
  // or a missing root. The NUL sits at position 32, the length of the root text before it: 6 + 9 +
  // 10 + 7.
  const Case cases[] = {
      {"truncated", full.substr(0, 200), "Ошибка разбора XML: "},
      {"a DOCTYPE", "<!DOCTYPE root><root><groups/><devices/></root>", "XML с объявлением DOCTYPE не принимается"},
      {"NUL bytes", std::string("<root><groups/><devices/></root>\0<more/>", 41),
       "Ошибка разбора XML: нулевой байт в тексте (позиция 32)"},
      {"not a configuration", "<config/>", "Нет корневого элемента \"root\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(FTemp.File("bad.cfx"), c.text);
    const size_t before = FLog->Lines().size();
    FConfig->LoadConfig(FTemp.File("bad.cfx"));
    EXPECT_FALSE(FConfig->Loaded());
    const std::vector<std::string> lines = FLog->Lines();
    // Both indices start at the end, meaning not found. Only lines logged by this load are
    // searched.
    size_t reason = lines.size(), guess = lines.size();
    for (size_t i = before; i < lines.size(); ++i) {
      if (reason == lines.size() && lines[i].find(c.reason) != std::string::npos) reason = i;
      if (lines[i].find("возможно это зашифрованный файл?") != std::string::npos) guess = i;
    }
    ASSERT_LT(reason, lines.size());
    EXPECT_LT(reason, guess) << "the reason comes before the guess";
    if (c.reason.rfind("Ошибка разбора XML", 0) == 0) {
      EXPECT_NE(lines[reason].find("позиция"), std::string::npos);
    }
  }
  // Over the size limit: a sparse file, never read.
  {
    // resize_file grows the file to kMaxXmlSize plus 1 MiB without writing the bytes. The size
    // check must refuse the file before it is read.
    std::ofstream(FTemp.File("huge.cfx")) << "<root>";
    fs::resize_file(FTemp.File("huge.cfx"), kMaxXmlSize + (size_t(1) << 20));
    FConfig->LoadConfig(FTemp.File("huge.cfx"));
    EXPECT_FALSE(FConfig->Loaded());
    EXPECT_TRUE(Logged("больше допустимого размера XML"));
  }
}

// The bytes of a file already in memory load as the file does: plain, enciphered, or
// refused with the file's message, leaving what was loaded before.
TEST_F(Config, LoadsTheBytesOfAFileFromMemoryAsTheFile) {
  const TCipherKeyPair legacy = CipherKeys().PasswordKey();
  EncryptXmlToFile(kConfig, FTemp.File("old.cfx"), legacy.Word1, legacy.Word2);
  // The same configuration twice: plain text, and the bytes of the file enciphered under the
  // legacy key.
  for (const std::string& bytes : {std::string(kConfig), testing::ReadTextFile(FTemp.File("old.cfx"))}) {
    TConfiguration config;
    SetConfiguration(&config);
    // The name passed in becomes ConfigPath, as a file's path would.
    config.LoadConfigData(bytes, "mem.cfx");
    ASSERT_TRUE(config.Loaded()) << config.ErrorMessage();
    EXPECT_EQ(config.ConfigPath(), "mem.cfx");
    EXPECT_EQ(config.DevicesList().Count(), 2);
    // Ten bytes starting with NUL are refused with the file's message, and the earlier load stays.
    config.LoadConfigData(std::string("\x00\x01 garbage", 10), "bad.cfx");
    EXPECT_EQ(config.ErrorMessage().rfind("Не удалось открыть конфигурацию. Ошибка: ", 0), 0u);
    EXPECT_TRUE(config.Loaded());
    EXPECT_EQ(config.ConfigPath(), "mem.cfx");
    SetConfiguration(FConfig.get());
  }
}

// A missing file is logged and leaves nothing loaded and no path.
TEST_F(Config, MissingFileGivesAnEmptyConfiguration) {
  FConfig->LoadConfig(FTemp.File("none.cfx"));
  EXPECT_FALSE(FConfig->Loaded());
  EXPECT_TRUE(FConfig->ConfigPath().empty());
  EXPECT_TRUE(Logged("не существует"));
}

// A save never writes what its own loader would refuse: the file stays as it was and the error
// names every refused object in the loader's words; a JSON export (which no loader reads) is
// written. Mended, the same configuration saves and loads whole.
TEST_F(Config, SaveRefusesWhatItsLoaderWouldDrop) {
  // Lets the Modbus kind be created in this test.
  RegisterModbusDeviceKind();
  // The empty configuration saves cleanly. Its file is the baseline that the refused save must
  // leave unchanged.
  FConfig->SaveConfig(FTemp.File("a.cfx"));
  ASSERT_EQ(FConfig->ErrorMessage(), "");
  const std::string before = testing::ReadTextFile(FTemp.File("a.cfx"));

  std::unique_ptr<TDevice> made = TConfiguration::CreateDevice(dtModbus);
  made->SetName("Plc");
  TDevice& plc = *made;
  FConfig->DevicesList().Add(std::move(made));
  std::unique_ptr<TGroup> group = plc.CreateGroup(nullptr);
  group->SetName("G");
  TGroup* g = group.get();
  plc.Groups().Add(std::move(group));
  // As a paste, a template or an OPC settings write may leave them: no editor in between.
  const auto add = [&](const char* AName, uint16_t AType, uint16_t AAddr, int ARegs) {
    std::unique_ptr<TTag> tag = plc.CreateTag();
    auto* reg = dynamic_cast<TModbusRegister*>(tag.get());
    reg->SetName(AName);
    reg->SetGroup(g);
    reg->SetvType(AType);
    reg->SetAddr(AAddr);
    reg->SetWriteAddr(AAddr);
    reg->SetRegsCount(ARegs);
    plc.InsertTag(std::move(tag));
    return reg;
  };
  // Good at address 65534 with 2 registers loads. Edge at 65535 is refused on addr, and Empty on a
  // size of 0, as the expected messages show.
  add("Good", varSingle, 65534, 2);
  TModbusRegister* empty = add("Empty", varOleStr, 10, 0);
  TModbusRegister* edge = add("Edge", varSingle, 65535, 2);
  plc.UpdateTagsNames();
  // Re-registers sysinfo as TRefusingDevice. It saves as sysinfo, which the loader reads back
  // through this registration and which raises.
  RegisterDeviceKind(dtSysInfo, [](TDeviceType) { return MakeDevice<TRefusingDevice>(); });
  std::unique_ptr<TDevice> raising = TConfiguration::CreateDevice(dtSysInfo);
  raising->SetName("Плохой");
  TDevice* bad = raising.get();
  FConfig->DevicesList().Add(std::move(raising));

  FConfig->SaveConfig(FTemp.File("a.cfx"));
  const std::string error = FConfig->ErrorMessage();
  EXPECT_NE(error.find(SAVE_REFUSED_TEXT), std::string::npos) << error;
  EXPECT_NE(error.find("Устройство \"Plc\": Тег \"Empty\" не загружен: Неверное значение \"0\" атрибута \"size\""),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("Устройство \"Plc\": Тег \"Edge\" не загружен: Неверное значение \"65535\" атрибута \"addr\""),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("\"Good\""), std::string::npos) << error;
  EXPECT_NE(error.find("Ошибка чтения настроек устройства Плохой (test): неверное значение"), std::string::npos)
      << error;
  // The refused save leaves the file byte for byte as it was and keeps the path.
  EXPECT_EQ(testing::ReadTextFile(FTemp.File("a.cfx")), before);
  EXPECT_EQ(FConfig->ConfigPath(), FTemp.File("a.cfx"));
  int logged = 0;
  for (const auto& line : FLog->Lines()) logged += line.find("Тег \"Empty\"") != std::string::npos;
  EXPECT_EQ(logged, 1) << "the check is no load: only the save's error is logged";
  EXPECT_TRUE(Logged("Не удалось сохранить конфигурацию! Ошибка: " + std::string(SAVE_REFUSED_TEXT)));

  // A JSON export is written despite the same refusals.
  FConfig->SaveConfig(FTemp.File("export.json"));
  EXPECT_EQ(FConfig->ErrorMessage(), "");

  // Many refusals: the message lists the first ones and how many more, so its box fits a screen.
  std::vector<TModbusRegister*> many;
  for (int i = 0; i < 25; ++i) many.push_back(add(("Empty" + std::to_string(i)).c_str(), varOleStr, 20, 0));
  plc.UpdateTagsNames();
  FConfig->SaveConfig(FTemp.File("a.cfx"));
  // Empty, Edge, the raising device and 25 more: 28 lines, 8 past the first 20.
  EXPECT_NE(FConfig->ErrorMessage().find(fmt::format(fmt::runtime(REFUSED_MORE), 8)), std::string::npos)
      << FConfig->ErrorMessage();
  // Empty24 falls past the first 20 lines, so it is not named.
  EXPECT_EQ(FConfig->ErrorMessage().find("\"Empty24\""), std::string::npos) << FConfig->ErrorMessage();
  for (TModbusRegister* reg : many) reg->SetRegsCount(1);

  // Removes the refusing device and mends Empty and Edge, so this save must succeed.
  FConfig->DevicesList().Remove(bad);
  empty->SetRegsCount(1);
  edge->SetAddr(65534);
  edge->SetWriteAddr(65534);
  FConfig->SaveConfig(FTemp.File("a.cfx"));
  ASSERT_EQ(FConfig->ErrorMessage(), "");
  TConfiguration copy;
  SetConfiguration(&copy);
  copy.LoadConfig(FTemp.File("a.cfx"));
  ASSERT_TRUE(copy.Loaded()) << copy.ErrorMessage();
  ASSERT_EQ(copy.DevicesList().Count(), 1);
  // The copy loads every register: Good, Empty, Edge and the 25 mended ones.
  EXPECT_EQ(copy.DevicesList()[0]->Tags().Count(), 3 + int(many.size()));
  SetConfiguration(FConfig.get());
}

}  // namespace
}  // namespace zorvu
