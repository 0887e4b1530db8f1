/*
 * Tests the application settings unit end to end. Each fixture test points ALLUSERSPROFILE at a
 * fresh temporary folder before its own runtime scope is built, so AppSettings starts from
 * defaults. It also routes every log line into a recording consumer. Tests either write the XML by
 * hand and load it, or save and parse the written file back with LoadXmlFile. The remaining tests
 * cover the config command-line switch, command-line processing and the autostart desktop entry,
 * with XDG_CONFIG_HOME pointed into the temporary folder.
 */
#include "foundation/SettingsUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/Crypter.h"
#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "unit/foundation/EnvVar.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// Keeps every application log line.
class TLinesConsumer : public ILogsConsumer {
 public:
  // The wildcard source is what lets lines from any unit reach Consume.
  std::vector<std::string> GetSources() const override { return {"*"}; }
  // Only the formatted text is kept, so tests can compare whole messages.
  void Consume(const ILogRecordPtr& record) override { Lines.push_back(record->GetLogString()); }
  // Clearing and extracting do nothing; the recorded lines live only in Lines.
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
  std::vector<std::string> Lines;
};

using zorvu::testing::TEnvVar;

// Reads the file as raw bytes. A missing file gives an empty string, because streaming a buffer
// that never opened inserts nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SettingsTest : public ::testing::Test {
 protected:
  // FTemp.Path() can be used here only because FTemp is declared before FEnv. The variable is also
  // set before FScope is constructed.
  SettingsTest() : FEnv("ALLUSERSPROFILE", FTemp.Path()) {}
  void SetUp() override {
    FConsumer = std::make_shared<TLinesConsumer>();
    // The factory returns the same consumer every time, so FConsumer sees whatever the logs
    // receive. Even with EnableLogs false, tests below still find lines in it.
    Logs().SetPipeConsumerFactory([c = FConsumer] { return c; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  // Pairs with InitLogs in SetUp, so each test starts with fresh logs.
  void TearDown() override { DoneLogs(); }

  // Overwrites the settings file with a declaration and a root element wrapped around the given
  // elements. The temporary stream closes at the end of the statement, so the file is complete
  // before any load.
  void WriteSettings(const std::string& elements) {
    std::ofstream(GetSettingsFileName()) << "<?xml version=\"1.0\"?>\n<root>" << elements << "</root>\n";
  }
  // Hands the list straight to the settings, bypassing SetProgramArguments.
  static void SetArgs(std::vector<std::string> args) { AppSettings().SetArguments(std::move(args)); }

  // Declaration order matters: the folder, then the environment variable, then the runtime scope
  // that must see it.
  zorvu::testing::TTempFolder FTemp;
  TEnvVar FEnv;
  TRuntimeScope FScope;
  std::shared_ptr<TLinesConsumer> FConsumer;
};

// With no file, LoadAppSettings returns false and every field keeps its default. The save test
// expects these same defaults to be written back.
TEST_F(SettingsTest, DefaultsWithoutAFile) {
  EXPECT_FALSE(LoadAppSettings());
  const TAppSettings& s = AppSettings();
  EXPECT_TRUE(s.EnableLogs);
  EXPECT_EQ(s.MaxLogSize, 1);
  EXPECT_EQ(s.DiskQuota, 100);
  for (const auto* flag : {&s.SavePoll, &s.SaveMqtt, &s.ExtendMqtt, &s.SaveOpcDa, &s.SaveOpcUa, &s.HideApp,
                           &s.ZeroValues, &s.DisableWriteInfo, &s.EnableChannelSwitch, &s.EnableSwitchDevicePoll,
                           &s.ConfigSwitchGiven, &s.StartedByCOM})
    EXPECT_FALSE(*flag);
  EXPECT_EQ(s.UpdatePeriod, 500);
  EXPECT_TRUE(s.CheckUpdate);
  EXPECT_EQ(s.FailAction, 0);
  EXPECT_TRUE(s.SendErrors);
  EXPECT_TRUE(s.WaitOpcUaWrite);
  EXPECT_EQ(s.LastConfig(), "");
  EXPECT_EQ(s.ClientWaitTimeout, 0u);
  EXPECT_EQ(s.UpdateUrl.Get(), DefaultUpdateEndpoint);
}

// Every key holds a non-default value. Here 5000000000 needs 64 bits, booleans accept -1, 1, 2,
// true and True, and lastconfig keeps UTF-8 text as it is.
TEST_F(SettingsTest, ReadsEveryKey) {
  WriteSettings(
      "<enablelogs>0</enablelogs><maxlogsize>5000000000</maxlogsize><diskquota>7</diskquota>"
      "<savepoll>-1</savepoll><savemqtt>1</savemqtt><extendmqtt>true</extendmqtt><saveopcda>True</saveopcda>"
      "<saveopcua>2</saveopcua><hideapp>-1</hideapp><updateperiod>250</updateperiod>"
      "<checkupdate>False</checkupdate><zerovalues>-1</zerovalues><failaction>2</failaction>"
      "<senderrors>0</senderrors><lastconfig>/plant/Котельная.cfx</lastconfig>"
      "<disablewriteinfo>-1</disablewriteinfo><enablechannelswitch>-1</enablechannelswitch>"
      "<enableswitchdevicepoll>-1</enableswitchdevicepoll><waitopcuawrite>0</waitopcuawrite>"
      "<clientwaittimeout>15000</clientwaittimeout><updateurl></updateurl>");
  std::string error;
  ASSERT_TRUE(AppSettings().Load(GetSettingsFileName(), &error)) << error;
  const TAppSettings& s = AppSettings();
  EXPECT_FALSE(s.EnableLogs);
  EXPECT_EQ(s.MaxLogSize, 5000000000LL);
  EXPECT_EQ(s.DiskQuota, 7);
  for (const auto* flag : {&s.SavePoll, &s.SaveMqtt, &s.ExtendMqtt, &s.SaveOpcDa, &s.SaveOpcUa, &s.HideApp,
                           &s.ZeroValues, &s.DisableWriteInfo, &s.EnableChannelSwitch, &s.EnableSwitchDevicePoll})
    EXPECT_TRUE(*flag);
  EXPECT_EQ(s.UpdatePeriod, 250);
  EXPECT_FALSE(s.CheckUpdate);
  EXPECT_EQ(s.FailAction, 2);
  EXPECT_FALSE(s.SendErrors);
  EXPECT_EQ(s.LastConfig(), "/plant/Котельная.cfx");
  EXPECT_FALSE(s.WaitOpcUaWrite);
  EXPECT_EQ(s.ClientWaitTimeout, 15000u);
  EXPECT_EQ(s.UpdateUrl.Get(), "") << "an empty address turns the update check off";
}

// The first text that does not convert ends the reading: keys before it keep what they
// read, keys after it keep their defaults, and nothing is shown or logged.
TEST_F(SettingsTest, StopsAtTheFirstBadValue) {
  // These keys follow the bad one; each case shows whether reading got past it.
  const std::string later =
      "<diskquota>5</diskquota><savepoll>-1</savepoll><failaction>1</failaction><lastconfig>/x.cfx</lastconfig>"
      "<waitopcuawrite>0</waitopcuawrite>";
  // Keys are read in a fixed order, not in file order. In "failaction out of range", failaction
  // comes before diskquota in the file, yet diskquota reads 5 while failaction and lastconfig stay
  // at default. So diskquota is taken before failaction, and lastconfig after it. MaxLogSize is 1
  // in every case because it is either absent, bad, or behind the failing key.
  struct Case {
    const char* name;
    std::string elements;
    bool enableLogs;
    int64_t diskQuota;
    uint8_t failAction;
    const char* lastConfig;
    bool waitOpcUaWrite;
  } cases[] = {
      {"abc in maxlogsize", "<enablelogs>0</enablelogs><maxlogsize>abc</maxlogsize>" + later, false, 100, 0, "", true},
      {"empty maxlogsize", "<enablelogs>0</enablelogs><maxlogsize/>" + later, false, 100, 0, "", true},
      {"fraction", "<maxlogsize>1.5</maxlogsize>" + later, true, 100, 0, "", true},
      {"bad boolean", "<enablelogs>yes</enablelogs>" + later, true, 100, 0, "", true},
      {"failaction out of range", "<failaction>3</failaction><diskquota>5</diskquota><lastconfig>/x.cfx</lastconfig>",
       true, 5, 0, "", true},
      {"updateperiod beyond 32 bits", "<updateperiod>3000000000</updateperiod>" + later, true, 5, 0, "", true},
      {"bad key after lastconfig", later + "<disablewriteinfo>x</disablewriteinfo>", true, 5, 1, "/x.cfx", true},
      {"missing keys keep values", "<waitopcuawrite>0</waitopcuawrite>", true, 100, 0, "", false},
  };
  for (const auto& c : cases) {
    TRuntimeScope fresh;
    WriteSettings(c.elements);
    // Only the case with no bad text loads successfully; absent keys are not failures.
    EXPECT_EQ(AppSettings().Load(GetSettingsFileName()), std::string(c.name) == "missing keys keep values") << c.name;
    EXPECT_EQ(AppSettings().EnableLogs, c.enableLogs) << c.name;
    EXPECT_EQ(AppSettings().MaxLogSize, 1) << c.name;
    EXPECT_EQ(AppSettings().DiskQuota, c.diskQuota) << c.name;
    EXPECT_EQ(AppSettings().FailAction, c.failAction) << c.name;
    EXPECT_EQ(AppSettings().LastConfig(), c.lastConfig) << c.name;
    EXPECT_EQ(AppSettings().WaitOpcUaWrite, c.waitOpcUaWrite) << c.name;
  }
  EXPECT_TRUE(FConsumer->Lines.empty());
}

// In these cases any integer text other than zero reads true, surrounding spaces included, and
// true or false match in any letter case. A save writes true as -1 and false as 0.
TEST_F(SettingsTest, BooleanFormsAndTheirWrittenForm) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"1", true}, {"true", true}, {"-1", true}, {"TRUE", true}, {" 7 ", true},
               {"0", false}, {"FALSE", false}, {"False", false}};
  for (const auto& c : cases) {
    TRuntimeScope fresh;
    // Starting from the opposite value proves the load set HideApp rather than leaving it alone.
    AppSettings().HideApp = !c.value;
    WriteSettings(std::string("<hideapp>") + c.text + "</hideapp>");
    ASSERT_TRUE(LoadAppSettings()) << c.text;
    EXPECT_EQ(AppSettings().HideApp, c.value) << c.text;
    ASSERT_TRUE(SaveAppSettings());
    TXmlDocument doc;
    ASSERT_TRUE(LoadXmlFile(doc, GetSettingsFileName()));
    EXPECT_STREQ(doc.child("root").child("hideapp").text().get(), c.value ? "-1" : "0") << c.text;
  }
}

