/*
 * Exercises the value handling of tags. This covers change detection and first announcement,
 * bounds with a hold time, scaling and inversion on read and on write, casting to the tag's type,
 * initial and fail values chosen by AppSettings, default-value and system tags, the state reset by
 * Start, type names and text presentation. The fixture supplies the manual clock that Advance
 * moves, the log and the journal that record announcements. AnnouncedTag yields a tag whose first
 * value is already announced, so the next ValueChanged compares against that value.
 */
#include "model/TagsUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "model/GroupUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using test::TFakeOwner;
using test::TTagFixture;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A started tag of the given type with good quality whose first value has been announced.
std::unique_ptr<TSimpleTag> AnnouncedTag(uint16_t AType, const Value& AFirst) {
  auto tag = std::make_unique<TSimpleTag>();
  tag->SetvType(AType);
  tag->Start(nullptr, false);
  tag->SetValue(AFirst);
  tag->SetQuality(QualityGood);
  // UpdateOnChange records the current value and quality as announced; later change tests compare
  // against them.
  tag->UpdateOnChange();
  return tag;
}

// NaN against NaN, and any infinity against any infinity regardless of sign, count as unchanged;
// finite against NaN or infinity, and Inf against NaN, count as changed.
TEST(TagValues, ChangeTestTreatsNaNAndInfinitiesAsTheirOwnValues) {
  TTagFixture fixture;
  struct Case {
    uint16_t Type;
    double First, Second;
    bool Changed;
  } cases[] = {
      {varSingle, NaN, NaN, false}, {varSingle, NaN, 1.5, true},  {varSingle, Inf, -Inf, false},
      {varSingle, 1.5, NaN, true},  {varSingle, 1.5, Inf, true},  {varSingle, 1.5, 1.5, false},
      {varDouble, NaN, NaN, false}, {varDouble, -Inf, Inf, false}, {varDouble, 2.0, 2.5, true},
      {varDouble, Inf, NaN, true},  // neither both NaN nor both infinite
  };
  for (const auto& c : cases) {
    auto tag = AnnouncedTag(c.Type, Value(c.First));
    tag->SetValue(Value(c.Second));
    EXPECT_EQ(tag->ValueChanged(), c.Changed) << c.Type << " " << c.First << " -> " << c.Second;
  }
}

TEST(TagValues, ChangeTestSeesQualityAndPollFlag) {
  TTagFixture fixture;
  auto tag = AnnouncedTag(varWord, Value(5));
  EXPECT_FALSE(tag->ValueChanged());
  // A set poll flag forces one reported change and is cleared by that test, so the next call
  // reports nothing; a quality change from good to 24 also counts as a change.
  tag->SetPollFlag(true);
  EXPECT_TRUE(tag->ValueChanged());
  EXPECT_FALSE(tag->PollFlag()) << "the change test clears the poll flag";
  EXPECT_FALSE(tag->ValueChanged());
  tag->SetQuality(24);
  EXPECT_TRUE(tag->ValueChanged());
}

TEST(TagValues, FirstUpdateAfterStartAnnouncesUnlessQualityWasZeroed) {
  TTagFixture fixture;
  TSimpleTag tag;
  tag.SetMQTTBrokerIndex(-1);
  tag.SetOPCUAHandle(1);
  tag.Start(nullptr, false);
  tag.SetOPCUAHandle(7);
  ASSERT_TRUE(tag.GetValue().IsNull());
  tag.UpdateOnChange();
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"opcua 7"}) << "Null value, quality 64 against 0";
  tag.UpdateOnChange();
  EXPECT_TRUE(fixture.Journal.Take().empty());

  TSimpleTag quiet;
  quiet.Start(nullptr, false);
  quiet.SetOPCUAHandle(8);
  // Quality 0 equals the old quality of 0 left by Start, and the value is Null as before, so
  // nothing is announced.
  quiet.SetQuality(0);
  quiet.UpdateOnChange();
  EXPECT_TRUE(fixture.Journal.Take().empty());
}

