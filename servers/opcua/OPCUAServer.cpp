/*
 * Reads and writes the settings of one OPC UA server endpoint and turns its switches into the bit
 * masks InitServer takes. LoadSettings reads every attribute and the account list into locals and
 * assigns the members only after all of them have read, so a failing element leaves the object
 * unchanged. LoadOPCUAServers builds one object per "server" element and keeps only those that
 * load. Passwords are enciphered when saved and deciphered when loaded. Each object registers its
 * own log source for as long as it lives.
 */
#include "servers/opcua/OPCUAServer.h"

#include <fmt/format.h>

#include "foundation/Crypter.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {

// An attribute's value read as its kind says; a value that does not read is refused with
// what was expected of it.
template <class T>
T ReadAttribute(const pugi::xml_node& ANode, const char* AName, T ADefault, const char* AExpected) {
  // The reader's error is raised again with the expected form appended, so the message says both
  // what was wrong and what would have read; any other exception passes through unchanged.
  try {
    return GetXmlAttribute<T>(ANode, AName, ADefault);
  } catch (const EXmlError& e) {
    throw EXmlError(fmt::format("{} ({})", e.what(), AExpected));
  }
}

const char* const BooleanExpected = "ожидается true, false или число";
const char* const PortExpected = "ожидается номер порта от 1 до 65535";

}  // namespace

// The settings account gives an object that is never loaded a user-name login; LoadSettings and
// Assign replace this list.
TOPCUAServer::TOPCUAServer() : FServerLogSource(std::make_shared<TLogsSource>("Server")) {
  AddAccount(AppSettings().OpcUaLogin.Get(), AppSettings().OpcUaPassword.Get());
  AddLogSource(FServerLogSource);
}

TOPCUAServer::~TOPCUAServer() { RemoveLogSource(FServerLogSource); }

// Copies every setting but the log source, which stays with its own object.
void TOPCUAServer::Assign(const TOPCUAServer& ASource) {
  if (&ASource == this) return;
  AnonimusEnable = ASource.AnonimusEnable;
  PasswordEnable = ASource.PasswordEnable;
  CertificateEnable = ASource.CertificateEnable;
  PolicyNoneEnable = ASource.PolicyNoneEnable;
  PolicyBasic128Rsa15Enable = ASource.PolicyBasic128Rsa15Enable;
  PolicyBasic256Enable = ASource.PolicyBasic256Enable;
  PolicyBasic256Sha256Enable = ASource.PolicyBasic256Sha256Enable;
  PolicyAes128Sha256RsaoAepEnable = ASource.PolicyAes128Sha256RsaoAepEnable;
  PolicyAes256Sha256RsaPssEnable = ASource.PolicyAes256Sha256RsaPssEnable;
  Accounts = ASource.Accounts;
  Port = ASource.Port;
  CeritificatesPath = ASource.CeritificatesPath;
  AcceptAllCeritificates = ASource.AcceptAllCeritificates;
  RootNodeName = ASource.RootNodeName;
}

void TOPCUAServer::AddAccount(const std::string& ALogin, const std::string& APassword) {
  Accounts.push_back(TAccount{ALogin, APassword});
}

// The bits match OPCUA_AUTH_*: for example, anonymous off with password and certificate on gives
// 2|4 = 6.
uint32_t TOPCUAServer::AuthMask() const {
  return (AnonimusEnable ? 1u : 0u) | (PasswordEnable ? 2u : 0u) | (CertificateEnable ? 4u : 0u);
}

// The bits match OPCUA_POLICY_*: the defaults, every policy but Aes256Sha256RsaPss, give 0x1F.
uint32_t TOPCUAServer::PolicyMask() const {
  return (PolicyNoneEnable ? 0x01u : 0u) | (PolicyBasic128Rsa15Enable ? 0x02u : 0u) |
         (PolicyBasic256Enable ? 0x04u : 0u) | (PolicyBasic256Sha256Enable ? 0x08u : 0u) |
         (PolicyAes128Sha256RsaoAepEnable ? 0x10u : 0u) | (PolicyAes256Sha256RsaPssEnable ? 0x20u : 0u);
}

