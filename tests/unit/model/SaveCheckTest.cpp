// A save reads what it would write with the loader's own path: a channel, an MQTT broker or an
// OPC connection that the loader would refuse stops the save as a device or a tag does, and
// the save's error names each of them. The kinds here save a setting their own load refuses
// once they are "spoilt", as no editor lets a real object do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DeviceTestKit.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/Logs.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/ConfigMqtt.h"
#include "model/ConfigOpcServers.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/ProgressUnit.h"
#include "tests/unit/platform/TempFolder.h"
#include "unit/foundation/EnvVar.h"

namespace zorvu {
namespace savecheck {

// One object of a section: its name, and whether it now saves what its load refuses.
struct TItem {
  std::string Name;
  bool Spoilt = false;
};

void SaveItem(const TItem& AItem, INode& ANode) {
  ANode.AppendString("name", AItem.Name);
  if (AItem.Spoilt) ANode.AppendString("spoilt", "1");
}

// Reads an element as the section's kind would; "spoilt" is refused, "spoil" loads and spoils.
TItem LoadItem(const pugi::xml_node& ANode) {
  TItem item{ANode.attribute("name").as_string(), ANode.attribute("spoil").as_bool()};
  if (ANode.attribute("spoilt")) throw std::runtime_error("недопустимая настройка");
  return item;
}

class TChannels : public IConfigChannels {
 public:
  int Count() const override { return static_cast<int>(FItems.size()); }
  IDeviceChannel* GetChannel(int AIndex) const override { return FChannels[static_cast<size_t>(AIndex)].get(); }
  bool LoadChannel(const pugi::xml_node& ANode, std::string& AName) override {
    AName = ANode.attribute("name").as_string();
    FItems.push_back(LoadItem(ANode));
    FChannels.push_back(std::make_unique<testkit::TFakeChannel>(AName));
    return true;
  }
  void SaveChannel(int AIndex, INode& ANode) const override {
    ANode.AppendString("type", "check");
    SaveItem(FItems[static_cast<size_t>(AIndex)], ANode);
  }
  void Clear() override {
    FItems.clear();
    FChannels.clear();
  }
  void Start(TDevicesList&) override {}
  void Stop() override {}
  std::vector<std::unique_ptr<TDevice>> CreateChannelsDevices() override { return {}; }
  bool IsChannelDevice(const TDevice*) const override { return false; }

 private:
  std::vector<TItem> FItems;
  std::vector<std::unique_ptr<testkit::TFakeChannel>> FChannels;
};

class TBrokers : public IConfigMqttBrokers {
 public:
  int Count() const override { return static_cast<int>(FItems.size()); }
  void LoadBroker(const pugi::xml_node& ANode) override { FItems.push_back(LoadItem(ANode)); }
  void SaveBroker(int AIndex, INode& ANode) const override { SaveItem(FItems[static_cast<size_t>(AIndex)], ANode); }
  void Clear() override { FItems.clear(); }
  int FindBrokerByName(const std::string&) const override { return -1; }
  int FindBrokerByUID(const TGUID&) const override { return -1; }
  std::string GetBrokerName(int) const override { return {}; }
  TGUID GetBrokerGuid(int) const override { return {}; }
  void ClearBoundTags() override {}
  void AddBoundTag(int, TTag*) override {}
  void ClearTopics() override {}
  void SetInUse(int) override {}
  void AddSubscriber(int, const std::string&, uint8_t, TTag*) override {}

 private:
  std::vector<TItem> FItems;
};

class TOpcServers : public IConfigOpcServers {
 public:
  bool TakesKind(TOpcServersKind) const override { return true; }
  void LoadServer(TOpcServersKind AKind, const pugi::xml_node& ANode) override {
    FItems[AKind].push_back(LoadItem(ANode));
  }
  void SaveServers(TOpcServersKind AKind, INode& ASection) const override {
    for (const TItem& item : FItems[AKind])
      if (INodePtr node = ASection.AppendNode("server")) SaveItem(item, *node);
  }
  void Clear() override {
    FItems[0].clear();
    FItems[1].clear();
  }
  std::vector<std::string> ServerNames(TOpcServersKind AKind) const override {
    std::vector<std::string> names;
    for (const TItem& item : FItems[AKind]) names.push_back(item.Name);
    return names;
  }