TEST(TagValues, BoundsReplaceOutOfRangeValues) {
  TTagFixture fixture;
  struct Case {
    const char* Name;
    TLimitType Limit;
    double Valid;  // a value read first (NaN: none)
    double Read;
    uint16_t Quality;
    double Expected;
  } cases[] = {
      {"at the lower bound", ltBounds, NaN, 10, QualityGood, 10},
      {"at the upper bound", ltBounds, NaN, 20, QualityGood, 20},
      {"below, replaced by the bound", ltBounds, 15, 5, QualityGood, 10},
      {"above, replaced by the bound", ltBounds, 15, 25, QualityGood, 20},
      {"last value, none seen yet", ltLastValue, NaN, 5, QualityGood, 10},
      {"last value seen", ltLastValue, 15, 25, QualityGood, 15},
      {"uncertain quality", ltBounds, NaN, 5, QualityUncertain, 5},
      {"bad quality", ltBounds, NaN, 25, 24, 25},
  };
  // With good quality, ltBounds replaces a value below or above the range by that bound, for
  // example 5 by 10 and 25 by 20. ltLastValue replaces it by the last valid value, 15, or by the
  // bound 10 when none was seen. With uncertain or bad quality the value passes unchanged.
  for (const auto& c : cases) {
    TSimpleTag tag;
    tag.SetvType(varDouble);
    tag.SetEnableBounds(true);
    tag.SetBounds(Value(10.0), Value(20.0));
    tag.SetLimitType(c.Limit);
    tag.Start(nullptr, false);
    tag.SetQuality(c.Quality);
    if (!std::isnan(c.Valid)) {
      tag.SetValue(Value(c.Valid));
      // Reading the in-range value is what records it as the last valid value.
      tag.GetValue();
    }
    tag.SetValue(Value(c.Read));
    EXPECT_EQ(tag.GetValue().AsDouble(), c.Expected) << c.Name;
  }
  TSimpleTag edge;
  edge.SetvType(varDouble);
  edge.SetEnableBounds(true);
  edge.SetBounds(Value(10.0), Value(20.0));
  edge.Start(nullptr, false);
  edge.SetQuality(QualityGood);
  edge.SetValue(Value(20.0));
  edge.GetValue();
  EXPECT_EQ(edge.GetLastValidValue().AsDouble(), 20.0) << "a value on the bound becomes the last valid one";
}

// A value out of range is replaced by the bound until it has persisted longer than BoundsTime.
// Here 150 arrives at time 0 and reads as 100 at 4000 ms and at 5000 ms, and as 150 only from 5001
// ms.
TEST(TagValues, BoundsTimeLetsAPersistingValueThrough) {
  TTagFixture fixture;
  TSimpleTag tag;
  tag.SetvType(varDouble);
  tag.SetEnableBounds(true);
  tag.SetBounds(Value(0.0), Value(100.0));
  tag.SetBoundsTime(5000);
  tag.Start(nullptr, false);
  tag.SetQuality(QualityGood);
  tag.SetValue(Value(50.0));
  EXPECT_EQ(tag.GetValue().AsDouble(), 50.0);
  tag.SetValue(Value(150.0));
  fixture.Clock->Advance(4000);
  EXPECT_EQ(tag.GetValue().AsDouble(), 100.0);
  fixture.Clock->Advance(1000);
  EXPECT_EQ(tag.GetValue().AsDouble(), 100.0) << "exactly 5 s: still replaced";
  fixture.Clock->Advance(1);
  EXPECT_EQ(tag.GetValue().AsDouble(), 150.0);
}

