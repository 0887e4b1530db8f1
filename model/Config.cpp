/*
 * Keeps a device configuration's contents and moves them between files and memory. Loading tries
 * the bytes as plain XML, then as an enciphered file under two keys in turn. ReadContent builds a
 * fresh TConfigContent from the document and publishes it as the device configuration while it
 * reads, so devices can bind channels by name. A content is swapped in only when the whole read
 * succeeds, so a failed load leaves the old one. Saving builds an XML or JSON tree from the
 * current content, and an XML save is refused when reading it back would drop objects. The current
 * configuration is a runtime service that the startup hooks and step handlers look up each time
 * they run.
 */
#include "model/Config.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "foundation/Crypter.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/ConfigChannels.h"
#include "model/ConfigMqtt.h"
#include "model/ConfigOpcServers.h"
#include "model/ConfigTree.h"
#include "model/ConfigWorkers.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/ExecuteThreadUnit.h"
#include "model/GroupUnit.h"
#include "model/ImportCSVDevice.h"
#include "model/LoadCheck.h"
#include "model/LoadRefusals.h"
#include "model/LogPipeSources.h"
#include "model/ProgressUnit.h"
#include "model/TagsList.h"
#include "platform/Memory.h"

namespace zorvu {

// The sections of later parts, kept as their elements.
struct TOpaqueSection {
  pugi::xml_document Doc;  // one element: the section
  // Resets first so a second Take replaces the kept element instead of adding one. A null node
  // leaves the document empty, and Section then gives a null node whose children loop runs zero
  // times, so a kept section that was never read saves as an empty array.
  void Take(const pugi::xml_node& ASection) {
    Doc.reset();
    if (ASection) Doc.append_copy(ASection);
  }
  pugi::xml_node Section() const { return Doc.first_child(); }
};

// Every TConfigContent adds itself in its constructor and removes itself in its destructor.
// ConfigOpcServersOf searches this list under GContentsLock to reach the content behind a
// published TConfiguration.
struct TConfigContent;
// The live contents, so that a published configuration finds its own.
static std::mutex GContentsLock;
static std::vector<TConfigContent*> GContents;

// Implements IDeviceConfiguration itself, so ReadContent can publish a content still being read
// before any TConfiguration wraps it.
struct TConfigContent : public IDeviceConfiguration {
  TConfigContent()
      : Channels(CreateConfigChannels()),
        Groups(std::make_unique<TGroupList>(true)),
        DeviceList(std::make_unique<TDevicesList>(true)),
        Tags(std::make_unique<TTagsList>(false)),
        MqttBrokers(CreateConfigMqttBrokers()),
        OpcServers(CreateConfigOpcServers()) {
    std::lock_guard<std::mutex> lock(GContentsLock);
    GContents.push_back(this);
  }
  ~TConfigContent() override {
    {
      std::lock_guard<std::mutex> lock(GContentsLock);
      // Removed before the lists are cleared, so a ConfigOpcServersOf lookup made while this
      // content is being torn down never finds it.
      GContents.erase(std::remove(GContents.begin(), GContents.end(), this), GContents.end());
    }
    // The connections refer to nothing of the rest; devices name them by identity only.
    OpcServers->Clear();
    // Channels first, then devices, then groups, then the flat list, then the brokers.
    Channels->Clear();
    DeviceList->Clear();
    Groups->Clear();
    Tags->Clear();
    MqttPublishTags.clear();
    MqttBrokers->Clear();
  }

  // Linear scan by index that skips null entries. With two channels of one name, the first in list
  // order is returned.
  IDeviceChannel* FindChannelByName(const std::string& AName) const override {
    for (int i = 0; i < Channels->Count(); ++i)
      if (IDeviceChannel* channel = Channels->GetChannel(i); channel && channel->Name() == AName) return channel;
    return nullptr;
  }
  IDeviceChannel* FindChannelByGuid(const TGUID& AGuid) const override {
    for (int i = 0; i < Channels->Count(); ++i)
      if (IDeviceChannel* channel = Channels->GetChannel(i); channel && channel->ChannelGuid() == AGuid)
        return channel;
    return nullptr;
  }
  // Matches by pointer identity only. A channel of another content with equal settings does not
  // count.
  bool HasChannel(const IDeviceChannel* AChannel) const override {
    for (int i = 0; i < Channels->Count(); ++i)
      if (Channels->GetChannel(i) == AChannel) return true;
    return false;
  }
  TGroupList* DeviceGroups() const override { return Groups.get(); }
  TTagsList* GlobalTags() const override { return Tags.get(); }
  TDevicesList* Devices() const override { return DeviceList.get(); }
  bool HasMQTTBroker(const TGUID& AGuid) const override { return MqttBrokers->FindBrokerByUID(AGuid) >= 0; }

  // Removes the current built-in device first, so a second call leaves one device, not two. It
  // uses CreateDeviceOfType directly because TConfiguration::CreateDevice refuses dtSystemInfo.
  // When the factory gives nullptr, SysInfo stays null, and LoadDevices then refuses every
  // "_sysinfo" element as an unknown type.
  void CreateSysInfoDevice() {
    if (SysInfo) {
      DeviceList->Remove(SysInfo);
      SysInfo = nullptr;
    }
    std::unique_ptr<TDevice> device = CreateDeviceOfType(dtSystemInfo);
    if (!device) return;
    device->UpdateTagsNames();
    SysInfo = device.get();
    DeviceList->Add(std::move(device));
    // Add appends, so the device sits last and is moved to the front. For example, with two
    // devices already listed it is added at index 2 and moved to 0.
    DeviceList->Move(DeviceList->IndexOf(SysInfo), 0);
  }

