// The SPbus models of kinds 8 to 18: row counts per section and channel kind, the rules every
// catalogue keeps, each model's telling lookups, and the factory making every kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drivers/DriverKinds.h"
#include "drivers/logika/SpBusDevice.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTypes.h"
#include "model/DevicesList.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

// The SPbus kinds register with every driver kind; the start hooks that come with them stay
// out of the other tests of this process.
void RegisterKinds() {
  // DevicesListHooks() yields an assignable reference, so a copy is taken before
  // RegisterDriverKinds runs. Assigning the copy back afterwards drops whatever hooks the
  // registration put there, each time any test calls this helper.
  const TDevicesListHooks hooks = DevicesListHooks();
  RegisterDriverKinds();
  DevicesListHooks() = hooks;
}

// EXPECT_NE is used rather than ASSERT_NE because a fatal gtest assertion can only be used in a
// function returning void, and this helper returns a reference; every lookup test reaches its
// catalogue through it.
const TSpBusCatalogue& Catalogue(TDeviceType AType) {
  const TSpBusModel* model = FindSpBusModel(AType);
  EXPECT_NE(model, nullptr) << AType;
  return TSpBusCatalogue::Of(*model);
}

// Whole + indexed rows of each section, in the catalogue's order.
struct TSections {
  TDeviceType Type;
  size_t Total;
  // One entry per section in catalogue order: the channel kind, then the count of whole rows
  // (ParamIndex -1) and of indexed rows. Total is their sum, e.g. SPG761 mod. 1,2: 44+783 + 6+31 +
  // 12+12 + 49+115 = 1052.
  std::vector<std::pair<TSpChannelType, std::pair<size_t, size_t>>> Sections;
};

// A function-local static, built on the first call and shared by every later one.
const std::vector<TSections>& ModelSections() {
  static const std::vector<TSections> sections = {
      {dtSPG761_1, 1052, {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {12, 12}}, {spPipe, {49, 115}}}},
      {dtSPG762, 1098, {{spSystem, {40, 832}}, {spConsumer, {9, 8}}, {spPipe, {52, 157}}}},
      {dtSPG762_1, 1046, {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {10, 12}}, {spPipe, {47, 113}}}},
      {dtSPG763, 1070, {{spSystem, {39, 827}}, {spConsumer, {8, 0}}, {spPipe, {55, 141}}}},
      {dtSPG763_1, 1063, {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {12, 12}}, {spPipe, {49, 126}}}},
      {dtSPT961, 1044, {{spSystem, {41, 832}}, {spMain, {11, 12}}, {spPipe, {42, 106}}}},
      {dtSPT961M, 1209,
       {{spSystem, {54, 942}}, {spAdd, {3, 24}}, {spMain, {11, 12}}, {spReg, {10, 25}}, {spPipe, {40, 88}}}},
      {dtSPT961_1M, 1239, {{spSystem, {52, 981}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {45, 101}}}},
      {dtSPT962, 1202, {{spSystem, {50, 949}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {44, 99}}}},
  };
  return sections;
}

TEST(SpBusModelsTest, RowCountsPerSectionInOrder) {
  for (const TSections& m : ModelSections()) {
    // ASSERT_NE ends this test at the first kind with no model, so a null model is never
    // dereferenced below.
    const TSpBusModel* model = FindSpBusModel(m.Type);
    ASSERT_NE(model, nullptr) << m.Type;
    EXPECT_EQ(model->Rows.size(), m.Total) << model->Keyword;
    // Rows of one section stand together: count runs of one channel kind.
    std::vector<std::pair<TSpChannelType, std::pair<size_t, size_t>>> runs;
    for (const TSpBusParam& row : model->Rows) {
      // A new run starts whenever the kind differs from the previous row's. A kind that came back
      // after another section would add a second entry and fail the comparison, so contiguity is
      // checked as well as per-kind totals.
      if (runs.empty() || runs.back().first != row.ChannelType) runs.push_back({row.ChannelType, {0, 0}});
      // The conditional picks one counter as an lvalue and increments it: whole rows (ParamIndex
      // -1) go to the first count, every other index to the second.
      ++(row.ParamIndex == -1 ? runs.back().second.first : runs.back().second.second);
    }
    // Vector equality compares the number of runs, their order and both counts of each run.
    EXPECT_EQ(runs, m.Sections) << model->Keyword;
  }
}

