#pragma once
// TConfiguration: the plant configuration (channels, MQTT brokers, OPC UA server settings,
// OPC client connections, device groups, devices, the flat tag list), its ".cfx" file
// (XML, possibly enciphered as a whole) and its JSON export.
//
// Loading builds the new content apart and takes it over only when the document was read:
// a corrupt or hostile file leaves what was loaded before as it was.
//
// The sections of later parts (OPC UA settings, OPC client connections) are kept as their
// elements, so a load and a save lose nothing; the OPC UA server reads its settings from
// the kept "opcua" section. The MQTT brokers
// are an IConfigMqttBrokers that the MQTT part provides (model/ConfigMqtt.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "foundation/Guid.h"
#include "model/DeviceChannel.h"
#include "model/DeviceTypes.h"

namespace zorvu {

class IConfig;
class IConfigChannels;
class INode;
class IConfigMqttBrokers;
class TTag;
class TDevice;
class TDevicesList;
class TGroupList;
class TImportCSVDevice;
class TTagsList;

enum TConfigSaveType { cstNone = 0, cstXml = 1, cstJson = 2 };

// The head of a save's error when the file would lose objects at its next load; the loader's
// lines follow, one per object.
constexpr const char* SAVE_REFUSED_TEXT =
    "файл не записан: при загрузке из него не загрузились бы объекты ниже. Исправьте их настройки и сохраните снова.";

// The content of one configuration: what a load builds and then takes over at once.
struct TConfigContent;

class TConfiguration : public IDeviceConfiguration {
 public:
  TConfiguration();
  ~TConfiguration() override;
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // Empties everything and makes the built-in device again; ConfigProtected stays.
  void Clear();
  // Loads the file (empty path: an empty configuration). Never raises: the outcome is
  // Loaded, ErrorMessage and ConfigPath.
  void LoadConfig(const std::string& APath);
  // Loads the bytes of a configuration file already in memory as LoadConfig loads the file
  // at APath (the path it is then known by), without touching the file system.
  void LoadConfigData(std::string_view AData, const std::string& APath);
  // Writes the configuration in the format of the path's extension; never raises (the
  // outcome is ErrorMessage).
  void SaveConfig(const std::string& APath);
  static TConfigSaveType GetSaveType(const std::string& APath);
  // The bytes SaveConfig writes to a file of that type (enciphered when the configuration
  // is), made in memory; raises what the save would report.
  std::string SaveData(TConfigSaveType AType);
  // CSV export and import of one device (they report their own failures); export of no
  // device does nothing.
  void ExportToCSV(TImportCSVDevice* ADevice, const std::string& APath);
  void ImportFromCSV(TImportCSVDevice* ADevice, const std::string& APath);

  bool Loaded() const { return FLoaded.load(std::memory_order_acquire) > 0; }
  void SetLoaded(bool AValue) { FLoaded.exchange(AValue ? 1 : 0, std::memory_order_acq_rel); }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  // What the last load dropped (channels, connections, devices, tags), as its log lines;
  // empty after Clear and after a load that dropped nothing.
  const std::vector<std::string>& LoadRefusals() const { return FLoadRefusals; }
  const std::string& ConfigPath() const { return FConfigPath; }
  const std::string& Password() const;
  void SetPassword(const std::string& APassword);
  bool Crypted() const { return FCrypted; }
  void SetCrypted(bool AValue) { FCrypted = AValue; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool AValue) { FLocked = AValue; }
  bool ConfigProtected() const { return FConfigProtected; }
  void SetConfigProtected(bool AValue) { FConfigProtected = AValue; }
  bool OPCUAIdentsSaved() const;
  void SetOPCUAIdentsSaved(bool AValue);
  // The "opcua" section as it was read (empty when the file had none); valid until the
  // next load or Clear.
  pugi::xml_node OpcUaSection() const;
  // A copy of ASection takes the place of the "opcua" section (the desktop's OPC UA settings).
  void SetOpcUaSection(const pugi::xml_node& ASection);
  bool ProcessingConfiguration() const { return FProcessingConfiguration; }

