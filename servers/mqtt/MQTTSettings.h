#pragma once
// The stored settings of one MQTT broker connection, and the topics it subscribes.
//
// TMQTTBrokerSettings is the part of a broker that the configuration file holds (its
// "broker" element), its identity, and the bindings the configuration makes for a run
// (bound tags, subscribed topics, the in-use flag). The connection itself (TMQTTBroker)
// derives from it and overrides CreateInstance, Start, Stop, Loop, Publish and Connected;
// this base never connects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/AuxilClasses.h"

namespace zorvu {

class INode;
class TTag;

// One subscribed topic: its text, its QoS and the tags it feeds (in the order they were
// added; not owned).
class TMQTTTopic {
 public:
  explicit TMQTTTopic(std::string ATopic = std::string()) : FTopic(std::move(ATopic)) {}
  // Copies the topic text only.
  void Assign(const TMQTTTopic& ASource) { FTopic = ASource.FTopic; }

  const std::string& Topic() const { return FTopic; }
  void SetTopic(const std::string& ATopic) { FTopic = ATopic; }
  uint8_t QOS() const { return FQOS; }
  void SetQOS(uint8_t AQos) { FQOS = AQos; }
  std::vector<TTag*>& SubscribeTags() { return FSubscribeTags; }
  const std::vector<TTag*>& SubscribeTags() const { return FSubscribeTags; }

 private:
  std::string FTopic;
  std::vector<TTag*> FSubscribeTags;
  uint8_t FQOS = 0;
};

// Topics keyed by their text (case-sensitive), in the order they were added.
class TMQTTTopicList {
 public:
  explicit TMQTTTopicList(bool AOwnObjects = true) : FList(AOwnObjects) {}

  int Add(const std::string& AKey, TMQTTTopic* ATopic) { return FList.Add(AKey, ATopic); }
  int Add(const std::string& AKey, std::unique_ptr<TMQTTTopic> ATopic) { return FList.Add(AKey, std::move(ATopic)); }
  void Clear() { FList.Clear(); }
  int Count() const { return FList.Count(); }
  TMQTTTopic* GetItem(int AIndex) const { return FList.GetItem(AIndex); }
  // The topic of that text; null when none.
  TMQTTTopic* GetTopic(const std::string& ATopic) const;
  // The topic of that text, made and added when missing (owning lists only).
  TMQTTTopic* GetTopicIfNotExistsCreate(const std::string& ATopic);
  // A new non-owning list of the topics whose QoS is AQos, in list order.
  std::unique_ptr<TMQTTTopicList> GetTopicsByQos(uint8_t AQos) const;

 private:
  TAssociatedObjList<TMQTTTopic> FList;
};

class TMQTTBrokerSettings : public TUniqueObject {
 public:
  static constexpr const char* DefaultName = "Брокер №1";
  static constexpr const char* DefaultHost = "localhost";
  static constexpr uint16_t DefaultPort = 1883;
  static constexpr uint8_t DefaultProtocol = 4;
  static constexpr int64_t DefaultReconnectPeriod = 60000;

  // Defaults of a new broker (a fresh client identifier; certificates verified).
  TMQTTBrokerSettings();
  ~TMQTTBrokerSettings() override;

  // Copies the identity and every stored setting; run-time state is not copied.
  void Assign(const TUniqueObject& ASource) override;
  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  // A copy of the same class (CreateInstance, then Assign); with ANewUniqueNumber the copy
  // gets an identity of its own (the client identifier stays: see MakeNewClientID).
  std::unique_ptr<TMQTTBrokerSettings> CloneBroker(bool ANewUniqueNumber) const;
  // The client identifier becomes a fresh GUID text ("{XXXXXXXX-...}").
  void MakeNewClientID();

  // The "broker" element. Loading reads value by value with the defaults on reading; a
  // value that does not convert raises (the configuration then drops the broker).
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual void SaveSettings(INode& ANode) const;

  // The connection; this base never connects.
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Loop() {}
  // Publishes the tag's value to its publish topic; true when it went out. Recording the
  // publication (time, flag, last value) is the tag's part.
  virtual bool Publish(TTag& ATag) { return false; }
  virtual bool Connected() const { return false; }
  // "name (host)".
  std::string ShortInfo() const;