struct TChannels {
  TDeviceType Type;
  const char* Keyword;
  const char* Caption;
  std::vector<std::pair<std::string, int>> Kinds;  // caption and count, in the model's order
  // The channel kind expected at each position of GetChannelsList, matched index by index with
  // Kinds.
  std::vector<TSpChannelType> Order;
};

TEST(SpBusModelsTest, CaptionsChannelKindsAndCounts) {
  // Captions are compared as std::string against the list's first members, so spelling and number
  // both count: SPT961M, SPT961 mod. 1M/2M and SPT962 use the plural add caption, the SPG models
  // the singular.
  const std::string sys = "Системный канал", add = "Дополнительный канал", adds = "Дополнительные каналы",
                    main = "Магистраль", pipe = "Трубопровод", cons = "Потребитель", reg = "Регулятор";
  // Every model lists the system channel first with a count of 0; the other kinds give the number
  // of channels of that kind.
  const TChannels cases[] = {
      {dtSPG761_1, "spg761_1", "СПГ 761 мод. 1,2", {{sys, 0}, {add, 16}, {cons, 6}, {pipe, 12}}, {spSystem, spAdd, spConsumer, spPipe}},
      {dtSPG762, "spg762", "СПГ 762", {{sys, 0}, {cons, 2}, {pipe, 3}}, {spSystem, spConsumer, spPipe}},
      {dtSPG762_1, "spg762_1", "СПГ 762 мод. 1,2", {{sys, 0}, {add, 16}, {cons, 6}, {pipe, 12}}, {spSystem, spAdd, spConsumer, spPipe}},
      {dtSPG763, "spg763", "СПГ 763", {{sys, 0}, {cons, 2}, {pipe, 3}}, {spSystem, spConsumer, spPipe}},
      {dtSPG763_1, "spg763_1", "СПГ 763 мод. 1,2", {{sys, 0}, {add, 16}, {cons, 6}, {pipe, 12}}, {spSystem, spAdd, spConsumer, spPipe}},
      {dtSPT961, "spt961", "СПТ 961", {{sys, 0}, {main, 2}, {pipe, 5}}, {spSystem, spMain, spPipe}},
      {dtSPT961M, "spt961m", "СПТ 961М", {{sys, 0}, {adds, 13}, {main, 3}, {reg, 4}, {pipe, 6}}, {spSystem, spAdd, spMain, spReg, spPipe}},
      {dtSPT961_1M, "spt961_1m", "СПТ961, мод 1М/2М", {{sys, 0}, {adds, 16}, {main, 6}, {pipe, 12}}, {spSystem, spAdd, spMain, spPipe}},
      {dtSPT962, "spt962", "СПТ962", {{sys, 0}, {adds, 16}, {main, 6}, {pipe, 12}}, {spSystem, spAdd, spMain, spPipe}},
  };
  for (const TChannels& c : cases) {
    const TSpBusCatalogue& cat = Catalogue(c.Type);
    EXPECT_STREQ(cat.Model().Keyword, c.Keyword);
    EXPECT_STREQ(cat.Model().Caption, c.Caption);
    // Each entry pairs a caption with its channel kind, in the order the model offers them.
    const auto list = cat.GetChannelsList();
    // Guards the indexed loop below against reading past Kinds or Order.
    ASSERT_EQ(list.size(), c.Kinds.size()) << c.Keyword;
    std::set<TSpChannelType> offered;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].first, c.Kinds[i].first) << c.Keyword << " " << i;
      EXPECT_EQ(list[i].second, c.Order[i]) << c.Keyword << " " << i;
      EXPECT_EQ(cat.GetChannelsCount(list[i].second), c.Kinds[i].second) << c.Keyword << " " << i;
      offered.insert(list[i].second);
    }
    // Kinds a model does not offer must still answer with a zero count and an empty parameter
    // list, e.g. SPG762 for spAdd, spMain and spReg.
    for (TSpChannelType kind : {spSystem, spAdd, spMain, spPipe, spConsumer, spReg})
      if (!offered.count(kind)) {
        EXPECT_EQ(cat.GetChannelsCount(kind), 0) << c.Keyword << " " << int(kind);
        EXPECT_TRUE(cat.GetParamsList(kind).empty()) << c.Keyword << " " << int(kind);
      }
  }
}