  IConfigChannels& Channels() const;
  IConfigMqttBrokers& MQTTBrokers() const;
  TGroupList& GroupsList() const;
  TTagsList& TagsList() const;
  TDevicesList& DevicesList() const;
  // The built-in system-information device; null while no such kind is registered.
  TDevice* SysInfoDevice() const;

  // A new device of a kind or keyword (case-sensitive); null for kinds that make none and
  // unknown keywords. "_sysinfo" never makes one: the built-in device is the configuration's.
  static std::unique_ptr<TDevice> CreateDevice(TDeviceType AType);
  static std::unique_ptr<TDevice> CreateDevice(const std::string& AKeyword);
  // The devices whose main channel has that identity, in configuration order (not owning).
  std::unique_ptr<TDevicesList> GetDevicesByChannel(const TGUID& AChannelID) const;

  // Start and stop of polling.
  void AddChannelsDevices();
  void RemoveChannelsDevices();
  // MQTT bindings: the tags and devices take their brokers (by name after a load, by
  // identity after the brokers were edited); the topics and the list of tags to publish
  // are made at the start of polling; every pass publishes what is due.
  void AssignMQTT(bool AByName);
  void PrepareMQTTTopics();
  void MQTTPublish();
  const std::vector<TTag*>& MQTTPublishTags() const;

  // IDeviceConfiguration
  IDeviceChannel* FindChannelByName(const std::string& AName) const override;
  IDeviceChannel* FindChannelByGuid(const TGUID& AGuid) const override;
  bool HasChannel(const IDeviceChannel* AChannel) const override;
  TGroupList* DeviceGroups() const override;
  TTagsList* GlobalTags() const override;
  TDevicesList* Devices() const override;
  bool HasMQTTBroker(const TGUID& AGuid) const override;

 private:
  friend class TConfigLoader;
  friend class TConfigSaveWorker;
  void LoadFile(const std::string& APath);
  // APlainError: why the bytes could not even be read as the file (too large, unreadable);
  // the plain reading then reports it instead of parsing.
  void LoadData(std::string_view AData, const std::string& APath, const std::string& APlainError = {});
  void ApplyDocument(const pugi::xml_document& ADoc);
  // The save worker's body: SaveTo, a failure kept as ErrorMessage.
  void SaveFile(const std::string& APath, TConfigSaveType AType);
  void SaveTo(const std::string& APath, TConfigSaveType AType);
  // The saved document of that type, the password and lock included when enciphered.
  std::shared_ptr<IConfig> MakeSaveTree(TConfigSaveType AType);

  std::unique_ptr<TConfigContent> FContent;
  bool FCrypted = false;
  bool FLocked = false;
  bool FConfigProtected = false;
  bool FProcessingConfiguration = false;
  std::string FConfigPath;
  std::string FErrorMessage;
  std::vector<std::string> FLoadRefusals;
  std::atomic<int32_t> FLoaded{0};
};

// Writes an element kept as it was read: attributes as strings; a child element as a list
// whose elements are its own children.
void SaveKeptElement(INode& ANode, const pugi::xml_node& AElement);

// Reads a document's root as a load reads it, into objects of its own that are dropped again:
// every object the loader refuses goes through LogRefusal. A missing section reads as empty (a
// configuration without devices saves none).
void ReadConfigDocument(const pugi::xml_node& ARoot);

// The current configuration (null before the runner publishes one). Publishing also makes
// it the configuration the devices see.
TConfiguration* GetConfiguration();
void SetConfiguration(TConfiguration* AConfig);

// Plugs the configuration's steps into the start and stop sequences, and the runner's
// creation, load and release of the configuration into its start-up hooks.
void RegisterStartSteps();
void RegisterConfigurationStartup();

}  // namespace zorvu