TEST(TagValues, ScalingInversionAndBounds) {
  TTagFixture fixture;
  TSimpleTag scaled;
  scaled.SetvType(varWord);
  scaled.SetEnableScale(true);
  // Raw 0..1000 maps linearly to 0..100, so the raw 250 reads as 25.0; the presented type and
  // OPCType become varDouble.
  scaled.SetScale(Value(0), Value(1000), Value(0.0), Value(100.0));
  scaled.Start(nullptr, false);
  scaled.SetQuality(QualityGood);
  scaled.SetValue(Value(250));
  Value presented = scaled.GetValue();
  EXPECT_EQ(presented.VarType(), varDouble);
  EXPECT_EQ(presented.AsDouble(), 25.0);
  EXPECT_EQ(scaled.OPCType(), varDouble);
  EXPECT_EQ(scaled.ValueAsString(), "25");

  TSimpleTag inverted;
  inverted.SetvType(varBoolean);
  inverted.SetEnableInverse(true);
  inverted.SetEnableScale(true);
  // Inversion takes precedence: true reads as false, still Boolean, with the scale and the 50..60
  // bounds ignored.
  inverted.SetScale(Value(0), Value(1), Value(0), Value(100));
  inverted.SetEnableBounds(true);
  inverted.SetBounds(Value(50), Value(60));
  inverted.Start(nullptr, false);
  inverted.SetQuality(QualityGood);
  inverted.SetValue(Value(true));
  Value value = inverted.GetValue();
  EXPECT_EQ(value.VarType(), varBoolean) << "an inverted Boolean is neither scaled nor bounded";
  EXPECT_FALSE(value.AsBoolean());
}

// Writes are scaled back from 0..100 to the raw range 100..1000. For example 25 gives 100 + 25 * 9
// = 325, -10 gives 10 and 150 gives 1450. With bounds on, the result is clamped to 100..1000. With
// bounds off, -20 gives -80, which does not fit varWord, so the written -20 stays.
TEST(TagValues, WriteValueIsReverseScaledAndClamped) {
  TTagFixture fixture;
  struct Case {
    const char* Name;
    bool Bounds;
    double Written;
    double Expected;
  } cases[] = {
      {"inside the range", true, 25.0, 325},
      {"below the raw range", true, -10.0, 100},
      {"above the raw range", true, 150.0, 1000},
      {"below, bounds off", false, -10.0, 10},
      {"far below, bounds off: the cast fails and the value stays", false, -20.0, -20.0},
  };
  for (const auto& c : cases) {
    TSimpleTag tag;
    tag.SetvType(varWord);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(c.Bounds);
    tag.SetScale(Value(100), Value(1000), Value(0.0), Value(100.0));
    tag.SetWriteValue(Value(c.Written));
    EXPECT_EQ(tag.GetWriteValue().AsDouble(), c.Expected) << c.Name;
  }
  TSimpleTag inverted;
  inverted.SetvType(varBoolean);
  inverted.SetEnableInverse(true);
  // An inverted Boolean stores the negation of what is written.
  inverted.SetWriteValue(Value(1));
  EXPECT_FALSE(inverted.GetWriteValue().AsBoolean());
  TSimpleTag plain;
  plain.SetWriteValue(Value("abc"));
  EXPECT_EQ(VarToStr(plain.GetWriteValue()), "abc") << "without scaling the value is kept as given";
}

// SetvType resets the raw and old values to the new type's zero: false for Boolean, empty text for
// LocalText. It leaves the write value alone and calls OnDataTypeChange.
TEST(TagValues, SettingTheTypeResetsValueAndOldValueButNotWriteValue) {
  TTagFixture fixture;
  TSimpleTag tag;
  int typeChanges = 0;
  tag.SetOnDataTypeChange([&](TTag&) { ++typeChanges; });
  tag.SetValue(Value(7));
  tag.SetWriteValue(Value(9));
  tag.SetvType(varBoolean);
  EXPECT_EQ(tag.GetRawValue().VarType(), varBoolean);
  EXPECT_FALSE(tag.GetRawValue().AsBoolean());
  EXPECT_EQ(tag.GetOldValue().VarType(), varBoolean);
  EXPECT_FALSE(tag.GetOldValue().AsBoolean());
  EXPECT_EQ(tag.GetWriteValue().AsInteger(), 9);
  EXPECT_EQ(typeChanges, 1);
  tag.SetvType(varLocalText);
  EXPECT_EQ(VarToStr(tag.GetRawValue()), "");
  EXPECT_TRUE(tag.GetRawValue().IsText());
}

