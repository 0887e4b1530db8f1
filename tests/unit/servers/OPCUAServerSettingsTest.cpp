// OPC UA server settings: defaults, masks, the "server" element, the section and the
// default account kept in the program settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/Crypter.h"
#include "foundation/DataFolder.h"
#include "foundation/SettingsUnit.h"
#include "foundation/XmlUtils.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "servers/opcua/OPCUAServer.h"
#include "tests/unit/foundation/EnvVar.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// Checks TOPCUAServer's settings: defaults taken from the program settings, masks built from the
// enable flags, LoadSettings and SaveSettings round trips through XML, and Assign. It also checks
// LoadOPCUAServers, which turns an "opcua" section into server objects, skips elements that fail
// to read, reports each failure, and falls back to one default object when nothing usable remains.
// Parse loads a text and returns its root element, and a text that fails to parse fails the test.
pugi::xml_node Parse(pugi::xml_document& ADoc, const char* AText) {
  EXPECT_TRUE(ADoc.load_string(AText));
  return ADoc.document_element();
}

TEST(OPCUAServerSettings, NewObjectDefaults) {
  testing::TTempFolder profile;
  testing::TEnvVar env("ALLUSERSPROFILE", profile.Path());
  test::TTagFixture fixture;
  TOPCUAServer server;
  EXPECT_EQ(server.AuthMask(), 7u);
  EXPECT_EQ(server.PolicyMask(), 0x1Fu);
  EXPECT_EQ(server.Port, 4840);
  EXPECT_EQ(server.RootNodeName, "Configuration");
  ASSERT_EQ(server.Accounts.size(), 1u);
  EXPECT_EQ(server.Accounts[0].Login, "testuser");
  EXPECT_EQ(server.Accounts[0].Password, "bluecabinets");
}

TEST(OPCUAServerSettings, MasksFollowTheFlags) {
  test::TTagFixture fixture;
  TOPCUAServer server;
  server.AnonimusEnable = false;
  server.CertificateEnable = false;
  server.PolicyNoneEnable = false;
  server.PolicyAes256Sha256RsaPssEnable = true;
  // Only the password bit, 2, is left, so anonymous and certificate share bits 1 and 4. The policy
  // mask goes from 0x1F to 0x3E, so the "none" flag is bit 0x01 and the Aes256 flag is bit 0x20.
  EXPECT_EQ(server.AuthMask(), 2u);
  EXPECT_EQ(server.PolicyMask(), 0x3Eu);
}

TEST(OPCUAServerSettings, ElementWithoutAccountsOrRoot) {
  test::TTagFixture fixture;
  TOPCUAServer server;
  server.RootNodeName = "Other";
  server.Port = 5000;
  pugi::xml_document doc;
  // The fields are set before loading: an element without "root" resets RootNodeName to
  // "Configuration", while a missing port keeps 5000.
  server.LoadSettings(Parse(doc, R"(<server anonimus="false"/>)"));
  EXPECT_TRUE(server.Accounts.empty()) << "no accounts child: no accounts, not the default one";
  EXPECT_EQ(server.RootNodeName, "Configuration");
  EXPECT_EQ(server.Port, 5000) << "a missing port keeps the value before reading";
  EXPECT_FALSE(server.AnonimusEnable);
  EXPECT_TRUE(server.PasswordEnable);
}

TEST(OPCUAServerSettings, SaveAndLoadKeepEverything) {
  test::TTagFixture fixture;
  TOPCUAServer source;
  source.PasswordEnable = false;
  source.PolicyBasic256Enable = false;
  source.PolicyAes256Sha256RsaPssEnable = true;
  source.AcceptAllCeritificates = true;
  source.Port = 48400;
  source.CeritificatesPath = "/srv/certs";
  source.RootNodeName = "Завод";
  source.Accounts.clear();
  source.AddAccount("b", "pw-b");
  source.AddAccount("a", "");
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("server");
  source.SaveSettings(*node);
  const std::string text = config.GetText();
  // The save must not hold the plain password, and the load below must recover it.
  EXPECT_EQ(text.find("pw-b"), std::string::npos) << "passwords are stored enciphered";

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  TOPCUAServer copy;
  copy.LoadSettings(doc.document_element().child("server"));
  EXPECT_EQ(copy.AuthMask(), source.AuthMask());
  EXPECT_EQ(copy.PolicyMask(), source.PolicyMask());
  EXPECT_TRUE(copy.AcceptAllCeritificates);
  EXPECT_EQ(copy.Port, 48400);
  EXPECT_EQ(copy.CeritificatesPath, "/srv/certs");
  EXPECT_EQ(copy.RootNodeName, "Завод");
  ASSERT_EQ(copy.Accounts.size(), 2u);
  EXPECT_EQ(copy.Accounts[0].Login, "b");
  EXPECT_EQ(copy.Accounts[0].Password, "pw-b");
  EXPECT_EQ(copy.Accounts[1].Login, "a");

  TOPCUAServer assigned;
  // Assign carries the flags, accounts and root name over to another object.
  assigned.Assign(copy);
  EXPECT_EQ(assigned.PolicyMask(), copy.PolicyMask());
  EXPECT_EQ(assigned.Accounts.size(), 2u);
  EXPECT_EQ(assigned.RootNodeName, "Завод");
}

TEST(OPCUAServerSettings, UndecipherablePasswordReadsEmpty) {
  test::TTagFixture fixture;
  TOPCUAServer server;
  pugi::xml_document doc;
  // A password that cannot be deciphered is read as empty, but the account itself is kept.
  server.LoadSettings(Parse(doc, R"(<server><accounts><account login="u" password="zz-not-hex"/></accounts></server>)"));
  ASSERT_EQ(server.Accounts.size(), 1u);
  EXPECT_EQ(server.Accounts[0].Password, "");
}