// A label is its number in three digits, then "н" or "нн" and the two-digit index for an element.
bool LabelFollowsRow(const TSpBusParam& ARow) {
  // %03d of an int32_t takes at most eleven characters plus the terminator, so sixteen bytes hold
  // any value.
  char number[16];
  // Zero-padded to at least three digits: Param 13 gives "013", 311 gives "311".
  std::snprintf(number, sizeof number, "%03d", ARow.Param);
  const std::string label = ARow.Name;
  // rfind with position 0 only tries a match at the start, so this is a prefix test.
  if (label.rfind(number, 0) != 0) return false;
  // A whole row's label is the bare number or the number followed by a bracketed caption, as in
  // "311" or "011(Nквит)".
  if (ARow.ParamIndex == -1) return label.size() == 3 || label[3] == '(';
  char index[8];
  // The index padded to two digits: 5 gives "05", 99 gives "99".
  std::snprintf(index, sizeof index, "%02d", ARow.ParamIndex);
  const std::string rest = label.substr(3);
  // Both spellings pass, e.g. "013н99" and "051нн99"; the Cyrillic letter is matched byte for byte
  // as stored in the literal.
  return rest.rfind(std::string("н") + index, 0) == 0 || rest.rfind(std::string("нн") + index, 0) == 0;
}

TEST(SpBusModelsTest, EveryCatalogueKeepsItsRules) {
  // The whole of SpBusModels() is walked, so any model it returns is held to these rules, whether
  // or not the tables above list it.
  for (const TSpBusModel* model : SpBusModels()) {
    std::set<int32_t> whole;
    std::set<std::pair<int32_t, int32_t>> elements;
    for (const TSpBusParam& row : model->Rows) {
      // set::insert reports false in .second when the key is already present, so a repeated whole
      // parameter or a repeated (Param, ParamIndex) pair fails. Whole rows and elements sit in
      // separate sets, so one Param may appear both ways.
      const bool first = row.ParamIndex == -1 ? whole.insert(row.Param).second
                                              : elements.insert({row.Param, row.ParamIndex}).second;
      EXPECT_TRUE(first) << model->Keyword << " " << row.Name;
      // Every row's vType must be 3, 5 or 8; any other value fails here.
      EXPECT_TRUE(row.vType == 3 || row.vType == 5 || row.vType == 8) << model->Keyword << " " << row.Name;
      EXPECT_STRNE(row.Description, "") << model->Keyword << " " << row.Name;
      // The known exceptions: the serial number row, and the SPG762 gas composition and
      // physical properties, whose label digits do not follow the indexes.
      const bool exception = std::string(row.Name) == "0-2 serial" ||
                             (model->Type == dtSPG762 && (row.Param == 125 || row.Param == 149) && row.ParamIndex >= 0);
      // Rows outside the exceptions must pass LabelFollowsRow, which ties the label text to Param
      // and ParamIndex.
      EXPECT_TRUE(exception || LabelFollowsRow(row)) << model->Keyword << " " << row.Name;
    }
  }
}

struct TFind {
  TDeviceType Type;
  // Index -1 sends the lookup to FindParam, any other value to FindSubParam.
  int32_t Param, Index;
  const char* Name;  // nullptr: no row
};