TEST(TagValues, StoredValuesAreCastToTheType) {
  TTagFixture fixture;
  TSimpleTag tag;
  tag.SetvType(varSmallint);
  tag.SetValue(Value(12.0));
  EXPECT_EQ(tag.GetRawValue().VarType(), varSmallint);
  // The failed cast throws EConvertError and leaves 12 stored; Null is stored as Null without a
  // cast.
  EXPECT_THROW(tag.SetValue(Value("not a number")), EConvertError);
  EXPECT_EQ(tag.GetRawValue().AsInteger(), 12) << "a failed cast leaves the value";
  tag.SetValue(Value::Null());
  EXPECT_TRUE(tag.GetRawValue().IsNull());

  TSimpleTag untyped;
  // A tag typed varEmpty takes the type of the first value given, here varDouble; later values
  // such as the integer 3 are cast to it. An update time of 0 in SetVQT is replaced by the clock's
  // current Unix time in milliseconds.
  untyped.SetvType(varEmpty);
  untyped.SetVQT(Value(2.5), QualityGood, 1000);
  EXPECT_EQ(untyped.GetvType(), varDouble) << "a tag without a type takes the value's";
  EXPECT_EQ(untyped.GetUpdateTime(), 1000);
  untyped.SetVQT(Value(3), 24, 0);
  EXPECT_EQ(untyped.GetRawValue().VarType(), varDouble);
  EXPECT_EQ(untyped.GetQuality(), 24);
  EXPECT_EQ(untyped.GetUpdateTime(), fixture.Clock->UnixTimeMs());
}

TEST(TagValues, InitialAndFailValues) {
  TTagFixture fixture;
  struct Case {
    bool ZeroValues;
    int FailAction;
    TTagAccessType Access;
    uint16_t Quality;
    bool InitialNull;
    bool FailNull;  // after a value of 5 and SetFailValue; "5" when kept
    bool FailKept;
  } cases[] = {
      {false, 0, atFull, 0, true, false, true},   {true, 0, atFull, 0, false, false, true},
      {false, 0, atWrite, 0, false, false, true}, {false, 1, atFull, 0, true, false, false},
      {false, 2, atFull, 0, true, true, false},   {false, 2, atWrite, 0, false, false, false},
      {false, 2, atFull, 64, true, false, true},  {false, 1, atFull, 192, true, false, true},
  };
  // At quality 0: ZeroValues, or write-only access, start the tag at 0 instead of Null. FailAction
  // 0 keeps the value, 1 sets 0, and 2 sets Null on a full-access tag but 0 on a write-only one.
  // At quality 64 or 192 the value is kept whatever the action.
  for (const auto& c : cases) {
    AppSettings().ZeroValues = c.ZeroValues;
    AppSettings().FailAction = c.FailAction;
    TSimpleTag tag;
    tag.SetAccessType(c.Access);
    tag.Start(nullptr, false);
    EXPECT_EQ(tag.GetRawValue().IsNull(), c.InitialNull) << c.ZeroValues << c.FailAction << int(c.Access);
    tag.SetValue(Value(5));
    tag.SetQuality(c.Quality);
    tag.SetFailValue();
    Value value = tag.GetRawValue();
    if (c.FailKept) {
      EXPECT_EQ(value.AsInteger(), 5) << c.FailAction << int(c.Access) << " q" << c.Quality;
    } else if (c.FailNull) {
      EXPECT_TRUE(value.IsNull()) << c.FailAction << int(c.Access);
    } else {
      EXPECT_EQ(value.AsInteger(), 0) << c.FailAction << int(c.Access);
    }
  }
}

