/*
 * Implements the topic lists and the stored part of a broker connection. Topics are looked up by
 * their text and created on demand in an owning list. GetTopicsByQos builds non-owning lists that
 * point at the same topic objects. Broker settings are copied field by field in Assign and reach
 * the file through LoadSettings and SaveSettings under matching attribute names. Cloning goes
 * through the virtual CreateInstance, so a derived connection class is copied as its own class.
 */
#include "servers/mqtt/MQTTSettings.h"

#include <fmt/format.h>

#include "foundation/Crypter.h"
#include "foundation/Guid.h"
#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

// ---------------------------------------------------------------- topics

TMQTTTopic* TMQTTTopicList::GetTopic(const std::string& ATopic) const { return FList.GetItem(FList.FindByKey(ATopic)); }

TMQTTTopic* TMQTTTopicList::GetTopicIfNotExistsCreate(const std::string& ATopic) {
  // An existing topic is returned as it is, so tags on one topic text share one object and its tag
  // list.
  if (TMQTTTopic* topic = GetTopic(ATopic)) return topic;
  auto topic = std::make_unique<TMQTTTopic>(ATopic);
  // The pointer is taken before the move, because topic is empty after it.
  TMQTTTopic* result = topic.get();
  FList.Add(ATopic, std::move(topic));
  return result;
}

std::unique_ptr<TMQTTTopicList> TMQTTTopicList::GetTopicsByQos(uint8_t AQos) const {
  auto list = std::make_unique<TMQTTTopicList>(false);
  for (int i = 0; i < FList.Count(); ++i)
    if (TMQTTTopic* topic = FList.GetItem(i); topic->QOS() == AQos) list->Add(FList.GetKey(i), topic);
  return list;
}

// ---------------------------------------------------------------- broker settings

TMQTTBrokerSettings::TMQTTBrokerSettings() { MakeNewClientID(); }

TMQTTBrokerSettings::~TMQTTBrokerSettings() = default;

void TMQTTBrokerSettings::Assign(const TUniqueObject& ASource) {
  const auto* source = dynamic_cast<const TMQTTBrokerSettings*>(&ASource);
  // The source's class is checked before the base Assign and before any field is copied.
  if (!source) InvalidCastError();
  TUniqueObject::Assign(ASource);
  FHost = source->FHost;
  FPort = source->FPort;
  FUser = source->FUser;
  FPassword = source->FPassword;
  FName = source->FName;
  // The client identifier is copied along with the rest, so after Assign both objects hold the
  // same MQTT client ID until MakeNewClientID is called.
  FID = source->FID;
  FDescription = source->FDescription;
  FProtocol = source->FProtocol;
  FReconnectPeriod = source->FReconnectPeriod;
  FWillName = source->FWillName;
  FWillQos = source->FWillQos;
  FWillRetain = source->FWillRetain;
  FWillValue = source->FWillValue;
  FPublishPeriod = source->FPublishPeriod;
  FSSLEnable = source->FSSLEnable;
  FSSLVerify = source->FSSLVerify;
  FSSLCACertPath = source->FSSLCACertPath;
  FSSLClientSertPath = source->FSSLClientSertPath;
  FSSLClientKeyPath = source->FSSLClientKeyPath;
  FTopicPrefix = source->FTopicPrefix;
  FPublishSuffix = source->FPublishSuffix;
  FSubscribeSuffix = source->FSubscribeSuffix;
}

std::unique_ptr<TUniqueObject> TMQTTBrokerSettings::CreateInstance() const {
  return std::make_unique<TMQTTBrokerSettings>();
}

std::unique_ptr<TMQTTBrokerSettings> TMQTTBrokerSettings::CloneBroker(bool ANewUniqueNumber) const {
  std::unique_ptr<TUniqueObject> copy = CloneSelf(ANewUniqueNumber);
  auto* broker = dynamic_cast<TMQTTBrokerSettings*>(copy.get());
  if (!broker) InvalidCastError();
  // Ownership is released only after the cast has been checked. The returned pointer then takes
  // over the same object, so it is deleted exactly once.
  copy.release();
  return std::unique_ptr<TMQTTBrokerSettings>(broker);
}

void TMQTTBrokerSettings::MakeNewClientID() { FID = GUIDToString(CreateGUID()); }

std::string TMQTTBrokerSettings::ShortInfo() const { return fmt::format("{} ({})", FName, FHost); }