TEST(SpBusModelsTest, LookupsFindTheRowsOfEachModel) {
  // Present and absent rows are mixed. SPG763 has 013н99 but no element 100, and SPG762 parameter
  // 125 element 0 is the row labelled with digits 05, one of the exceptions the rules test allows.
  const TFind cases[] = {
      // SPG761 mod. 1/2
      {dtSPG761_1, 13, 99, "013н99"}, {dtSPG761_1, 126, 0, "126н00(НзД1)"}, {dtSPG761_1, 115, 2, "115н02(Огр2)"},
      {dtSPG761_1, 45, 99, nullptr}, {dtSPG761_1, 94, 99, nullptr}, {dtSPG761_1, 311, -1, "311"},
      {dtSPG761_1, 2, -1, nullptr}, {dtSPG761_1, 16, -1, nullptr}, {dtSPG761_1, 304, -1, nullptr},
      {dtSPG761_1, 99, 2, "099н02(ИМ)"},
      // SPG762
      {dtSPG762, 28, 0, "028н00(КСМ)"}, {dtSPG762, 28, 1, "028н01(СМ1Н)"}, {dtSPG762, 303, 2, "303н02(У1Q/У1G)"},
      {dtSPG762, 109, 2, nullptr}, {dtSPG762, 34, 2, nullptr}, {dtSPG762, 110, 2, nullptr},
      {dtSPG762, 106, -1, nullptr}, {dtSPG762, 123, -1, nullptr}, {dtSPG762, 166, -1, nullptr},
      {dtSPG762, 32, -1, nullptr}, {dtSPG762, 11, -1, "011"}, {dtSPG762, 125, 0, "125н05(rN2)"},
      {dtSPG762, 149, 9, "149н07(Re)"},
      // SPG762 mod. 1/2
      {dtSPG762_1, 106, -1, nullptr}, {dtSPG762_1, 166, -1, nullptr}, {dtSPG762_1, 302, -1, nullptr},
      {dtSPG762_1, 305, -1, nullptr}, {dtSPG762_1, 149, 13, "149н13(Ksh)"}, {dtSPG762_1, 149, 6, "149н06(б/з)"},
      {dtSPG762_1, 125, 8, nullptr}, {dtSPG762_1, 11, -1, "011(Nквит)"}, {dtSPG762_1, 181, -1, "181(Тд2/Рд2/dРд2)"},
      // SPG763
      {dtSPG763, 13, 99, "013н99"}, {dtSPG763, 13, 100, nullptr}, {dtSPG763, 11, -1, "011(Nквит)"},
      {dtSPG763, 11, 0, nullptr}, {dtSPG763, 109, 2, nullptr}, {dtSPG763, 110, 2, nullptr}, {dtSPG763, 113, 2, nullptr},
      {dtSPG763, 110, -1, "110"}, {dtSPG763, 112, 7, "112н07(dР3ОТС)"}, {dtSPG763, 125, 18, "125н18(rH2O)"},
      // SPG763 mod. 1/2
      {dtSPG763_1, 126, 0, "126н00(НзД1)"}, {dtSPG763_1, 126, 1, "126н01(НзД2)"}, {dtSPG763_1, 126, 2, nullptr},
      {dtSPG763_1, 149, 10, "149н10(Ps)"}, {dtSPG763_1, 115, 2, "115н02(Огр2)"}, {dtSPG763_1, 115, 3, "115н03(Огр3)"},
      {dtSPG763_1, 140, 2, "140н02(У10)"}, {dtSPG763_1, 140, 3, nullptr}, {dtSPG763_1, 108, 27, "108н27"},
      {dtSPG763_1, 108, 28, nullptr}, {dtSPG763_1, 7, -1, "007(SGSM)"}, {dtSPG763_1, 11, 0, "011н00(Nквит)"},
      // SPT961
      {dtSPT961, 40, -1, "040(TхвК)"}, {dtSPT961, 41, -1, "041(PбK)"}, {dtSPT961, 13, 72, "013н72"},
      {dtSPT961, 13, 73, nullptr}, {dtSPT961, 44, 34, "044н34(Nk34)"}, {dtSPT961, 44, 35, nullptr},
      {dtSPT961, 51, 99, "051нн99"}, {dtSPT961, 54, 1, nullptr}, {dtSPT961, 36, 2, nullptr}, {dtSPT961, 110, 2, nullptr},
      {dtSPT961, 130, 2, "130н02(У1dР/У1Qo/У1гg)"},
      // SPT961M
      {dtSPT961M, 523, -1, "523(Tви)"}, {dtSPT961M, 524, -1, "524(tвф)"}, {dtSPT961M, 514, -1, nullptr},
      {dtSPT961M, 56, -1, nullptr}, {dtSPT961M, 122, -1, nullptr}, {dtSPT961M, 125, -1, nullptr},
      {dtSPT961M, 41, 1, "041н01(У1г)"}, {dtSPT961M, 41, 2, "041н02(У1)"}, {dtSPT961M, 54, 4, "054н04(Зщ1)"},
      {dtSPT961M, 515, 11, "515н11(Ки)"}, {dtSPT961M, 54, 3, nullptr}, {dtSPT961M, 515, 3, nullptr},
      {dtSPT961M, 32, 9, nullptr}, {dtSPT961M, 45, 99, nullptr},
      // SPT961 mod. 1M/2M
      {dtSPT961_1M, 99, 1, "099н01(ЗН)"}, {dtSPT961_1M, 99, 2, "099н02(ИМ)"}, {dtSPT961_1M, 54, 3, "054н03(ВхК)"},
      {dtSPT961_1M, 45, 99, nullptr}, {dtSPT961_1M, 38, 9, nullptr}, {dtSPT961_1M, 161, -1, "161(Ws)"},
      {dtSPT961_1M, 126, -1, "126"}, {dtSPT961_1M, 1, -1, nullptr}, {dtSPT961_1M, 16, -1, nullptr},
      {dtSPT961_1M, 68, -1, nullptr}, {dtSPT961_1M, 50, -1, "050(Ср1)"}, {dtSPT961_1M, 51, -1, "051(Ср2)"},
      // SPT962
      {dtSPT962, 1, -1, "001(ЗащБД)"}, {dtSPT962, 51, -1, "051(СпР)"}, {dtSPT962, 5, -1, nullptr},
      {dtSPT962, 6, -1, nullptr}, {dtSPT962, 7, -1, nullptr}, {dtSPT962, 126, -1, nullptr},
      {dtSPT962, 99, 2, "099н02(ИМ)"}, {dtSPT962, 50, -1, "050(Ср1)"}, {dtSPT962, 350, -1, "350(G)"},
  };
  for (const TFind& c : cases) {
    const TSpBusCatalogue& cat = Catalogue(c.Type);
    const TSpBusParam* row = c.Index == -1 ? cat.FindParam(c.Param) : cat.FindSubParam(c.Param, c.Index);
    // An expected null means the row must be missing; the name check is skipped since there is
    // nothing to read.
    if (!c.Name) {
      EXPECT_EQ(row, nullptr) << c.Type << " " << c.Param << " " << c.Index;
      continue;
    }
    // ASSERT_NE leaves the test before row->Name could be read through a null pointer.
    ASSERT_NE(row, nullptr) << c.Type << " " << c.Param << " " << c.Index;
    EXPECT_STREQ(row->Name, c.Name) << c.Type;
  }
}