// The default text "42" is cast to varWord and the tag starts with good quality. A system tag's
// Start sets raw, old and write values to the default 3, replacing the earlier write value 1. A
// default that does not fit the type leaves Null with uncertain quality.
TEST(TagValues, DefaultValueTagStartsGoodWithItsDefault) {
  TTagFixture fixture;
  TDefaultValueTag tag(Value("42"), true);
  tag.Start(nullptr, false);
  EXPECT_EQ(tag.GetRawValue().VarType(), varWord);
  EXPECT_EQ(tag.GetRawValue().AsInteger(), 42);
  EXPECT_EQ(tag.GetQuality(), QualityGood);

  TSystemTag status(Value(3), true);
  status.SetWriteValue(Value(1));
  status.Start(nullptr, false);
  EXPECT_EQ(status.GetRawValue().AsInteger(), 3);
  EXPECT_EQ(status.GetOldValue().AsInteger(), 3);
  EXPECT_EQ(status.GetWriteValue().AsInteger(), 3);

  TDefaultValueTag broken(Value("abc"), true);
  broken.Start(nullptr, false);
  EXPECT_TRUE(broken.GetRawValue().IsNull()) << "a default that does not fit the type falls back";
  EXPECT_EQ(broken.GetQuality(), QualityUncertain);
}

TEST(TagValues, StartResetsTheValueState) {
  TTagFixture fixture;
  TSimpleTag tag;
  tag.SetOPCUAHandle(5);
  tag.SetWriteValue(Value(1));
  tag.SetPollFlag(true);
  // Start with true clears the handle to ~0ULL, sets uncertain quality and old quality 0, and
  // empties the write value and poll flag. It sets the reference count to 0x40000000, while Start
  // with false sets it to 0.
  tag.Start(nullptr, true);
  EXPECT_EQ(tag.OPCUAHandle(), ~0ULL);
  EXPECT_EQ(tag.GetQuality(), QualityUncertain);
  EXPECT_EQ(tag.GetOldQuality(), 0);
  EXPECT_TRUE(tag.GetWriteValue().IsNull());
  EXPECT_EQ(tag.References(), 0x40000000);
  EXPECT_FALSE(tag.PollFlag());
  tag.Start(nullptr, false);
  EXPECT_EQ(tag.References(), 0);
  tag.ReleaseReference();
  EXPECT_EQ(tag.References(), 0) << "never below 0";

  // A history tag reports History() as true, and Start leaves its quality as set.
  THistoryTag history;
  EXPECT_TRUE(history.History());
  history.SetQuality(QualityGood);
  history.Start(nullptr, false);
  EXPECT_EQ(history.GetQuality(), QualityGood) << "a history tag keeps no live state to reset";
}

TEST(TagValues, AFailingChangeTestIsAnnouncedAndLoggedOnce) {
  TTagFixture fixture;
  TSimpleTag tag;
  tag.SetFullName("Dev.Tag");
  // With scaling on and no range set, the raw range is empty, so the change test fails.
  tag.SetEnableScale(true);  // an empty raw range: the interpolation divides by zero
  tag.Start(nullptr, false);
  tag.SetValue(Value(5));
  tag.SetQuality(QualityGood);
  // The failure is reported as a change once, with a Null value and uncertain quality. The same
  // failure on the next value is not reported again, and the log holds one line with the tag's
  // change-test error prefix.
  EXPECT_TRUE(tag.ValueChanged());
  EXPECT_TRUE(tag.GetRawValue().IsNull());
  EXPECT_EQ(tag.GetQuality(), QualityUncertain);
  tag.SetValue(Value(5));
  EXPECT_FALSE(tag.ValueChanged()) << "a persisting error is announced once";
  int lines = 0;
  for (const auto& line : fixture.Log->Lines())
    if (line.rfind("Ошибка при проверке на изменение значения тега \"Dev.Tag\": ", 0) == 0) ++lines;
  EXPECT_EQ(lines, 1);
}