  std::unique_ptr<IConfigChannels> Channels;
  std::unique_ptr<TGroupList> Groups;
  std::unique_ptr<TDevicesList> DeviceList;
  std::unique_ptr<TTagsList> Tags;
  std::unique_ptr<IConfigMqttBrokers> MqttBrokers;
  std::unique_ptr<IConfigOpcServers> OpcServers;
  std::vector<TTag*> MqttPublishTags;  // not owned; valid from one topic preparation to the next
  // OpcUa is always kept as read. OpcDaServers and OpcUaServers hold their section only when the
  // connection list does not take that kind.
  TOpaqueSection OpcUa, OpcDaServers, OpcUaServers;
  // True for a new or cleared configuration; ReadContent sets it false when the file has no
  // "opcua" section.
  bool OPCUAIdentsSaved = true;
  std::string Password;
  // Not owned: points into DeviceList, and is replaced or nulled only by CreateSysInfoDevice.
  TDevice* SysInfo = nullptr;
};

namespace {

constexpr const char* LOAD_INIT_PROGRESS_TEXT = "Чтение конфигурации: инициализация. Пожалуйста подождите...";
constexpr const char* LOAD_PROGRESS_TEXT = "Чтение конфигурации";
constexpr const char* SAVE_PROGRESS_TEXT = "Сохранение конфигурации";
constexpr const char* CSV_EXPORT_PROGRESS_TEXT = "Экспорт настроек устройства с CSV файл.";
constexpr const char* CSV_IMPORT_PROGRESS_TEXT = "Импорт настроек устройства из CSV файла.";

// A load, save, export or import: the flag and the progress window for its time, also
// when it fails.
class TOperationScope {
 public:
  // Sets the flag and shows the window on entry. The destructor also runs while an exception
  // unwinds, so the window is hidden and the flag cleared whether or not the operation throws. The
  // flag is held by reference, so the scope must not outlive the configuration that owns it.
  TOperationScope(bool& AProcessing, const char* AText, uint32_t ASteps) : FProcessing(AProcessing) {
    FProcessing = true;
    ShowProgress(AText, ASteps);
  }
  ~TOperationScope() {
    HideProgress();
    FProcessing = false;
  }
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;