struct TListSize {
  TDeviceType Type;
  int32_t Param;
  size_t Count;
  // The ParamIndex of the list's first and last entries; neither is checked when Count is 0.
  int32_t FirstIndex, LastIndex;
};

TEST(SpBusModelsTest, ElementListsHaveTheirLengthAndGaps) {
  // A span wider than the count shows gaps: SPG762 parameter 109 has 12 elements over indexes 0 to
  // 12, one missing, and SPT961 parameter 54 has 4 over 0 to 6.
  const TListSize cases[] = {
      {dtSPG761_1, 13, 100, 0, 99}, {dtSPG761_1, 45, 99, 0, 98}, {dtSPG761_1, 94, 99, 0, 98},
      {dtSPG761_1, 108, 28, 0, 27}, {dtSPG761_1, 126, 2, 0, 1}, {dtSPG761_1, 300, 0, 0, 0},
      {dtSPG762, 45, 100, 0, 99}, {dtSPG762, 51, 100, 0, 99}, {dtSPG762, 44, 11, 0, 10}, {dtSPG762, 28, 9, 0, 8},
      {dtSPG762, 303, 4, 0, 3}, {dtSPG762, 109, 12, 0, 12},
      {dtSPG762_1, 125, 8, 0, 7}, {dtSPG762_1, 149, 14, 0, 13}, {dtSPG762_1, 106, 0, 0, 0},
      {dtSPG763, 13, 100, 0, 99}, {dtSPG763, 125, 19, 0, 18}, {dtSPG763, 109, 12, 0, 12},
      {dtSPG763_1, 149, 14, 0, 13}, {dtSPG763_1, 125, 19, 0, 18},
      {dtSPT961, 13, 73, 0, 72}, {dtSPT961, 44, 35, 0, 34}, {dtSPT961, 51, 100, 0, 99}, {dtSPT961, 54, 4, 0, 6},
      {dtSPT961M, 13, 100, 0, 99}, {dtSPT961M, 51, 99, 0, 98}, {dtSPT961M, 94, 99, 0, 98}, {dtSPT961M, 54, 6, 0, 6},
      {dtSPT961M, 515, 11, 0, 11}, {dtSPT961M, 103, 4, 0, 3}, {dtSPT961M, 149, 8, 0, 7}, {dtSPT961M, 32, 9, 0, 8},
      {dtSPT961_1M, 5, 16, 0, 15}, {dtSPT961_1M, 38, 9, 0, 8}, {dtSPT961_1M, 13, 100, 0, 99},
      {dtSPT961_1M, 50, 99, 0, 98}, {dtSPT961_1M, 99, 3, 0, 2}, {dtSPT961_1M, 126, 2, 0, 1}, {dtSPT961_1M, 149, 8, 0, 7},
      {dtSPT962, 51, 99, 0, 98}, {dtSPT962, 99, 3, 0, 2}, {dtSPT962, 149, 8, 0, 7}, {dtSPT962, 5, 0, 0, 0},
      {dtSPT962, 7, 0, 0, 0}, {dtSPT962, 126, 0, 0, 0},
  };
  for (const TListSize& c : cases) {
    // Each entry pairs a display text with its row pointer; the text starts with the row's label
    // and " - ", as the checks after the loop show.
    const TSpBusRowsList list = Catalogue(c.Type).GetSubParamsList(c.Param);
    ASSERT_EQ(list.size(), c.Count) << c.Type << " " << c.Param;
    // front() and back() on an empty vector are undefined, so empty lists stop after the size
    // check.
    if (list.empty()) continue;
    EXPECT_EQ(list.front().second->ParamIndex, c.FirstIndex) << c.Type << " " << c.Param;
    EXPECT_EQ(list.back().second->ParamIndex, c.LastIndex) << c.Type << " " << c.Param;
  }
  // The gap of index 2: the third element of 109 is index 3.
  EXPECT_EQ(Catalogue(dtSPG762).GetSubParamsList(109)[2].second->ParamIndex, 3);
  // The eighth entry is element 7, so list 51 of SPG762 has no gap before it.
  EXPECT_EQ(Catalogue(dtSPG762).GetSubParamsList(51)[7].first, "051нн07 - Список Сд1, элемент 7");
  EXPECT_EQ(Catalogue(dtSPT962).GetSubParamsList(51)[3].first, "051нн03 - Список рассылки, элемент 3");
}