  // ---- stored settings
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t AValue) { FPort = AValue; }
  const std::string& User() const { return FUser; }
  void SetUser(const std::string& AValue) { FUser = AValue; }
  // Plain in memory; enciphered in the file.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  // The MQTT client identifier; empty lets the library make one.
  const std::string& ID() const { return FID; }
  void SetID(const std::string& AValue) { FID = AValue; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& AValue) { FDescription = AValue; }
  // Stored and copied only: the client always speaks MQTT 3.1.1.
  uint8_t Protocol() const { return FProtocol; }
  void SetProtocol(uint8_t AValue) { FProtocol = AValue; }
  int64_t ReconnectPeriod() const { return FReconnectPeriod; }
  void SetReconnectPeriod(int64_t AValue) { FReconnectPeriod = AValue; }
  const std::string& WillName() const { return FWillName; }
  void SetWillName(const std::string& AValue) { FWillName = AValue; }
  uint8_t WillQos() const { return FWillQos; }
  void SetWillQos(uint8_t AValue) { FWillQos = AValue; }
  bool WillRetain() const { return FWillRetain; }
  void SetWillRetain(bool AValue) { FWillRetain = AValue; }
  const std::string& WillValue() const { return FWillValue; }
  void SetWillValue(const std::string& AValue) { FWillValue = AValue; }
  // Republishing period of unchanged values, ms; 0 = never.
  uint32_t PublishPeriod() const { return FPublishPeriod; }
  void SetPublishPeriod(uint32_t AValue) { FPublishPeriod = AValue; }
  bool SSLEnable() const { return FSSLEnable; }
  void SetSSLEnable(bool AValue) { FSSLEnable = AValue; }
  bool SSLVerify() const { return FSSLVerify; }
  void SetSSLVerify(bool AValue) { FSSLVerify = AValue; }
  const std::string& SSLCACertPath() const { return FSSLCACertPath; }
  void SetSSLCACertPath(const std::string& AValue) { FSSLCACertPath = AValue; }
  const std::string& SSLClientSertPath() const { return FSSLClientSertPath; }
  void SetSSLClientSertPath(const std::string& AValue) { FSSLClientSertPath = AValue; }
  const std::string& SSLClientKeyPath() const { return FSSLClientKeyPath; }
  void SetSSLClientKeyPath(const std::string& AValue) { FSSLClientKeyPath = AValue; }
  const std::string& TopicPrefix() const { return FTopicPrefix; }
  void SetTopicPrefix(const std::string& AValue) { FTopicPrefix = AValue; }
  const std::string& PublishSuffix() const { return FPublishSuffix; }
  void SetPublishSuffix(const std::string& AValue) { FPublishSuffix = AValue; }
  const std::string& SubscribeSuffix() const { return FSubscribeSuffix; }
  void SetSubscribeSuffix(const std::string& AValue) { FSubscribeSuffix = AValue; }

  // ---- bindings of a run (set by the configuration)
  // Some tag with a topic is bound to this broker; a broker not in use is never started.
  bool InUse() const { return FInUse; }
  void SetInUse(bool AValue) { FInUse = AValue; }
  TMQTTTopicList& Topics() { return FTopics; }
  const TMQTTTopicList& Topics() const { return FTopics; }
  // The tags bound to this broker (not owned).
  std::vector<TTag*>& Tags() { return FTags; }
  const std::vector<TTag*>& Tags() const { return FTags; }

 protected:
  TMQTTBrokerSettings(const TMQTTBrokerSettings&) = delete;
  TMQTTBrokerSettings& operator=(const TMQTTBrokerSettings&) = delete;

 private:
  bool FInUse = false;
  std::string FHost = DefaultHost;
  uint16_t FPort = DefaultPort;
  std::string FUser;
  std::string FPassword;
  std::string FName = DefaultName;
  std::string FID;
  std::string FDescription;
  uint8_t FProtocol = DefaultProtocol;
  int64_t FReconnectPeriod = DefaultReconnectPeriod;
  TMQTTTopicList FTopics{true};
  std::vector<TTag*> FTags;
  std::string FWillName;
  uint8_t FWillQos = 0;
  bool FWillRetain = false;
  std::string FWillValue;
  uint32_t FPublishPeriod = 0;
  bool FSSLEnable = false;
  bool FSSLVerify = true;
  std::string FSSLCACertPath;
  std::string FSSLClientSertPath;
  std::string FSSLClientKeyPath;
  std::string FTopicPrefix;
  std::string FPublishSuffix;
  std::string FSubscribeSuffix;
};

}  // namespace zorvu
