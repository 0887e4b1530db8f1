// Base topics by naming rule.
#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "foundation/TextUtils.h"
#include "servers/mqtt/MQTTTopics.h"
#include "unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

TEST(MQTTTopics, PathHashIsFnv1aOverUtf16) {
  // An empty path gives the 32-bit FNV-1a offset basis. Each UTF-16 code unit is hashed as two
  // bytes, so "a" is hashed as 61 then 00.
  EXPECT_EQ(MQTTPathHash(""), 0x811C9DC5u);
  EXPECT_EQ(MQTTPathHash("a"), 0x2B24D044u);  // bytes 61 00
  EXPECT_EQ(MQTTPathHash("Цех"), 0xAE45B917u);
}

TEST(MQTTTopics, BaseTopicByNamingRule) {
  TRuntimeScope scope;
  test::TFakeOwner owner("Цех");
  TSimpleTag tag;
  tag.SetOwner(&owner);
  tag.SetName("Насос 1");
  EXPECT_EQ(MakeMQTTBaseTopic(tag, mqttNameFull), Transliterate("Цех.Насос 1"));
  // The dot between owner and tag comes out as '/' right after the transliterated owner, which
  // makes a topic level.
  EXPECT_EQ(MakeMQTTBaseTopic(tag, mqttNameFull).find('/'), Transliterate("Цех").size()) << "levels by '/'";
  // The hash rule appends "_" and the hash of the owner's path in eight upper-case hex digits.
  // That matches MQTTPathHash("Цех") above.
  EXPECT_EQ(MakeMQTTBaseTopic(tag, mqttNameHash), Transliterate("Насос 1") + "_AE45B917");
  EXPECT_EQ(MakeMQTTBaseTopic(tag, mqttNameManual, "plant/level"), "plant/level");
  // The manual rule uses the given text as is, or the transliterated tag name when none is given.
  EXPECT_EQ(MakeMQTTBaseTopic(tag, mqttNameManual), Transliterate("Насос 1"));
}

}  // namespace
}  // namespace zorvu