 private:
  bool& FProcessing;
};

struct TConfigurationHolder {
  // Does not own the configuration: SetConfiguration only swaps the pointer, and the release hook
  // deletes it.
  std::atomic<TConfiguration*> Current{nullptr};
};

// Lowers ASCII letters only, so ".CFX" becomes ".cfx" and other bytes are left as they are.
std::string Lower(std::string AText) {
  for (char& c : AText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return AText;
}

// Writes an array named AName with one node per element child of the kept section, skipping text
// and comments. An empty kept section still writes an empty array.
void SaveOpaqueSection(INode& ARoot, const char* AName, const TOpaqueSection& ASection) {
  INodePtr array = ARoot.AppendArray(AName);
  for (const pugi::xml_node& child : ASection.Section().children())
    if (child.type() == pugi::node_element)
      if (INodePtr node = array->AppendNode(child.name())) SaveKeptElement(*node, child);
}

// Reads the children of a section one by one: a child that fails is logged with the
// reader's prefix and dropped, and reading goes on.
template <class TRead>
void ReadChildren(const pugi::xml_node& ASection, TRead ARead) {
  for (const pugi::xml_node& child : ASection.children()) {
    // Skips comments and text. A missing section is a null node with no children, so nothing is
    // read.
    if (child.type() != pugi::node_element) continue;
    // Catching is left to each reader, which logs the failure and returns, so one bad child does
    // not stop the loop.
    ARead(child);
  }
}

// How the user knows an element that was refused: its name as the file has it, quoted.
std::string NameOf(const pugi::xml_node& AElement) {
  // A missing attribute gives an empty name, written as two quote marks.
  return fmt::format("\"{}\"", AElement.attribute("name").as_string(""));
}

// A section the connection list takes is read server by server; another is kept.
void LoadOpcServers(TConfigContent& AContent, const pugi::xml_node& ARoot, TOpcServersKind AKind) {
  const char* name = AKind == oskDA ? "opcdaservers" : "opcuaservers";
  TOpaqueSection& kept = AKind == oskDA ? AContent.OpcDaServers : AContent.OpcUaServers;
  // When the list does not take this kind, the whole section is copied raw so that SaveOpcServers
  // writes it back unchanged.
  if (!AContent.OpcServers->TakesKind(AKind)) {
    kept.Take(ARoot.child(name));
    return;
  }
  // Empties the kept copy, so a later save writes the list's servers and not a stale section.
  kept.Take(pugi::xml_node());
  ReadChildren(ARoot.child(name), [&](const pugi::xml_node& child) {
    try {
      AContent.OpcServers->LoadServer(AKind, child);
    } catch (const std::exception& e) {
      const char* kind = AKind == oskDA ? "DA" : "UA";
      // LogRefusal is given two texts: one without the server's name and one with it.
      LogRefusal(fmt::format("Ошибка чтения настроек для работы с OPC {} сервером: {}", kind, e.what()),
                 fmt::format("Ошибка чтения настроек для работы с OPC {} сервером {}: {}", kind, NameOf(child),
                             e.what()));
    }
  });
}

void SaveOpcServers(INode& ARoot, const TConfigContent& AContent, TOpcServersKind AKind) {
  const char* name = AKind == oskDA ? "opcdaservers" : "opcuaservers";
  // Makes the same choice as LoadOpcServers, so a section that was kept on load is written back as
  // it was read.
  if (!AContent.OpcServers->TakesKind(AKind)) {
    SaveOpaqueSection(ARoot, name, AKind == oskDA ? AContent.OpcDaServers : AContent.OpcUaServers);
    return;
  }
  INodePtr array = ARoot.AppendArray(name);
  AContent.OpcServers->SaveServers(AKind, *array);
}

void LoadChannels(TConfigContent& AContent, const pugi::xml_node& ARoot) {
  ReadChildren(ARoot.child("channels"), [&](const pugi::xml_node& child) {
    std::string name;
    try {
      // LoadChannel returns false for an unknown type and may fill the name before it throws. The
      // catch below uses the name to say which channel failed, when it is known.
      if (!AContent.Channels->LoadChannel(child, name))
        LogRefusal("неизвестный тип канала: " + std::string(child.attribute("type").as_string("")));
    } catch (const std::exception& e) {
      const std::string prefix =
          name.empty() ? "Ошибка чтения настроек канала" : "Ошибка чтения настроек канала " + name;
      LogRefusal(prefix + ": " + e.what());
    }
  });
}

void LoadMQTTBrokers(TConfigContent& AContent, const pugi::xml_node& ARoot) {
  ReadChildren(ARoot.child("mqttbrokers"), [&](const pugi::xml_node& child) {
    try {
      AContent.MqttBrokers->LoadBroker(child);
    } catch (const std::exception& e) {
      LogRefusal(std::string("Ошибка чтения настроек MQTT брокера: ") + e.what(),
                 fmt::format("Ошибка чтения настроек MQTT брокера {}: {}", NameOf(child), e.what()));
    }
  });
}

// A tag or device bound by name (after a load) or by identity (after the brokers were
// edited); not found: the name is emptied. Gives the broker's index or -1.
int BindBroker(const IConfigMqttBrokers& ABrokers, bool AByName, const std::string& AName, const TGUID& AGuid) {
  // AByName picks the lookup. Both lookups give the broker's index, or a negative value when
  // nothing matches.
  return AByName ? ABrokers.FindBrokerByName(AName) : ABrokers.FindBrokerByUID(AGuid);
}

void AssignTagsMQTT(IConfigMqttBrokers& ABrokers, bool AByName, TTag* ATag) {
  // A tag with no broker name is left as it is, even when it carries a GUID.
  if (ATag->MQTTBroker().empty()) return;
  const int index = BindBroker(ABrokers, AByName, ATag->MQTTBroker(), ATag->MQTTBrokerGuid());
  // No match: the name is emptied and the GUID left untouched, so the tag is no longer bound.
  if (index < 0) {
    ATag->SetMQTTBroker(std::string());
    return;
  }
  // Name and GUID are both taken from the broker. Binding by name refreshes the GUID, and binding
  // by GUID picks up a broker that was renamed.
  ATag->SetMQTTBroker(ABrokers.GetBrokerName(index));
  ATag->SetMQTTBrokerGuid(ABrokers.GetBrokerGuid(index));
  ABrokers.AddBoundTag(index, ATag);
}

void AssignMQTTContent(TConfigContent& AContent, bool AByName) {
  IConfigMqttBrokers& brokers = *AContent.MqttBrokers;
  // Emptied first so a second binding pass does not register a tag twice.
  brokers.ClearBoundTags();
  TDevicesList& devices = *AContent.DeviceList;
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice* device = devices.GetDevice(i);
    for (int j = 0; j < device->SystemTags().Count(); ++j) AssignTagsMQTT(brokers, AByName, device->SystemTags().GetItem(j));
    for (int j = 0; j < device->Tags().Count(); ++j) AssignTagsMQTT(brokers, AByName, device->Tags().GetItem(j));
  }
  // Device-level brokers are bound in the same way but are not registered with AddBoundTag; only
  // tags are.
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice* device = devices.GetDevice(i);
    if (device->MQTTBroker().empty()) continue;
    const int index = BindBroker(brokers, AByName, device->MQTTBroker(), device->MQTTBrokerGuid());
    if (index < 0) {
      device->SetMQTTBroker(std::string());
      continue;
    }
    device->SetMQTTBroker(brokers.GetBrokerName(index));
    device->SetMQTTBrokerGuid(brokers.GetBrokerGuid(index));
  }
}

void LoadDevices(TConfigContent& AContent, const pugi::xml_node& ASection) {
  ReadChildren(ASection, [&](const pugi::xml_node& child) {
    // A missing type attribute gives an empty keyword, which the factory does not know, so the
    // element is refused below.
    const std::string keyword = child.attribute("type").as_string("");
    TDevice* device = nullptr;
    std::unique_ptr<TDevice> made;
    // The built-in device is never created from the file; its element only loads settings into the
    // one CreateSysInfoDevice made.
    if (keyword == "_sysinfo") {
      device = AContent.SysInfo;
    } else {
      made = TConfiguration::CreateDevice(keyword);
      device = made.get();
    }
    if (!device) {
      LogRefusal("неизвестный тип устройства: " + keyword);
      return;
    }
    try {
      // Settings are loaded before the owner and duplicate checks, because the full name compared
      // below depends on them.
      device->LoadSettings(child);
      if (made) {
        TDeviceGroup* owner = nullptr;
        // A missing or unknown group name gives a negative index, and the device is placed with no
        // owner.
        const int index = AContent.Groups->FindGroupByFullName(child.attribute("owner").as_string(""));
        if (index >= 0) owner = dynamic_cast<TDeviceGroup*>(AContent.Groups->GetItem(index));
        device->SetOwner(owner);
        // Two devices of one name would both be polled under one address: the first stays.
        if (AContent.DeviceList->FindDeviceByFullName(device->FullName()) >= 0) {
          LogRefusal(fmt::format("Устройство \"{}\" не загружено: устройство с таким именем уже есть в конфигурации",
                                 device->FullName()));
          // Returning frees the duplicate through `made`.
          return;
        }
        AContent.DeviceList->Add(std::move(made));
      }
    } catch (const std::exception& e) {
      std::string type;
      try {
        // Guarded, because a half-loaded device may also throw here, and the refusal should still
        // be logged.
        type = device->GetDeviceTypeString();
      } catch (const std::exception&) {
      }
      LogRefusal(fmt::format("Ошибка чтения настроек устройства {} ({}): {}", device->Name(), type, e.what()));
      // A device that failed is dropped (freed with `made`); the built-in one stays.
    }
  });
  // Runs once after every device is in the list, not per device.
  AContent.DeviceList->UpdateTagsNames();
}

// The sections a configuration must have; raises without them.
void CheckConfigRoot(const pugi::xml_node& ARoot) {
  // Only the presence of these sections is checked: an empty "groups" or "devices" passes.
  if (!ARoot) throw std::runtime_error("Нет корневого элемента \"root\"");
  if (!ARoot.child("groups") || !ARoot.child("devices"))
    throw std::runtime_error("Нет раздела \"groups\" или \"devices\"");
}

// Builds the content of a configuration's root: every section reader in the loader's order.
std::unique_ptr<TConfigContent> ReadContent(const pugi::xml_node& ARoot, bool& AConfigProtected) {
  // The readers run in dependency order. Channels come before devices, which bind to them by name.
  // Groups come before devices, which find their owner by group full name. The built-in device is
  // made before the "_sysinfo" element is read. Brokers are loaded before AssignMQTTContent binds
  // tags to them.
  auto content = std::make_unique<TConfigContent>();
  // The devices bind their channels by name while they load: they must see the new ones.
  IDeviceConfiguration* previous = DeviceConfiguration();
  // Published only for the time of the read. Both the rethrow path and the normal path restore the
  // previous configuration.
  SetDeviceConfiguration(content.get());
  try {
    content->Password = ARoot.attribute("password").as_string("");
    // Read on every call, so the caller's starting value is overwritten whenever reading gets this
    // far.
    AConfigProtected = GetXmlAttribute<bool>(ARoot, "blocked", false);
    LoadChannels(*content, ARoot);
    LoadMQTTBrokers(*content, ARoot);
    const pugi::xml_node opcua = ARoot.child("opcua");
    // Without an "opcua" section the flag is false, unlike a cleared configuration, where it is
    // true.
    content->OPCUAIdentsSaved = opcua ? GetXmlAttribute<bool>(opcua, "idents", false) : false;
    content->OpcUa.Take(opcua);
    LoadOpcServers(*content, ARoot, oskDA);
    LoadOpcServers(*content, ARoot, oskUA);
    content->Groups->LoadSettings(ARoot.child("groups"), true);
    content->CreateSysInfoDevice();
    LoadDevices(*content, ARoot.child("devices"));
    // True: the file names brokers, so tags and devices bind by name and take the broker's GUID.
    AssignMQTTContent(*content, true);
  } catch (...) {
    SetDeviceConfiguration(previous);
    throw;
  }
  SetDeviceConfiguration(previous);
  return content;
}

// Builds the content of a document; raises when the document is not a configuration.
std::unique_ptr<TConfigContent> LoadFromDocument(const pugi::xml_document& ADoc, bool& AConfigProtected) {
  const pugi::xml_node root = ADoc.child("root");
  CheckConfigRoot(root);

  // The gauge advances one step per tag the devices read.
  struct TTagCounter : pugi::xml_tree_walker {
    uint32_t Count = 0;
    bool for_each(pugi::xml_node& ANode) override {
      if (ANode.type() == pugi::node_element && std::strcmp(ANode.name(), "tag") == 0) ++Count;
      return true;
    }
  } counter;
  // A node handle copied from the document, because traverse is a non-const member and ADoc is
  // const.
  pugi::xml_node top = ADoc;
  top.traverse(counter);
  // The tag count becomes the gauge's end before any section is read.
  SetProgressStatus(LOAD_PROGRESS_TEXT, counter.Count);
  return ReadContent(root, AConfigProtected);
}

}  // namespace