void TMQTTBrokerSettings::LoadSettings(const pugi::xml_node& ANode) {
  // Missing attributes take the class defaults, so an element with no attributes loads as a broker
  // on localhost, port 1883.
  FHost = GetXmlAttribute(ANode, "host", DefaultHost);
  FPort = GetXmlAttribute<uint16_t>(ANode, "port", DefaultPort);
  FUser = GetXmlAttribute(ANode, "user", "");
  // A password that does not decipher loads as empty.
  const std::string password = GetXmlAttribute(ANode, "password", "");
  // An empty stored password stays empty and is never passed to DecryptPassword.
  FPassword = password.empty() ? std::string() : DecryptPassword(password);
  FName = GetXmlAttribute(ANode, "name", DefaultName);
  // A missing or empty id gets a fresh GUID, so loading never leaves the client identifier empty.
  if (const std::string id = GetXmlAttribute(ANode, "id", ""); !id.empty())
    FID = id;
  else
    MakeNewClientID();
  FDescription = GetXmlAttribute(ANode, "desc", "");
  FProtocol = GetXmlAttribute<uint8_t>(ANode, "protocol", DefaultProtocol);
  // The attribute name "reconect_period" must stay identical in SaveSettings, or the stored value
  // would no longer load.
  FReconnectPeriod = GetXmlAttribute<int64_t>(ANode, "reconect_period", DefaultReconnectPeriod);
  FWillName = GetXmlAttribute(ANode, "willname", "");
  FWillQos = GetXmlAttribute<uint8_t>(ANode, "willqos", 0);
  FWillRetain = GetXmlAttribute<bool>(ANode, "willretain", false);
  FWillValue = GetXmlAttribute(ANode, "willvalue", "");
  FPublishPeriod = GetXmlAttribute<uint32_t>(ANode, "publishperiod", 0);
  FSSLEnable = GetXmlAttribute<bool>(ANode, "sslenable", false);
  // A broker stored without the key verifies, as a new one does; a stored "false" is kept
  // but a TLS connection without verification is worth a line in the log.
  FSSLVerify = GetXmlAttribute<bool>(ANode, "sslverify", true);
  FSSLCACertPath = GetXmlAttribute(ANode, "sslcacertpath", "");
  FSSLClientSertPath = GetXmlAttribute(ANode, "sslclientcertpath", "");
  FSSLClientKeyPath = GetXmlAttribute(ANode, "sslclientkeypath", "");
  FTopicPrefix = GetXmlAttribute(ANode, "prefix", "");
  FPublishSuffix = GetXmlAttribute(ANode, "pubsuff", "");
  FSubscribeSuffix = GetXmlAttribute(ANode, "subsuff", "");
  // The warning runs after FName has been read, so the log line names the broker.
  if (FSSLEnable && !FSSLVerify)
    AddLog(fmt::format("Внимание: MQTT брокер \"{}\" подключается по SSL/TLS без проверки сертификата брокера", FName));
}

void TMQTTBrokerSettings::SaveSettings(INode& ANode) const {
  ANode.AppendString("host", FHost);
  ANode.AppendNumber("port", Value(FPort));
  ANode.AppendString("user", FUser);
  // The password is written enciphered, and LoadSettings reverses this with DecryptPassword.
  ANode.AppendString("password", EncryptPassword(FPassword));
  ANode.AppendString("name", FName);
  // The client identifier is saved so that the next load reuses it instead of making a new one.
  ANode.AppendString("id", FID);
  ANode.AppendString("desc", FDescription);
  ANode.AppendNumber("protocol", Value(FProtocol));
  ANode.AppendNumber("reconect_period", Value(FReconnectPeriod));
  ANode.AppendString("willname", FWillName);
  ANode.AppendNumber("willqos", Value(FWillQos));
  ANode.AppendBool("willretain", FWillRetain);
  ANode.AppendString("willvalue", FWillValue);
  ANode.AppendNumber("publishperiod", Value(FPublishPeriod));
  ANode.AppendBool("sslenable", FSSLEnable);
  ANode.AppendBool("sslverify", FSSLVerify);
  ANode.AppendString("sslcacertpath", FSSLCACertPath);
  ANode.AppendString("sslclientcertpath", FSSLClientSertPath);
  ANode.AppendString("sslclientkeypath", FSSLClientKeyPath);
  ANode.AppendString("prefix", FTopicPrefix);
  ANode.AppendString("pubsuff", FPublishSuffix);
  ANode.AppendString("subsuff", FSubscribeSuffix);
}

}  // namespace zorvu
