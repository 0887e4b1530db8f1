/*
 * Reads the "root/opcua" section from the configuration's file, trying plain XML first and then
 * deciphering with the configuration key and the password key in turn. No path, no readable file
 * or no section gives the defaults.
 */
#include "servers/opcua/OPCUASettingsSource.h"

#include "foundation/Crypter.h"
#include "foundation/XmlUtils.h"
#include "model/Config.h"

namespace zorvu {

namespace {

std::unique_ptr<pugi::xml_document> ReadConfigurationDocument(const std::string& APath) {
  auto doc = std::make_unique<pugi::xml_document>();
  if (LoadXmlFile(*doc, APath)) return doc;
  for (const TCipherKeyPair& key : {CipherKeys().ConfigKey(), CipherKeys().PasswordKey()}) {
    try {
      // A key that fails by throwing is passed over, so the next key is tried.
      if (auto plain = DecryptFileToXml(APath, key.Word1, key.Word2)) return plain;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

}  // namespace

TOPCUAServersList LoadConfigurationOPCUAServers(const TConfiguration& AConfig) {
  std::unique_ptr<pugi::xml_document> doc;
  if (!AConfig.ConfigPath().empty()) doc = ReadConfigurationDocument(AConfig.ConfigPath());
  pugi::xml_node section = doc ? doc->child("root").child("opcua") : pugi::xml_node();
  return LoadOPCUAServers(section);
}

}  // namespace zorvu