// Writes an element kept as it was read: attributes as strings; a child element as a list
// whose elements are its own children (the XML comes out as it was read; a JSON export
// drops the attributes of such list elements).
void SaveKeptElement(INode& ANode, const pugi::xml_node& AElement) {
  // Recursive: attributes become strings, each child element becomes an array named after it with
  // the child's attributes, and the child's own element children become nodes written by the same
  // function.
  for (const pugi::xml_attribute& attribute : AElement.attributes())
    ANode.AppendString(attribute.name(), attribute.value());
  for (const pugi::xml_node& child : AElement.children()) {
    if (child.type() != pugi::node_element) continue;
    INodePtr list = ANode.AppendArray(child.name());
    for (const pugi::xml_attribute& attribute : child.attributes())
      list->AppendString(attribute.name(), attribute.value());
    for (const pugi::xml_node& item : child.children())
      if (item.type() == pugi::node_element)
        if (INodePtr node = list->AppendNode(item.name())) SaveKeptElement(*node, item);
  }
}

// Builds a content with every section reader and discards it at return. The device configuration
// is published during the read and restored afterwards.
void ReadConfigDocument(const pugi::xml_node& ARoot) {
  bool configProtected = false;
  ReadContent(ARoot, configProtected);
}

// The built-in device is not made here. Clear creates it, and the startup hook calls Clear right
// after construction.
TConfiguration::TConfiguration() : FContent(std::make_unique<TConfigContent>()) {}