// A save with no file present creates one. The write order differs from the read order: lastconfig
// is written first.
TEST_F(SettingsTest, WritesANewFileInTheKeyOrder) {
  AppSettings().SetLastConfig("/plant/a.cfx");
  AppSettings().MaxLogSize = 3;
  AppSettings().FailAction = 2;
  ASSERT_TRUE(SaveAppSettings());
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlFile(doc, GetSettingsFileName()));
  std::vector<std::string> names, texts;
  for (pugi::xml_node node : doc.child("root").children()) {
    names.emplace_back(node.name());
    texts.emplace_back(node.text().get());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"lastconfig", "enablelogs", "maxlogsize", "diskquota", "savepoll",
                                             "savemqtt", "extendmqtt", "saveopcda", "saveopcua", "hideapp",
                                             "updateperiod", "checkupdate", "zerovalues", "failaction", "senderrors",
                                             "disablewriteinfo", "enablechannelswitch", "enableswitchdevicepoll",
                                             "waitopcuawrite", "clientwaittimeout", "updateurl",
                                             "comportpattern", "comportmap", "opcualogin", "opcuapassword",
                                             "mercury230password", "iec61107password", "granpassword",
                                             "setuserpassword", "setadminpassword", "supportmail",
                                             "supportpage", "downloadpage"}));
  // The sizes must match before texts is sliced from the end.
  ASSERT_EQ(texts.size(), names.size());
  // The about box's links and the download page, last.
  const std::vector<std::string> pages(texts.end() - 3, texts.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"mailto:support@zorvu.ru", "https://zorvu.ru/", "https://zorvu.ru/download/"}));
  texts.resize(texts.size() - 3);
  // The meters' factory passwords, enciphered like the account's.
  EXPECT_EQ(DecryptPassword(texts.back()), "950468");
  EXPECT_EQ(texts.back().find("950468"), std::string::npos);
  texts.pop_back();
  EXPECT_EQ(DecryptPassword(texts.back()), "647315");
  texts.pop_back();
  EXPECT_EQ(DecryptPassword(texts.back()), "73915286");
  texts.pop_back();
  EXPECT_EQ(DecryptPassword(texts.back()), "518204");
  EXPECT_EQ(texts.back().find("518204"), std::string::npos);
  texts.pop_back();
  const std::string meterPassword = texts.back();
  texts.pop_back();
  const std::string password = texts.back();
  texts.pop_back();
  // Booleans appear as -1 or 0. The last three entries are comportpattern, an empty comportmap and
  // opcualogin.
  EXPECT_EQ(texts, (std::vector<std::string>{"/plant/a.cfx", "-1", "3", "100", "0", "0", "0", "0", "0", "0", "500",
                                             "-1", "0", "2", "-1", "0", "0", "0", "-1", "0",
                                             DefaultUpdateEndpoint, "/dev/ttyS{n-1}", "", "testuser"}));
  EXPECT_EQ(password.find("bluecabinets"), std::string::npos) << "the password is stored enciphered";
  EXPECT_EQ(DecryptPassword(password), "bluecabinets");
  EXPECT_EQ(meterPassword.find("583920"), std::string::npos) << "the meter password is stored enciphered";
  EXPECT_EQ(DecryptPassword(meterPassword), "583920");

  // What was written reads back into a fresh runtime.
  TRuntimeScope fresh;
  // A new runtime drops the values held in memory, so these come from the file.
  ASSERT_TRUE(LoadAppSettings());
  EXPECT_EQ(AppSettings().LastConfig(), "/plant/a.cfx");
  EXPECT_EQ(AppSettings().MaxLogSize, 3);
  EXPECT_EQ(AppSettings().FailAction, 2);
}

