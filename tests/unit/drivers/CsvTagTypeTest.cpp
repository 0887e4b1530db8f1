// The "type" column of an imported tag, for every kind that imports tags from CSV: the tag's
// value takes the declared type at once, so a text tag reports its first text as a change
// and a second, equal text as none.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "drivers/equipment/SimulationDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "servers/mqtt/MQTTDevice.h"
#include "tests/unit/drivers/enron/EnronTestDevice.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

struct TKind {
  const char* Name;
  std::function<std::unique_ptr<TImportCSVDevice>()> Make;
};

const TKind kKinds[] = {
    {"simulation", [] { return MakeDevice<TSimulationDevice>(); }},
    {"mqtt", [] { return MakeDevice<TMQTTDevice>(); }},
    {"modbus", [] { return MakeDevice<TModbusDevice>(); }},
    {"enron", [] { return MakeDevice<testkit::TEnronTestDevice>(); }},
};

struct TTypeCase {
  uint16_t Type;
  Value Update;  // a value the tag takes after the import
};

// Text first and last: each kind's own default type is none of them.
const TTypeCase kTypes[] = {
    {varOleStr, Value("текст")}, {varDouble, Value(2.5)}, {varBoolean, Value(true)}, {varLongWord, Value(70000)},
    {varOleStr, Value("ещё")},
};

TTag* FindTag(TDevice& ADevice, const std::string& AName) {
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->Name() == AName) return ADevice.Tags().GetItem(i);
  return nullptr;
}

TEST(CsvTagType, EveryKindGivesAnImportedTagAValueOfItsDeclaredType) {
  test::TTagFixture fixture;
  testkit::TFakeConfiguration config;
  for (const TKind& kind : kKinds) {
    for (const TTypeCase& c : kTypes) {
      SCOPED_TRACE(std::string(kind.Name) + " type " + std::to_string(c.Type));
      std::unique_ptr<TImportCSVDevice> device = kind.Make();
      device->SetName("Dev");
      // Only the leading columns: every kind's header starts with name;type;group.
      ASSERT_TRUE(device->ImportCSVData(
          {"groups", "name;parent", "G;", "", "tags", device->MakeTagsCSVHeader(), "T;" + std::to_string(c.Type) + ";G"}));
      TTag* tag = FindTag(*device, "T");
      ASSERT_NE(tag, nullptr);
      ASSERT_EQ(tag->GetvType(), c.Type);

      // The value (and the last reported one) are the declared type's, as a tag made with
      // that type has them.
      std::unique_ptr<TTag> made = device->CreateTag();
      made->SetvType(c.Type);
      EXPECT_EQ(tag->GetRawValue().VarType(), made->GetRawValue().VarType());
      EXPECT_EQ(tag->GetRawValue(), made->GetRawValue());

      tag->SetValue(c.Update);
      tag->SetQuality(QualityGood);
      EXPECT_TRUE(tag->ValueChanged());
      tag->UpdateOnChange();
      EXPECT_EQ(VarToStr(tag->GetRawValue()), VarToStr(VarAsTypeEx(c.Update, c.Type)));
      tag->SetValue(c.Update);
      EXPECT_FALSE(tag->ValueChanged());
    }
  }
}

}  // namespace
}  // namespace zorvu