TEST(OPCUAServerSettings, SectionSkipsBrokenElementsAndFallsBackToDefaults) {
  test::TTagFixture fixture;
  pugi::xml_document doc;
  // The first element fails on port "x" and is skipped with a logged error, so only the 4841
  // element remains.
  TOPCUAServersList list =
      LoadOPCUAServers(Parse(doc, R"(<opcua idents="true"><server port="x"/><server port="4841"/></opcua>)"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Port, 4841);
  const auto lines = fixture.Log->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Ошибка чтения настроек OPC UA сервера: ", 0), 0u) << lines[0];

  // An empty section and one whose only element has an out-of-range port both give one object with
  // port 4840.
  for (const char* text : {R"(<opcua/>)", R"(<opcua><server port="70000"/></opcua>)"}) {
    pugi::xml_document empty;
    TOPCUAServersList defaults = LoadOPCUAServers(Parse(empty, text));
    ASSERT_EQ(defaults.size(), 1u) << text;
    EXPECT_EQ(defaults[0]->Port, 4840);
  }
  // A null node stands for a configuration without the section.
  EXPECT_EQ(LoadOPCUAServers(pugi::xml_node()).size(), 1u) << "a missing section";
}

// A value that does not read names the attribute, the value and what was expected, and the
// section reports the element as failed (the runtime then starts no endpoint).
TEST(OPCUAServerSettings, BadValuesAreReportedWithTheAttributeAndTheReason) {
  test::TTagFixture fixture;
  struct TCase {
    const char* Element;
    const char* Message;
  } cases[] = {
      {R"(<server port="70000" anonimus="false"/>)",
       R"(Неверное значение "70000" атрибута "port" элемента "server" (ожидается номер порта от 1 до 65535))"},
      {R"(<server port="-1"/>)",
       R"(Неверное значение "-1" атрибута "port" элемента "server" (ожидается номер порта от 1 до 65535))"},
      {R"(<server port="0"/>)",
       R"(Неверное значение "0" атрибута "port" элемента "server" (ожидается номер порта от 1 до 65535))"},
      {R"(<server anonimus="maybe"/>)",
       R"(Неверное значение "maybe" атрибута "anonimus" элемента "server" (ожидается true, false или число))"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    pugi::xml_document doc;
    const std::string section = std::string("<opcua>") + c.Element + "</opcua>";
    std::vector<std::string> errors;
    // The errors vector collects one message per element that failed to read.
    LoadOPCUAServers(Parse(doc, section.c_str()), &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.Message);
  }
  pugi::xml_document doc;
  std::vector<std::string> errors;
  // "0" is accepted as a number for a boolean attribute, so no error is reported.
  LoadOPCUAServers(Parse(doc, R"(<opcua><server port="4841" anonimus="0"/></opcua>)"), &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(OPCUAServerSettings, DefaultAccountComesFromTheProgramSettings) {
  test::TTagFixture fixture;
  // A new object takes its default account from these program settings.
  AppSettings().OpcUaLogin.Set("operator");
  AppSettings().OpcUaPassword.Set("s3cret");
  TOPCUAServer server;
  ASSERT_EQ(server.Accounts.size(), 1u);
  EXPECT_EQ(server.Accounts[0].Login, "operator");
  EXPECT_EQ(server.Accounts[0].Password, "s3cret");
}

// The settings come from the configuration's "opcua" section, as it was loaded and as a
// save writes it again.
TEST(OPCUAServerSettings, TheConfigurationsSectionGivesTheSettings) {
  test::TTagFixture fixture;
  RegisterEquipmentDevices();  // the built-in device, so that a saved configuration loads again
  testing::TTempFolder folder;
  const std::string path = folder / "plant.cfx";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><opcua idents="false"><server port="4901" root="Цех" anonimus="false"><accounts><account login="op" password=")" +
                             EncryptPassword("pw") + R"("/></accounts></server></opcua><groups/><devices/></root>)";
  TConfiguration config;
  config.LoadConfig(path);
  ASSERT_TRUE(config.Loaded()) << config.ErrorMessage();
  const auto check = [](const TConfiguration& AConfig) {
    TOPCUAServersList servers = LoadOPCUAServers(AConfig.OpcUaSection());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]->Port, 4901);
    EXPECT_EQ(servers[0]->RootNodeName, "Цех");
    // Mask 6 is the default 7 without anonymous, which puts the anonymous flag at bit 1.
    EXPECT_EQ(servers[0]->AuthMask(), 6u);
    ASSERT_EQ(servers[0]->Accounts.size(), 1u);
    EXPECT_EQ(servers[0]->Accounts[0].Password, "pw");
  };
  check(config);
  // Saving and reloading must give the same settings, including the deciphered password.
  config.SaveConfig(folder / "again.cfx");
  TConfiguration again;
  again.LoadConfig(folder / "again.cfx");
  ASSERT_TRUE(again.Loaded()) << again.ErrorMessage();
  check(again);

  // Without a section (or without a configuration file at all): one object with the defaults.
  std::ofstream(path) << R"(<root><groups/><devices/></root>)";
  // Reloading the same object with a file that has no section must leave it without the earlier
  // section.
  config.LoadConfig(path);
  ASSERT_TRUE(config.Loaded());
  TOPCUAServersList defaults = LoadOPCUAServers(config.OpcUaSection());
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0]->Port, 4840);
  // A configuration that never loaded a file also yields one default object.
  EXPECT_EQ(LoadOPCUAServers(TConfiguration().OpcUaSection()).size(), 1u);
}

}  // namespace
}  // namespace zorvu
