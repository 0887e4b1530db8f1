#pragma once
// Settings of the OPC UA server endpoint: accepted logins, offered security policies, TCP
// port, trusted-certificate folder, the root node's name and the accounts for user-name
// login. The configuration keeps them in its "opcua" section, one "server" element each;
// the runtime uses the first.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/LogsClasses.h"

namespace zorvu {

class INode;

class TOPCUAServer {
 public:
  struct TAccount {
    std::string Login;
    std::string Password;
  };

  // A new object has one account: the program settings' "opcualogin" and "opcuapassword".
  TOPCUAServer();
  ~TOPCUAServer();
  TOPCUAServer(const TOPCUAServer&) = delete;
  TOPCUAServer& operator=(const TOPCUAServer&) = delete;

  void Assign(const TOPCUAServer& ASource);
  void AddAccount(const std::string& ALogin, const std::string& APassword);
  // Reads a "server" element; raises on a value that does not read.
  void LoadSettings(const pugi::xml_node& ANode);
  void SaveSettings(INode& ANode) const;

  uint32_t AuthMask() const;
  uint32_t PolicyMask() const;

  bool AnonimusEnable = true;
  bool PasswordEnable = true;
  bool CertificateEnable = true;
  bool PolicyNoneEnable = true;
  bool PolicyBasic128Rsa15Enable = true;
  bool PolicyBasic256Enable = true;
  bool PolicyBasic256Sha256Enable = true;
  bool PolicyAes128Sha256RsaoAepEnable = true;
  bool PolicyAes256Sha256RsaPssEnable = false;
  std::vector<TAccount> Accounts;
  uint16_t Port = 4840;
  std::string CeritificatesPath;
  bool AcceptAllCeritificates = false;
  std::string RootNodeName = "Configuration";

 private:
  ILogsSourcePtr FServerLogSource;
};

using TOPCUAServersList = std::vector<std::unique_ptr<TOPCUAServer>>;

// The settings objects of an "opcua" section: one per "server" element that reads; a
// failing element is logged ("Ошибка чтения настроек OPC UA сервера: ...", naming the
// attribute, its value and what was expected), skipped, and its message added to AErrors;
// none at all gives one object with the defaults.
TOPCUAServersList LoadOPCUAServers(const pugi::xml_node& ASection, std::vector<std::string>* AErrors = nullptr);

}  // namespace zorvu