// The account a new OPC UA server starts with: the password only enciphered in the file,
// and a stored text that does not decipher reads as the empty password.
TEST_F(SettingsTest, OpcUaDefaultAccount) {
  AppSettings().OpcUaLogin.Set("operator");
  AppSettings().OpcUaPassword.Set("s3cret");
  ASSERT_TRUE(SaveAppSettings());
  // The raw bytes are searched, so the plain password appears nowhere in the file.
  EXPECT_EQ(ReadAll(GetSettingsFileName()).find("s3cret"), std::string::npos);
  {
    TRuntimeScope fresh;
    // Before the load, a fresh runtime holds the default account.
    EXPECT_EQ(AppSettings().OpcUaLogin.Get(), "testuser");
    EXPECT_EQ(AppSettings().OpcUaPassword.Get(), "bluecabinets");
    ASSERT_TRUE(LoadAppSettings());
    EXPECT_EQ(AppSettings().OpcUaLogin.Get(), "operator");
    EXPECT_EQ(AppSettings().OpcUaPassword.Get(), "s3cret");
  }
  TRuntimeScope fresh;
  WriteSettings("<opcuapassword>zz-not-hex</opcuapassword><waitopcuawrite>0</waitopcuawrite>");
  // The load still succeeds and WaitOpcUaWrite is read, so a password that will not decipher does
  // not fail the load.
  ASSERT_TRUE(LoadAppSettings());
  EXPECT_EQ(AppSettings().OpcUaPassword.Get(), "");
  EXPECT_FALSE(AppSettings().WaitOpcUaWrite);
  EXPECT_TRUE(FConsumer->Lines.empty()) << "nothing about the password is logged";
}

