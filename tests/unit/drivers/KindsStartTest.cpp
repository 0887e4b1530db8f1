// Every registered kind starts with its tags of any value type, as a CSV import or a hand edit
// can leave them: a kind refuses or converts a type it cannot serve, and no start raises.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sstream>
#include <string>

#include "drivers/DriverKinds.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

constexpr uint16_t kEveryType[] = {varSmallint, varInteger, varSingle, varDouble, varCurrency,
                               varDate,     varOleStr,  varBoolean, varShortInt, varByte,
                               varWord,     varLongWord, varInt64,   varUInt64};

// The kind's settings with one tag of its own added, and every tag of the file given AType.
std::string KindSettingsWithEveryTagOf(TDeviceType AKind, uint16_t AType) {
  std::unique_ptr<TDevice> device = CreateDeviceOfType(AKind);
  device->SetName("D");
  if (device->Groups().Count() == 0) {
    auto group = device->CreateGroup(nullptr);
    group->SetName("G");
    device->Groups().Add(std::move(group));
  }
  // A kind with fixed tags only makes none.
  if (auto tag = device->CreateTag()) {
    tag->SetName("T");
    tag->SetGroup(device->Groups().GetItem(0));
    device->AddTag(std::move(tag));
  }
  TXmlConfig xml;
  device->SaveSettings(*xml.GetRoot());
  pugi::xml_document& doc = xml.Document();
  for (pugi::xpath_node found : doc.select_nodes("//tag")) {
    pugi::xml_node node = found.node();
    if (!node.attribute("type")) node.append_attribute("type");
    node.attribute("type") = AType;
  }
  std::ostringstream text;
  doc.save(text);
  return text.str();
}

TEST(KindsStart, EveryKindStartsWithTagsOfEveryType) {
  test::TTagFixture fixture;
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  int kinds = 0;
  for (int kind = 0; kind < 256; ++kind) {
    const auto type = static_cast<TDeviceType>(kind);
    if (!IsDeviceKindRegistered(type) || !CreateDeviceOfType(type)) continue;
    ++kinds;
    for (uint16_t varType : kEveryType) {
      SCOPED_TRACE(GetDeviceTypeString(type) + " with tags of type " + std::to_string(varType));
      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(KindSettingsWithEveryTagOf(type, varType).c_str()));
      testkit::TFakeConfiguration config;
      TDevicesList list(true);
      config.DeviceList = &list;
      std::unique_ptr<TDevice> device = CreateDeviceOfType(type);
      ASSERT_NO_THROW(device->LoadSettings(doc.document_element()));
      TDevice* raw = device.get();
      list.Add(std::move(device));
      ASSERT_NO_THROW(list.Start(false));
      EXPECT_FALSE(raw->StartFailed()) << ::testing::PrintToString(fixture.Log->Lines());
      // A step of a started device raises nothing either.
      EXPECT_NO_THROW({
        raw->ProcessSystemTags();
        raw->ProcessQueue();
      });
      list.Stop();
    }
  }
  EXPECT_GT(kinds, 40);
  DevicesListHooks() = hooks;
}

}  // namespace
}  // namespace zorvu