TConfiguration::~TConfiguration() {
  // Unpublishes only when this object is the current device configuration, so deleting an
  // unpublished one leaves the global value alone.
  if (DeviceConfiguration() == this) SetDeviceConfiguration(nullptr);
}

const std::string& TConfiguration::Password() const { return FContent->Password; }
void TConfiguration::SetPassword(const std::string& APassword) { FContent->Password = APassword; }
bool TConfiguration::OPCUAIdentsSaved() const { return FContent->OPCUAIdentsSaved; }
void TConfiguration::SetOPCUAIdentsSaved(bool AValue) { FContent->OPCUAIdentsSaved = AValue; }
pugi::xml_node TConfiguration::OpcUaSection() const { return FContent->OpcUa.Section(); }

void TConfiguration::SetOpcUaSection(const pugi::xml_node& ASection) { FContent->OpcUa.Take(ASection); }
IConfigChannels& TConfiguration::Channels() const { return *FContent->Channels; }
IConfigMqttBrokers& TConfiguration::MQTTBrokers() const { return *FContent->MqttBrokers; }
TGroupList& TConfiguration::GroupsList() const { return *FContent->Groups; }
TTagsList& TConfiguration::TagsList() const { return *FContent->Tags; }
TDevicesList& TConfiguration::DevicesList() const { return *FContent->DeviceList; }
TDevice* TConfiguration::SysInfoDevice() const { return FContent->SysInfo; }

IDeviceChannel* TConfiguration::FindChannelByName(const std::string& AName) const {
  return FContent->FindChannelByName(AName);
}
IDeviceChannel* TConfiguration::FindChannelByGuid(const TGUID& AGuid) const {
  return FContent->FindChannelByGuid(AGuid);
}
bool TConfiguration::HasChannel(const IDeviceChannel* AChannel) const { return FContent->HasChannel(AChannel); }
// A content is answered directly. For a TConfiguration, the registry is searched for the content
// whose DeviceList is the one the configuration exposes. Any other implementation, or no match,
// gives nullptr.
IConfigOpcServers* ConfigOpcServersOf(const IDeviceConfiguration* AConfig) {
  // A configuration being loaded is its content; a published one, the configuration.
  if (const auto* content = dynamic_cast<const TConfigContent*>(AConfig)) return content->OpcServers.get();
  const auto* config = dynamic_cast<const TConfiguration*>(AConfig);
  if (!config) return nullptr;
  std::lock_guard<std::mutex> lock(GContentsLock);
  for (TConfigContent* candidate : GContents)
    if (candidate->DeviceList.get() == &config->DevicesList()) return candidate->OpcServers.get();
  return nullptr;
}

TGroupList* TConfiguration::DeviceGroups() const { return FContent->Groups.get(); }
TTagsList* TConfiguration::GlobalTags() const { return FContent->Tags.get(); }
TDevicesList* TConfiguration::Devices() const { return FContent->DeviceList.get(); }
bool TConfiguration::HasMQTTBroker(const TGUID& AGuid) const { return FContent->HasMQTTBroker(AGuid); }

// Every field is reset and a new content assigned. The old content is destroyed on assignment,
// after the new one has been built.
void TConfiguration::Clear() {
  SetLoaded(false);
  FConfigPath.clear();
  FLoadRefusals.clear();
  FCrypted = false;
  FLocked = false;
  FContent = std::make_unique<TConfigContent>();
  FContent->OPCUAIdentsSaved = true;
  FContent->CreateSysInfoDevice();
  // Called after the old content is gone, so its memory can be released.
  ReleaseFreeMemory();
}

void TConfiguration::ExportToCSV(TImportCSVDevice* ADevice, const std::string& APath) {
  // A null device returns before any progress is shown or the flag set.
  if (!ADevice) return;
  TOperationScope operation(FProcessingConfiguration, CSV_EXPORT_PROGRESS_TEXT,
                            static_cast<uint32_t>(ADevice->Tags().Count()));
  TConfigExport(*this, *ADevice, APath).Run();
}

void TConfiguration::ImportFromCSV(TImportCSVDevice* ADevice, const std::string& APath) {
  if (!ADevice) return;
  // The tags the device has now are not what the file brings: the import sets the gauge's end
  // to the file's tag rows once it has read them.
  TOperationScope operation(FProcessingConfiguration, CSV_IMPORT_PROGRESS_TEXT, 0);
  TConfigImport(*this, *ADevice, APath).Run();
}

TConfigSaveType TConfiguration::GetSaveType(const std::string& APath) {
  // Compared in lower case: "a.CFX" gives cstXml, and "a.txt" or a name with no extension gives
  // cstNone.
  const std::string ext = Lower(std::filesystem::path(APath).extension().string());
  if (ext == ".cfx") return cstXml;
  if (ext == ".json") return cstJson;
  return cstNone;
}

std::unique_ptr<TDevice> TConfiguration::CreateDevice(TDeviceType AType) {
  // Refused, so that the built-in device exists only through CreateSysInfoDevice. An unknown
  // keyword also ends in nullptr.
  if (AType == dtSystemInfo) return nullptr;
  return CreateDeviceOfType(AType);
}

std::unique_ptr<TDevice> TConfiguration::CreateDevice(const std::string& AKeyword) {
  TDeviceType type = dtNone;
  if (!DeviceTypeFromKeyword(AKeyword, type)) return nullptr;
  return CreateDevice(type);
}