// Saving edits the existing document. The unknown element and its attribute stay first, and
// maxlogsize is replaced rather than added a second time.
TEST_F(SettingsTest, SavingKeepsOtherElementsOfTheFile) {
  WriteSettings("<custom a=\"1\">kept</custom><maxlogsize>9</maxlogsize>");
  ASSERT_TRUE(LoadAppSettings());
  AppSettings().MaxLogSize = 4;
  ASSERT_TRUE(SaveAppSettings());
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlFile(doc, GetSettingsFileName()));
  pugi::xml_node root = doc.child("root");
  EXPECT_STREQ(root.child("custom").text().get(), "kept");
  EXPECT_STREQ(root.child("maxlogsize").text().get(), "4");
  EXPECT_EQ(root.first_child(), root.child("custom"));
  EXPECT_EQ(std::distance(root.children("maxlogsize").begin(), root.children("maxlogsize").end()), 1);
}

// A settings file that exists but is not a settings document is never overwritten, and
// saving says so instead of claiming success.
TEST_F(SettingsTest, ACorruptFileFailsTheSaveLoudly) {
  // Malformed XML, the wrong root, an empty file, and a document with an entity declaration; each
  // one fails the load.
  const std::string contents[] = {"<root><maxlogsize>5</root>", "<other/>", "",
                                  "<!DOCTYPE root [<!ENTITY e \"x\">]><root/>"};
  for (const std::string& content : contents) {
    // Cleared on each pass so the one-line check applies to this content only.
    FConsumer->Lines.clear();
    std::ofstream(GetSettingsFileName(), std::ios::trunc) << content;
    EXPECT_FALSE(LoadAppSettings()) << content;
    AppSettings().MaxLogSize = 8;
    EXPECT_FALSE(SaveAppSettings()) << content;
    // The bytes stay exactly as written.
    EXPECT_EQ(ReadAll(GetSettingsFileName()), content);
    ASSERT_EQ(FConsumer->Lines.size(), 1u) << content;
    // rfind at position 0 acts as a prefix test on the single logged line.
    EXPECT_EQ(FConsumer->Lines[0].rfind("Не удалось сохранить настройки программы: ", 0), 0u) << FConsumer->Lines[0];
  }
}