struct TAccess {
  TDeviceType Type;
  int32_t Param, Index;
  bool ReadOnly;
  uint16_t vType;
  TSpChannelType Kind;
};

TEST(SpBusModelsTest, AccessValueKindAndChannelKindOfTellingRows) {
  // ReadOnly, vType and channel kind belong to each row, not to a parameter. SPG761 mod. 1,2
  // parameter 94 is vType 5 whole but 8 as element 0, and SPT961M parameter 54 is read-only whole
  // while its element 0 can be written.
  const TAccess cases[] = {
      {dtSPG761_1, 60, -1, true, 8, spSystem},   {dtSPG761_1, 54, -1, false, 3, spSystem},
      {dtSPG761_1, 54, 0, true, 8, spSystem},    {dtSPG761_1, 311, 2, false, 8, spConsumer},
      {dtSPG761_1, 94, -1, true, 5, spSystem},   {dtSPG761_1, 94, 0, true, 8, spSystem},
      {dtSPG762, 54, -1, true, 8, spSystem},     {dtSPG762, 11, -1, false, 8, spSystem},
      {dtSPG762, 303, 3, false, 8, spConsumer},  {dtSPG762, 168, -1, true, 5, spPipe},
      {dtSPG762_1, 11, -1, false, 3, spSystem},  {dtSPG762_1, 149, 13, false, 5, spPipe},
      {dtSPG763, 110, -1, false, 5, spPipe},     {dtSPG763, 110, 0, false, 8, spPipe},
      {dtSPG763, 166, -1, true, 5, spPipe},      {dtSPG763, 11, -1, false, 3, spSystem},
      {dtSPG763_1, 126, -1, false, 3, spPipe},   {dtSPG763_1, 126, 1, false, 3, spPipe},
      {dtSPG763_1, 11, 0, false, 3, spSystem},   {dtSPG763_1, 106, 0, false, 8, spPipe},
      {dtSPT961, 54, -1, true, 8, spSystem},     {dtSPT961, 54, 4, false, 8, spSystem},
      {dtSPT961, 35, -1, false, 3, spSystem},    {dtSPT961, 101, -1, false, 3, spPipe},
      {dtSPT961, 310, 2, false, 5, spMain},      {dtSPT961, 44, 6, false, 3, spSystem},
      {dtSPT961M, 54, -1, true, 8, spSystem},    {dtSPT961M, 54, 0, false, 8, spSystem},
      {dtSPT961M, 521, -1, false, 5, spReg},     {dtSPT961M, 520, 1, false, 3, spReg},
      {dtSPT961M, 157, -1, true, 5, spPipe},     {dtSPT961M, 312, 2, false, 5, spMain},
      {dtSPT961M, 18, 0, false, 3, spSystem},    {dtSPT961M, 149, -1, false, 8, spPipe},
      {dtSPT961_1M, 54, -1, true, 8, spSystem},  {dtSPT961_1M, 54, 3, false, 3, spSystem},
      {dtSPT961_1M, 99, 2, true, 8, spSystem},   {dtSPT961_1M, 149, -1, false, 5, spPipe},
      {dtSPT962, 1, -1, false, 8, spSystem},     {dtSPT962, 361, -1, true, 5, spMain},
  };
  for (const TAccess& c : cases) {
    const TSpBusCatalogue& cat = Catalogue(c.Type);
    const TSpBusParam* row = c.Index == -1 ? cat.FindParam(c.Param) : cat.FindSubParam(c.Param, c.Index);
    ASSERT_NE(row, nullptr) << c.Type << " " << c.Param << " " << c.Index;
    EXPECT_EQ(row->ReadOnly, c.ReadOnly) << row->Name;
    EXPECT_EQ(row->vType, c.vType) << row->Name;
    EXPECT_EQ(row->ChannelType, c.Kind) << row->Name;
  }
  // Descriptions byte for byte where the models differ from their bases.
  EXPECT_STREQ(Catalogue(dtSPG762_1).FindSubParam(11, 1)->Description, "1-я строка заголовка");
  EXPECT_STREQ(Catalogue(dtSPG761_1).FindSubParam(11, 1)->Description, "1-я строка заголовка печатаемой квитанции");
  EXPECT_STREQ(Catalogue(dtSPG763).FindParam(22)->Description, "Корректор суточного хода часов прибора");
  EXPECT_STREQ(Catalogue(dtSPT961M).FindSubParam(311, 1)->Description, "Значение ширины зоны гистерезиса для уставки");
  // The trailing space is part of the expected bytes for SPT961 mod. 1M/2M; the SPT961M text has
  // none.
  EXPECT_STREQ(Catalogue(dtSPT961_1M).FindSubParam(311, 1)->Description,
               "Значение ширины зоны гистерезиса для уставки ");
  EXPECT_STREQ(Catalogue(dtSPT961M).FindParam(312)->Description,
               "Описание 2-ой уставки по измеряемым параметрам по магистрали");
  EXPECT_STREQ(Catalogue(dtSPT961_1M).FindSubParam(50, 4)->Description, "Список параметров Ср1, элемент 4");
}