std::unique_ptr<TDevicesList> TConfiguration::GetDevicesByChannel(const TGUID& AChannelID) const {
  // Non-owning list (false). Only a device's first channel is compared, so a device that uses the
  // channel in another slot is not listed.
  auto list = std::make_unique<TDevicesList>(false);
  for (int i = 0; i < FContent->DeviceList->Count(); ++i) {
    TDevice* device = FContent->DeviceList->GetDevice(i);
    if (IDeviceChannel* main = device->GetChannel(0); main && main->ChannelGuid() == AChannelID) list->Add(device);
  }
  return list;
}

void TConfiguration::AddChannelsDevices() {
  for (auto& device : FContent->Channels->CreateChannelsDevices()) FContent->DeviceList->Add(std::move(device));
}

void TConfiguration::RemoveChannelsDevices() {
  TDevicesList& devices = *FContent->DeviceList;
  // Walks backwards so Delete does not shift entries still to be checked.
  for (int i = devices.Count() - 1; i >= 0; --i)
    if (FContent->Channels->IsChannelDevice(devices.GetDevice(i))) devices.Delete(i);
}

void TConfiguration::AssignMQTT(bool AByName) { AssignMQTTContent(*FContent, AByName); }

// Binds by GUID, not name, and only over the global tag list. Every tag is first reset to index
// -1, so a tag with no broker, no topic or an unknown GUID ends with -1 and is left out of both
// subscriptions and publishing.
void TConfiguration::PrepareMQTTTopics() {
  IConfigMqttBrokers& brokers = *FContent->MqttBrokers;
  brokers.ClearTopics();
  std::vector<TTag*>& publish = FContent->MqttPublishTags;
  // Rebuilt on every call, which keeps the raw pointers from referring to tags left over from an
  // earlier pass.
  publish.clear();
  TTagsList& tags = *FContent->Tags;
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetMQTTBrokerIndex(-1);
    if (tag->MQTTBroker().empty() || tag->MQTTTopic().empty()) continue;
    const int index = brokers.FindBrokerByUID(tag->MQTTBrokerGuid());
    if (index < 0) continue;
    tag->SetMQTTBrokerIndex(index);
    brokers.SetInUse(index);
    tag->UpdateMQTTTopicNames();
    if (tag->MQTTSubscribe()) brokers.AddSubscriber(index, tag->MQTTSubTopic(), tag->MQTTSUBQOS(), tag);
    if (tag->MQTTPublish()) {
      tag->ResetMQTTPublication();
      publish.push_back(tag);
    }
  }
}

void TConfiguration::MQTTPublish() {
  for (TTag* tag : FContent->MqttPublishTags) tag->PublishToMQTT(false);
}

const std::vector<TTag*>& TConfiguration::MQTTPublishTags() const { return FContent->MqttPublishTags; }

void TConfiguration::LoadConfig(const std::string& APath) {
  // An empty path gives a cleared configuration with no error message.
  if (APath.empty()) {
    Clear();
    return;
  }
  AddLog("Загрузка конфигурации из файла: " + APath);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(APath, ec)) {
    // Clear leaves FErrorMessage alone, so the message set next is what the caller reads.
    Clear();
    // A missing file is a failed load: the caller sees why.
    FErrorMessage = fmt::format("Файл \"{}\" не существует", APath);
    AddLog(FErrorMessage);
    return;
  }
  {
    // The inner block ends the scope, which hides the progress window before the memory release.
    TOperationScope operation(FProcessingConfiguration, LOAD_INIT_PROGRESS_TEXT, 0);
    TConfigLoader(*this, APath).Run();
  }
  ReleaseFreeMemory();
}

void TConfiguration::LoadConfigData(std::string_view AData, const std::string& APath) {
  // Sets and clears the flag directly rather than through TOperationScope, and shows no progress
  // window.
  FProcessingConfiguration = true;
  LoadData(AData, APath);
  FProcessingConfiguration = false;
  ReleaseFreeMemory();
}

void TConfiguration::LoadFile(const std::string& APath) {
  // Neither a plain nor an enciphered configuration is larger: a larger or unreadable file
  // gives no bytes, which neither reading takes.
  std::string data;
  std::string error;
  std::error_code ec;
  // The error_code form does not throw: a missing file sets ec, and the bytes stay empty.
  const uintmax_t size = std::filesystem::file_size(APath, ec);
  if (ec) {
    error = fmt::format("Не удалось прочитать файл \"{}\"", APath);
  } else if (size > kMaxXmlSize + kCipherBlockSize) {
    error = fmt::format("Файл \"{}\" больше допустимого размера XML ({} байт)", APath, kMaxXmlSize);
  } else {
    std::ifstream in(APath, std::ios::binary);
    data.resize(static_cast<size_t>(size));
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
      // A short read empties the buffer so no partial file is parsed.
      data.clear();
      error = fmt::format("Не удалось прочитать файл \"{}\"", APath);
    }
  }
  LoadData(data, APath, error);
}