TEST_F(SettingsTest, SaveIntoAMissingFolderFails) {
  std::string error;
  // The missing folders are not created. Save fails and fills error.
  EXPECT_FALSE(AppSettings().Save(FTemp / "no/such/settings.xml", &error));
  EXPECT_FALSE(error.empty());
}

// From the cases: a single leading - or / comes first. CONFIG then matches in any letter case as a
// prefix, and one following colon is dropped. Only the first matching argument counts.
TEST(ConfigSwitch, Forms) {
  struct Case {
    std::vector<std::string> args;
    bool given;
    const char* value;
  } cases[] = {
      {{"-CONFIG:D:\\plant.cfx"}, true, "D:\\plant.cfx"},
      {{"/configD:\\plant.cfx"}, true, "D:\\plant.cfx"},
      {{"-CONFIG"}, true, ""},
      {{"-Config:"}, true, ""},
      {{"-CONFIG::x"}, true, ":x"},
      {{"-CONFIG", "/plant/next.cfx"}, true, ""},  // the next parameter is never the value
      {{"-embedding", "-config:/a.cfx", "-config:/b.cfx"}, true, "/a.cfx"},
      {{"-CONFIGURE"}, true, "URE"},  // a prefix match, as the switch has always been read
      {{"CONFIG:/a.cfx"}, false, ""},
      {{"--config:/a.cfx"}, false, ""},
      {{"-CONFI"}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    // Starting from "stale" shows the value is cleared even when no switch is found.
    std::string value = "stale";
    EXPECT_EQ(FindConfigSwitch(c.args, value), c.given) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(value, c.value) << (c.args.empty() ? "" : c.args[0]);
  }
}

// The switch replaces LastConfig in memory only. A later save keeps the lastconfig read from the
// file while still writing other changes.
TEST_F(SettingsTest, TheConfigSwitchOverridesLastConfig) {
  WriteSettings("<lastconfig>/plant/old.cfx</lastconfig><hideapp>-1</hideapp>");
  const char* argv[] = {"zorvu", "-CONFIG:/plant/new.cfx"};
  SetProgramArguments(2, argv);
  ASSERT_TRUE(LoadAppSettings());
  EXPECT_TRUE(AppSettings().ConfigSwitchGiven);
  EXPECT_EQ(AppSettings().ConfigSwitchValue(), "/plant/new.cfx");
  EXPECT_EQ(AppSettings().LastConfig(), "/plant/new.cfx");
  EXPECT_TRUE(AppSettings().HideApp);

  AppSettings().MaxLogSize = 6;
  ASSERT_TRUE(SaveAppSettings());
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlFile(doc, GetSettingsFileName()));
  EXPECT_STREQ(doc.child("root").child("lastconfig").text().get(), "/plant/old.cfx");
  EXPECT_STREQ(doc.child("root").child("maxlogsize").text().get(), "6");
}