 private:
  std::vector<TItem> FItems[2];
};

}  // namespace savecheck

namespace {

using namespace savecheck;

class SaveCheck : public ::testing::Test {
 protected:
  SaveCheck() {
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
    RegisterConfigChannels([] { return std::make_unique<TChannels>(); });
    RegisterConfigMqttBrokers([] { return std::make_unique<TBrokers>(); });
    RegisterConfigOpcServers([] { return std::make_unique<TOpcServers>(); });
    // The simulation device writes and reads its tags as every kind does, a gauge step each.
    RegisterEquipmentDevices();
    FConfig = std::make_unique<TConfiguration>();
    SetConfiguration(FConfig.get());
    FConfig->Clear();
  }
  ~SaveCheck() override {
    SetConfiguration(nullptr);
    FConfig.reset();
    DoneLogs();
  }
  std::string File(const std::string& AName) const { return FFolder / AName; }
  static std::string Read(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A windowed session from the first look on (the system-information device asks at once).
  testing::TEnvVar FDisplay{"DISPLAY", ":0"}, FInvocation{"INVOCATION_ID", ""};
  TRuntimeScope FScope;
  testing::TTempFolder FFolder;
  std::unique_ptr<TConfiguration> FConfig;
};

// A plant whose channel "Порт", broker "Брокер" and OPC connections "Сервер DA" and "Сервер UA"
// spoil when loaded; the others stay good. Device "Насос" has three tags.
const char* kPlant = R"(<root>
<channels><channel type="check" name="Линия"/><channel type="check" name="Порт" spoil="1"/></channels>
<mqttbrokers><broker name="Брокер" spoil="1"/><broker name="Хороший"/></mqttbrokers>
<opcdaservers><server name="Сервер DA" spoil="1"/></opcdaservers>
<opcuaservers><server name="Сервер UA" spoil="1"/><server name="Другой"/></opcuaservers>
<groups/>
<devices><device type="simulation" name="Насос"><groups><group name="G"/></groups>
<tags><tag name="1" group="G"/><tag name="2" group="G"/><tag name="3" group="G"/></tags></device></devices>
</root>)";

// A save whose channel, broker and OPC connections the loader would refuse writes nothing, and
// its error names each of them in the loader's words; the good ones are not named.
TEST_F(SaveCheck, RefusedSectionObjectsStopTheSaveAndAreNamed) {
  const std::string path = File("plant.cfx");
  std::ofstream(path) << kPlant;
  FConfig->LoadConfig(path);
  ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  ASSERT_TRUE(FConfig->LoadRefusals().empty());
  FConfig->SaveConfig(path);
  const std::string error = FConfig->ErrorMessage();
  EXPECT_NE(error.find(SAVE_REFUSED_TEXT), std::string::npos) << error;
  for (const char* named : {"Ошибка чтения настроек канала Порт: недопустимая настройка",
                            "Ошибка чтения настроек MQTT брокера \"Брокер\": недопустимая настройка",
                            "Ошибка чтения настроек для работы с OPC DA сервером \"Сервер DA\": недопустимая настройка",
                            "Ошибка чтения настроек для работы с OPC UA сервером \"Сервер UA\": недопустимая настройка"})
    EXPECT_NE(error.find(named), std::string::npos) << named << "\n" << error;
  for (const char* good : {"Линия", "Хороший", "Другой", "Насос"}) EXPECT_EQ(error.find(good), std::string::npos) << good;
  EXPECT_EQ(Read(path), kPlant);
}

// The save's gauge goes once to the end the save set: reading back what it wrote steps nothing.
TEST_F(SaveCheck, TheSaveGaugeEndsOnce) {
  struct TGauge : IProgressView {
    void Show() override {}
    void SetStatus(const std::string&, uint32_t AMax) override { Maxima.push_back(AMax); }
    void SetPosition(uint32_t APosition) override { Positions.push_back(APosition); }
    void Hide() override {}
    std::vector<uint32_t> Maxima, Positions;
  };
  const std::string path = File("plant.cfx");
  std::ofstream(path) << R"(<root><groups/><devices><device type="simulation" name="Насос"><groups><group name="G"/></groups>
<tags><tag name="1" group="G"/><tag name="2" group="G"/><tag name="3" group="G"/></tags></device></devices></root>)";
  FConfig->LoadConfig(path);
  ASSERT_TRUE(FConfig->Loaded()) << FConfig->ErrorMessage();
  auto gauge = std::make_shared<TGauge>();
  Progress().SetView(gauge);
  FConfig->SaveConfig(File("again.cfx"));
  Progress().SetView(nullptr);
  ASSERT_EQ(FConfig->ErrorMessage(), "");
  ASSERT_EQ(gauge->Maxima.size(), 1u);
  const uint32_t end = gauge->Maxima.front();
  ASSERT_FALSE(gauge->Positions.empty());
  EXPECT_EQ(gauge->Positions.back(), end);
  for (uint32_t position : gauge->Positions) EXPECT_LE(position, end);
}

}  // namespace
}  // namespace zorvu