void TConfiguration::LoadData(std::string_view AData, const std::string& APath, const std::string& APlainError) {
  FErrorMessage.clear();
  FLoadRefusals.clear();
  // What the document that is applied drops.
  TLoadRefusals refusals;
  const bool wasLoaded = Loaded();
  // Cleared first, so Loaded() below is true only when ApplyDocument finished on this call.
  SetLoaded(false);
  try {
    TXmlDocument doc;
    std::string error = APlainError;
    // A non-empty error from LoadFile skips parsing and goes straight to the catch, which logs it
    // before the enciphered attempt.
    if (!error.empty() || !LoadXmlText(doc, AData, &error)) throw std::runtime_error(error);
    ApplyDocument(doc);
  } catch (const std::exception& e) {
    // What was wrong with the file as plain XML, before it is tried as an enciphered one.
    AddLog(std::string("Ошибка чтения конфигурации как файла XML: ") + e.what());
    AddLog("Не удалось открыть конфигурацию, возможно это зашифрованный файл?");
  }
  if (Loaded()) {
    FConfigPath = APath;
    FLoadRefusals = refusals.Take();
    return;
  }
  // Discards what the failed plain attempt refused, so only the refusals of the document that is
  // finally applied are kept.
  refusals.Take();  // of a plain reading that failed: not what the file holds
  try {
    AddLog("Расшифровка файла: " + APath);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(AData.data()), AData.size());
    std::unique_ptr<pugi::xml_document> doc;
    try {
      const TCipherKeyPair key = CipherKeys().ConfigKey();
      // A throw from the first key is swallowed and counts the same as no document, so the second
      // key is always tried.
      doc = DecryptBytesToXml(bytes, key.Word1, key.Word2);
    } catch (const std::exception&) {
      doc.reset();
    }
    if (!doc) {
      const TCipherKeyPair legacy = CipherKeys().PasswordKey();
      // Errors from the second key are not caught here and go to the outer catch, like a null
      // result.
      doc = DecryptBytesToXml(bytes, legacy.Word1, legacy.Word2);
    }
    if (!doc) throw std::runtime_error("файл не удалось расшифровать");
    ApplyDocument(*doc);
    FConfigPath = APath;
    FLoadRefusals = refusals.Take();
  } catch (const std::exception& e) {
    FErrorMessage = fmt::format("Не удалось открыть конфигурацию. Ошибка: {}", e.what());
    AddLog(FErrorMessage);
    // What was loaded before stays, with its own file.
    SetLoaded(wasLoaded);
  }
}

void TConfiguration::ApplyDocument(const pugi::xml_document& ADoc) {
  bool configProtected = FConfigProtected;
  // Throws before the swap on any reading error, which leaves FContent and FConfigProtected
  // unchanged.
  std::unique_ptr<TConfigContent> content = LoadFromDocument(ADoc, configProtected);
  FContent.swap(content);
  content.reset();  // the old devices go after the new ones took their place
  FConfigProtected = configProtected;
  // Both are true exactly when the file carried a non-empty password.
  FCrypted = FLocked = !FContent->Password.empty();
  AddLog("Конфигурация загружена");
  SetLoaded(true);
  // The log pipe's readers are offered the new channels, brokers and connections.
  if (GetConfiguration() == this) UpdateLogPipeSources();
}

void TConfiguration::SaveConfig(const std::string& APath) {
  AddLog("Сохранение конфигурации в файл: " + APath);
  // The path is set to APath for the time of the save and restored below unless an XML save
  // succeeds.
  const std::string oldPath = FConfigPath;
  const TConfigSaveType type = GetSaveType(APath);
  FConfigPath = APath;
  FErrorMessage.clear();
  try {
    uint32_t tags = 0;
    // The gauge's end is the sum of device tag counts. Built-in and channel devices count too,
    // even those that are not saved.
    for (int i = 0; i < FContent->DeviceList->Count(); ++i)
      tags += static_cast<uint32_t>(FContent->DeviceList->GetDevice(i)->Tags().Count());
    TOperationScope operation(FProcessingConfiguration, SAVE_PROGRESS_TEXT, tags);
    TConfigSaveWorker(*this, APath, type).Run();
  } catch (const std::exception& e) {
    // The worker could not run: nothing was written.
    FErrorMessage = fmt::format("Не удалось сохранить конфигурацию! Ошибка: {}", e.what());
    AddLog(FErrorMessage);
  }
  // A file that was not written does not become the configuration's file.
  if (type != cstXml || !FErrorMessage.empty()) FConfigPath = oldPath;
}

void TConfiguration::SaveFile(const std::string& APath, TConfigSaveType AType) {
  try {
    // Errors are reported through FErrorMessage and the log instead of being thrown to the caller.
    SaveTo(APath, AType);
  } catch (const std::exception& e) {
    FErrorMessage = fmt::format("Не удалось сохранить конфигурацию! Ошибка: {}", e.what());
    AddLog(FErrorMessage);
  }
}

void TConfiguration::SaveTo(const std::string& APath, TConfigSaveType AType) {
  IConfigPtr config = MakeSaveTree(AType);
  if (FCrypted) {
    const TCipherKeyPair key = CipherKeys().ConfigKey();
    // Always enciphers with ConfigKey, so a file that loaded only under PasswordKey is written
    // back under ConfigKey.
    EncryptXmlToFile(config->GetText(), APath, key.Word1, key.Word2);
  } else {
    config->Save(APath);
  }
}

std::string TConfiguration::SaveData(TConfigSaveType AType) {
  IConfigPtr config = MakeSaveTree(AType);
  // A configuration without a password returns the tree's plain text. One with a password gets the
  // same text enciphered in memory with ConfigKey.
  if (!FCrypted) return config->FileText();
  const TCipherKeyPair key = CipherKeys().ConfigKey();
  std::ostringstream out;
  TCrypter(key.Word1, key.Word2).EncryptFile(config->GetText(), out);
  return std::move(out).str();
}