// The switch sets LastConfig even when the load fails for lack of a file. A save then writes no
// lastconfig element at all.
TEST_F(SettingsTest, TheConfigSwitchCountsWithoutASettingsFile) {
  SetArgs({"/config/plant/new.cfx"});
  EXPECT_FALSE(LoadAppSettings());
  EXPECT_EQ(AppSettings().LastConfig(), "/plant/new.cfx");
  ASSERT_TRUE(SaveAppSettings());
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlFile(doc, GetSettingsFileName()));
  EXPECT_FALSE(doc.child("root").child("lastconfig"));
}

// Each argument is logged in order, the config switch included. After -Embedding an extra line
// marks a COM start.
TEST_F(SettingsTest, ProcessCommandLineLogsParametersAndMarksCom) {
  SetArgs({"-CONFIG:/a.cfx", "-Embedding", "x"});
  ProcessCommandLine();
  EXPECT_TRUE(AppSettings().StartedByCOM);
  EXPECT_EQ(FConsumer->Lines,
            (std::vector<std::string>{"-CONFIG:/a.cfx", "-Embedding", "Запуск через COM интерфейс", "x"}));

  TRuntimeScope fresh;
  AppSettings().SetArguments({"-embeddingx"});
  ProcessCommandLine();
  // Only the whole argument counts, so -embeddingx does not mark a COM start.
  EXPECT_FALSE(AppSettings().StartedByCOM);
}

TEST(Autostart, DesktopEntryText) {
  EXPECT_EQ(AutostartDesktopEntry("ZORVU", "/opt/zorvu/bin/zorvu"),
            "[Desktop Entry]\n"
            "Name=ZORVU\n"
            "Type=Application\n"
            "NoDisplay=false\n"
            "Exec=\"/opt/zorvu/bin/zorvu\"\n"
            "Hidden=false\n"
            "Terminal=false\n"
            "StartupNotify=true\n"
            "StartupWMClass=ZORVU\n");
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/My Zorvu/zorvu", "Exec=\"/opt/My Zorvu/zorvu\"\n"},
      {"/opt/100%/zorvu", "Exec=\"/opt/100%%/zorvu\"\n"},
      {"/opt/a\"b$c`d/zorvu", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/zorvu\"\n"},
      {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\"\n"},
  };
  for (const auto& c : cases) {
    std::string entry = AutostartDesktopEntry("ZORVU", c.path);
    EXPECT_NE(entry.find(c.exec), std::string::npos) << c.path << "\n" << entry;
  }
}

// The file is XDG_CONFIG_HOME/autostart/<name>.desktop. Only the config folder is created here;
// the autostart folder is made by SetAutostart itself.
TEST_F(SettingsTest, AutostartEntryInTheConfigFolder) {
  const std::string config = FTemp / "config";
  TEnvVar xdg("XDG_CONFIG_HOME", config);
  const std::string file = config + "/autostart/ZORVU.desktop";
  EXPECT_EQ(AutostartFileName("ZORVU"), file);

  // Without the config folder: removing does nothing, setting logs and writes nothing.
  EXPECT_TRUE(SetAutostart(false, "ZORVU", "/opt/zorvu"));
  // Without the config folder, setting fails and logs one line naming that folder.
  EXPECT_FALSE(SetAutostart(true, "ZORVU", "/opt/zorvu"));
  EXPECT_EQ(FConsumer->Lines, (std::vector<std::string>{"Директория \"" + config + "\" не существует"}));
  EXPECT_FALSE(IsAutostartEnabled("ZORVU"));

  ::mkdir(config.c_str(), 0700);
  EXPECT_TRUE(SetAutostart(true, "ZORVU", "/opt/zorvu"));
  EXPECT_TRUE(IsAutostartEnabled("ZORVU"));
  EXPECT_EQ(ReadAll(file), AutostartDesktopEntry("ZORVU", "/opt/zorvu"));
  EXPECT_TRUE(SetAutostart(false, "ZORVU", "/opt/zorvu"));
  EXPECT_FALSE(IsAutostartEnabled("ZORVU"));
  // Removing an entry that is absent still reports success.
  EXPECT_TRUE(SetAutostart(false, "ZORVU", "/opt/zorvu"));  // already gone
}

}  // namespace
}  // namespace zorvu