// Every SPbus kind from its number and its keyword, with its caption; a clone shares the table.
TEST(SpBusModelsTest, TheFactoryMakesEveryKind) {
  // Registers the driver kinds without keeping their start hooks, so the factory can create SPbus
  // devices.
  RegisterKinds();
  // Walks every enum value from dtSPT961_1 to dtSPT962 inclusive, so each value in that range
  // needs a keyword, a factory entry and a model. dtSPT961_1 is among them, though the tables
  // above do not list it.
  for (int type = dtSPT961_1; type <= dtSPT962; ++type) {
    const TDeviceType kind = static_cast<TDeviceType>(type);
    TDeviceType byKeyword = dtNone;
    // The keyword of each kind must parse back to that same kind.
    ASSERT_TRUE(DeviceTypeFromKeyword(DeviceTypeKeyword(kind), byKeyword)) << type;
    EXPECT_EQ(byKeyword, kind);
    std::unique_ptr<TDevice> device = CreateDeviceOfType(byKeyword);
    ASSERT_NE(device, nullptr) << type;
    // dynamic_cast returns null unless the created object really is a TSpBusDevice.
    auto* spbus = dynamic_cast<TSpBusDevice*>(device.get());
    ASSERT_NE(spbus, nullptr) << type;
    EXPECT_EQ(device->DeviceType(), kind);
    EXPECT_EQ(device->DeviceTypeString(), FindSpBusModel(kind)->Caption);
    std::unique_ptr<TDevice> clone = device->CloneSelf();
    auto* copy = dynamic_cast<TSpBusDevice*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(clone->DeviceTypeString(), device->DeviceTypeString());
    // Comparing addresses rather than contents shows the clone refers to the same catalogue object
    // instead of holding its own copy.
    EXPECT_EQ(&copy->Catalogue(), &spbus->Catalogue()) << "one table per kind";
    EXPECT_EQ(copy->GetChannelsList(), spbus->GetChannelsList());
    // A device made independently points at that same object, so each kind has one catalogue for
    // all its devices.
    std::unique_ptr<TDevice> other = CreateDeviceOfType(kind);
    EXPECT_EQ(&dynamic_cast<TSpBusDevice&>(*other).Catalogue(), &spbus->Catalogue());
  }
}