IConfigPtr TConfiguration::MakeSaveTree(TConfigSaveType AType) {
  IConfigPtr config;
  // Any type other than cstJson, cstNone included, gives an XML tree.
  if (AType == cstJson)
    config = std::make_shared<TJsonConfig>();
  else
    config = std::make_shared<TXmlConfig>();
  INodePtr root = config->GetRoot();
  {
    INodePtr channels = root->AppendArray("channels");
    for (int i = 0; i < FContent->Channels->Count(); ++i)
      if (INodePtr node = channels->AppendNode("channel")) FContent->Channels->SaveChannel(i, *node);
  }
  {
    INodePtr brokers = root->AppendArray("mqttbrokers");
    for (int i = 0; i < FContent->MqttBrokers->Count(); ++i)
      if (INodePtr node = brokers->AppendNode("broker")) FContent->MqttBrokers->SaveBroker(i, *node);
  }
  {
    INodePtr opcua = root->AppendArray("opcua");
    // The idents flag goes first, then the kept elements of the OPC UA section as they were read.
    opcua->AppendBool("idents", FContent->OPCUAIdentsSaved);
    for (const pugi::xml_node& child : FContent->OpcUa.Section().children())
      if (child.type() == pugi::node_element)
        if (INodePtr node = opcua->AppendNode(child.name())) SaveKeptElement(*node, child);
  }
  SaveOpcServers(*root, *FContent, oskDA);
  SaveOpcServers(*root, *FContent, oskUA);
  {
    INodePtr groups = root->AppendArray("groups");
    FContent->Groups->SaveSettings(*groups);
  }
  // With no devices at all the "devices" section is not written.
  if (FContent->DeviceList->Count() > 0) {
    INodePtr devices = root->AppendArray("devices");
    for (int i = 0; i < FContent->DeviceList->Count(); ++i) {
      TDevice* device = FContent->DeviceList->GetDevice(i);
      // Devices that disable saving are left out, though they are counted in SaveConfig's gauge.
      if (device->DisableSaveSettings()) continue;
      if (INodePtr node = devices->AppendNode("device")) device->SaveSettings(*node);
    }
  }
  if (FCrypted) {
    // Password and protection are written only when the configuration is enciphered, so a plain
    // file never carries them.
    root->AppendString("password", FContent->Password);
    root->AppendBool("blocked", FConfigProtected);
  }
  // A file the loader would read with objects left out loses them at the next save: nothing is
  // written, and the user learns which and why.
  if (auto* xml = dynamic_cast<TXmlConfig*>(config.get())) {
    // The tree's XML is checked for what a load would refuse before anything leaves memory, so the
    // file on disk stays as it was.
    const std::vector<std::string> refusals = DocumentLoadRefusals(xml->Document().child("root"));
    if (!refusals.empty()) {
      // Bounded: a value out of range on thousands of tags still gives a box that fits the screen.
      throw std::runtime_error(SAVE_REFUSED_TEXT + RefusalLines(refusals, "\n"));
    }
  }
  return config;
}

TConfiguration* GetConfiguration() {
  // Read through the runtime's service, so each runtime, a test's included, has its own current
  // configuration.
  return Runtime().Service<TConfigurationHolder>().Current.load(std::memory_order_seq_cst);
}

void SetConfiguration(TConfiguration* AConfig) {
  // The previous configuration is neither returned nor deleted; the release hook owns that step.
  // The device configuration is switched to the same object.
  Runtime().Service<TConfigurationHolder>().Current.exchange(AConfig, std::memory_order_seq_cst);
  SetDeviceConfiguration(AConfig);
}

void RegisterStartSteps() {
  TAppState& state = AppState();
  // Each handler calls GetConfiguration when it runs, so it acts on whatever configuration is
  // published then. The second handler of each pair takes no arguments.
  state.SetStepHandler(asChannelsDevices, {[](bool) { GetConfiguration()->AddChannelsDevices(); },
                                           [] { GetConfiguration()->RemoveChannelsDevices(); }});
  state.SetStepHandler(asGlobalTagsList, {[](bool) { GetConfiguration()->DevicesList().UpdateGlobalTagsList(); },
                                          [] { GetConfiguration()->DevicesList().UpdateTagsNames(); }});
  // This step has only its first handler; the second is left empty.
  state.SetStepHandler(asPrepareTopics, {[](bool) { GetConfiguration()->PrepareMQTTTopics(); }, {}});
  state.SetStepHandler(asChannels, {[](bool) {
                                      TConfiguration* config = GetConfiguration();
                                      config->Channels().Start(config->DevicesList());
                                    },
                                    [] { GetConfiguration()->Channels().Stop(); }});
  // The step's bool is passed on as the devices' manual-start flag.
  state.SetStepHandler(asDevices, {[](bool AManual) { GetConfiguration()->DevicesList().Start(AManual); },
                                   [] { GetConfiguration()->DevicesList().Stop(); }});
  state.SetClearGlobalTagsHandler([] {
    // Checks for null, because this handler may run when no configuration is published.
    if (TConfiguration* config = GetConfiguration()) config->TagsList().Clear();
  });
  RegisterProcessThreadStep();
}

void RegisterConfigurationStartup() {
  TStartupHooks& hooks = StartupHooks();
  hooks.LoadConfiguration = [](const std::string& APath) {
    // Cleared before publishing, so the published configuration already holds the built-in device
    // and an empty content when the step handlers are registered.
    auto config = std::make_unique<TConfiguration>();
    config->Clear();
    SetConfiguration(config.release());
    RegisterStartSteps();
    GetConfiguration()->LoadConfig(APath);
    // The message LoadConfig left: empty after a successful load or an empty path, otherwise why
    // the load failed.
    return GetConfiguration()->ErrorMessage();
  };
  hooks.ReleaseConfiguration = [] {
    TConfiguration* config = GetConfiguration();
    if (!config) return;
    // Unpublished before delete, so GetConfiguration never returns the freed object, and the
    // destructor finds it is no longer the device configuration.
    SetConfiguration(nullptr);
    delete config;
  };
}

}  // namespace zorvu