TEST(TagValues, TypeNamesAndSupportedTypes) {
  struct Case {
    uint16_t Code;
    bool UnixTime;
    const char* Name;
    bool Supported;
  } cases[] = {
      {2, false, "Int16", true},     {3, false, "Int32", true},      {4, false, "Float", true},
      {5, false, "Double", true},    {6, false, "Currency", true},   {7, false, "DateTime", true},
      {7, true, "UnixTime", true},   {8, false, "String", true},     {11, false, "Bool", true},
      {16, false, "Int8", true},     {17, false, "UInt8", true},     {18, false, "UInt16", true},
      {19, false, "UInt32", true},   {20, false, "Int64", true},     {21, false, "UInt64", true},
      {272, false, "UnixTime", true}, {273, false, "LocalText", true}, {9, false, "Dispatch", false},
      {1, false, "Null", false},     {256, false, "String", false},
  };
  // Code 7 is named "DateTime", or "UnixTime" when the flag is set, and 272 is always "UnixTime".
  // Codes 9, 1 and 256 are unsupported; 256 is still named "String".
  for (const auto& c : cases) {
    EXPECT_EQ(TTag::TypeName(c.Code, c.UnixTime), c.Name) << c.Code;
    EXPECT_EQ(TTag::IsSupportedType(c.Code), c.Supported) << c.Code;
  }
}

// A new tag is named "Тег", typed varWord, with both periods at 1000 ms. OwnerFullPath joins the
// group chain from the root down ("A.B"), and FullPath puts the device's name in front. An owner
// built with false adds no prefix and lets the tag be exported unless its group is hidden.
TEST(TagValues, PathsAndPresentation) {
  TTagFixture fixture;
  TGroup parent;
  parent.SetName("A");
  TGroup child;
  child.SetName("B");
  child.SetParent(&parent);
  TFakeOwner device("Line1.Dev");
  TFakeOwner other("Channel", false);
  TSimpleTag tag;
  EXPECT_EQ(tag.Name(), "Тег");
  EXPECT_EQ(tag.GetvType(), varWord);
  EXPECT_EQ(tag.GetPeriod(0), 1000u);
  EXPECT_EQ(tag.GetPeriod(1), 1000u);
  EXPECT_FALSE(tag.EnableExport());
  tag.SetGroup(&child);
  tag.SetOwner(&device);
  EXPECT_EQ(tag.OwnerFullPath(), "A.B");
  EXPECT_EQ(tag.FullPath(), "Line1.Dev.A.B");
  tag.SetOwner(&other);
  EXPECT_EQ(tag.FullPath(), "A.B");
  EXPECT_TRUE(tag.EnableExport());
  child.SetVisible(false);
  EXPECT_FALSE(tag.EnableExport());
  const std::pair<TTagAccessType, const char*> access[] = {
      {atFull, "Чтение/Запись"}, {atRead, "Чтение"}, {atWrite, "Запись"}};
  for (auto [type, text] : access) {
    tag.SetAccessType(type);
    EXPECT_EQ(tag.AccessTypeString(), text);
    EXPECT_EQ(tag.GetPropertyText("AccessTypeString"), text);
  }
  // A write-only tag subscribes over MQTT but does not publish, and an unknown property name gives
  // empty text.
  tag.SetAccessType(atWrite);
  EXPECT_TRUE(tag.OnlyForWrite());
  EXPECT_FALSE(tag.GetMQTTEnablePublish());
  EXPECT_TRUE(tag.GetMQTTEnableSubscribe());
  EXPECT_EQ(tag.GetPropertyText("Name"), "Тег");
  EXPECT_EQ(tag.GetPropertyText("Unknown"), "");

  // Single values print with 8 significant digits and doubles with 15, while Null prints as
  // "(Null)".
  TSimpleTag text;
  text.SetvType(varSingle);
  text.SetValue(Value(1.0 / 3));
  EXPECT_EQ(text.ValueAsString(), "0.33333334");
  text.SetValue(Value::Null());
  EXPECT_EQ(text.ValueAsString(), "(Null)");
  text.SetvType(varDouble);
  text.SetValue(Value(1.0 / 3));
  EXPECT_EQ(text.ValueAsString(), "0.333333333333333");
}

}  // namespace
}  // namespace zorvu