// A device of each kind with a tag of each of its channel kinds loads and saves unchanged.
TEST(SpBusModelsTest, EveryKindLoadsAndSavesUnchanged) {
  RegisterKinds();
  testkit::TFakeConfiguration config;
  for (int type = dtSPT961_1; type <= dtSPT962; ++type) {
    const TDeviceType kind = static_cast<TDeviceType>(type);
    const TSpBusCatalogue& cat = Catalogue(kind);
    std::string tags;
    int n = 0;
    // One tag per channel kind the model offers, named T0, T1 and so on, so n ends as the number
    // of kinds.
    for (const auto& [caption, channelKind] : cat.GetChannelsList()) {
      // The first row of each kind's parameter list supplies the tag's param number, and its vType
      // becomes the tag type.
      const TSpBusParam* row = cat.GetParamsList(channelKind).front().second;
      tags += "<tag name=\"T" + std::to_string(n++) + "\" type=\"" + std::to_string(row->vType) +
              "\" group=\"G\" channel=\"" + std::to_string(cat.GetChannelsCount(channelKind) ? 1 : 0) +
              "\" param=\"" + std::to_string(row->Param) + "\" pindex=\"-1\"/>";
    }
    pugi::xml_document doc;
    // The device element carries the model's keyword as its type, one group G, and the tags that
    // refer to that group.
    doc.load_string(("<device type=\"" + std::string(DeviceTypeKeyword(kind)) +
                     "\" name=\"D\" id=\"3\" selfid=\"0\"><groups><group name=\"G\"/></groups><tags>" + tags +
                     "</tags></device>").c_str());
    std::unique_ptr<TDevice> first = CreateDeviceOfType(kind);
    first->LoadSettings(doc.document_element());
    // Every generated tag must survive loading; none may be dropped.
    EXPECT_EQ(first->Tags().Count(), n) << type;
    TXmlConfig saved;
    first->SaveSettings(*saved.GetRoot());
    EXPECT_STREQ(saved.Document().document_element().attribute("type").value(), DeviceTypeKeyword(kind));
    std::unique_ptr<TDevice> second = CreateDeviceOfType(kind);
    // The second load reads the first save, not the hand-built XML. The final comparison therefore
    // shows that saving is stable after one round trip and that loading keeps all that saving
    // writes.
    second->LoadSettings(saved.Document().document_element());
    TXmlConfig again;
    second->SaveSettings(*again.GetRoot());
    EXPECT_EQ(again.GetText(), saved.GetText()) << type;
  }
}

}  // namespace
}  // namespace zorvu