void TOPCUAServer::LoadSettings(const pugi::xml_node& ANode) {
  // Read into a copy first, so a failing element leaves this object as it was.
  bool flags[] = {AnonimusEnable,           PasswordEnable,        CertificateEnable,
                  PolicyNoneEnable,         PolicyBasic128Rsa15Enable, PolicyBasic256Enable,
                  PolicyBasic256Sha256Enable, PolicyAes128Sha256RsaoAepEnable, PolicyAes256Sha256RsaPssEnable,
                  AcceptAllCeritificates};
  // Keys[i] names the attribute of flags[i], and the assignments below unpack by the same index,
  // so the three must change in step.
  static const char* const Keys[] = {"anonimus",       "password",          "certificate",       "policynone",
                                     "policyb128r15",  "policyb256",        "policyb256s256",    "policya126s256aep",
                                     "policya256s256pss", "acceptall"};
  // A missing attribute keeps the current value, so an element changes only what it names.
  for (size_t i = 0; i < std::size(flags); ++i)
    flags[i] = ReadAttribute<bool>(ANode, Keys[i], flags[i], BooleanExpected);
  const uint16_t port = ReadAttribute<uint16_t>(ANode, "port", Port, PortExpected);
  // Zero passes the reader but is no usable port; it is refused with the attribute's raw text,
  // while a missing attribute keeps the current Port.
  if (port == 0)
    throw EXmlError(fmt::format("Неверное значение \"{}\" атрибута \"port\" элемента \"{}\" ({})",
                                ANode.attribute("port").value(), ANode.name(), PortExpected));
  std::string certPath = GetXmlAttribute(ANode, "certpath", CeritificatesPath);
  // Unlike the other attributes, a missing root falls back to "Configuration", not to the current
  // RootNodeName.
  std::string root = GetXmlAttribute(ANode, "root", "Configuration");
  // A missing "accounts" child gives an empty list, and that empty list replaces the account added
  // by the constructor.
  std::vector<TAccount> accounts;
  if (pugi::xml_node list = ANode.child("accounts"))
    for (pugi::xml_node account : list.children()) {
      // Only element children count, whatever their names; a missing login or password reads as
      // empty.
      if (account.type() != pugi::node_element) continue;
      accounts.push_back(TAccount{GetXmlAttribute(account, "login", ""),
                                  DecryptPassword(GetXmlAttribute(account, "password", ""))});
    }

  // Reached only when every read above has succeeded.
  AnonimusEnable = flags[0];
  PasswordEnable = flags[1];
  CertificateEnable = flags[2];
  PolicyNoneEnable = flags[3];
  PolicyBasic128Rsa15Enable = flags[4];
  PolicyBasic256Enable = flags[5];
  PolicyBasic256Sha256Enable = flags[6];
  PolicyAes128Sha256RsaoAepEnable = flags[7];
  PolicyAes256Sha256RsaPssEnable = flags[8];
  AcceptAllCeritificates = flags[9];
  Port = port;
  CeritificatesPath = std::move(certPath);
  RootNodeName = std::move(root);
  Accounts = std::move(accounts);
}

// Writes the attribute names LoadSettings reads, with each password enciphered.
void TOPCUAServer::SaveSettings(INode& ANode) const {
  ANode.AppendBool("anonimus", AnonimusEnable);
  ANode.AppendBool("password", PasswordEnable);
  ANode.AppendBool("certificate", CertificateEnable);
  ANode.AppendBool("policynone", PolicyNoneEnable);
  ANode.AppendBool("policyb128r15", PolicyBasic128Rsa15Enable);
  ANode.AppendBool("policyb256", PolicyBasic256Enable);
  ANode.AppendBool("policyb256s256", PolicyBasic256Sha256Enable);
  ANode.AppendBool("policya126s256aep", PolicyAes128Sha256RsaoAepEnable);
  ANode.AppendBool("policya256s256pss", PolicyAes256Sha256RsaPssEnable);
  ANode.AppendBool("acceptall", AcceptAllCeritificates);
  INodePtr accounts = ANode.AppendArray("accounts");
  for (const TAccount& account : Accounts)
    if (INodePtr node = accounts->AppendNode("account")) {
      node->AppendString("login", account.Login);
      node->AppendString("password", EncryptPassword(account.Password));
    }
  ANode.AppendNumber("port", Value(Port));
  ANode.AppendString("certpath", CeritificatesPath);
  ANode.AppendString("root", RootNodeName);
}

TOPCUAServersList LoadOPCUAServers(const pugi::xml_node& ASection, std::vector<std::string>* AErrors) {
  TOPCUAServersList list;
  for (pugi::xml_node child : ASection.children("server")) {
    auto server = std::make_unique<TOPCUAServer>();
    try {
      // The object is kept only if it loads; a failing one is destroyed here, which removes its
      // log source.
      server->LoadSettings(child);
      list.push_back(std::move(server));
    } catch (const std::exception& e) {
      AddLog(std::string("Ошибка чтения настроек OPC UA сервера: ") + e.what());
      if (AErrors) AErrors->push_back(e.what());
    }
  }
  // Covers an empty or null section and the case where every element fails, so the list is never
  // empty.
  if (list.empty()) list.push_back(std::make_unique<TOPCUAServer>());
  return list;
}

}  // namespace zorvu
