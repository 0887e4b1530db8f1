// The SET/PSCh/SEB catalogue per kind: rows of each built family against the counts of each
// kind, the kind-specific blocks and rows, and the shared per-kind build.
#include <gtest/gtest.h>

#include "drivers/meters/set/SetCatalogue.h"
#include "drivers/meters/set/SetModels.h"

namespace zorvu {
namespace {

// FindParam yields nullptr for a full name the kind lacks, and the lookup returns nullptr in that
// case rather than indexing Blocks(). The tests can then tell an absent row apart from a row whose
// block has the wrong request.
const TMercuryBlockRequest* BlockOf(const TMercuryCatalogue& ACat, const std::string& AFullName) {
  const TMercuryParam* row = ACat.FindParam(AFullName);
  return row ? &ACat.Blocks()[row->BlockId] : nullptr;
}

// Rows of the meter-parameter group by the family of their block: the status words (8, 10, *)
// apart from the rest.
struct TParamSplit {
  // The three counters partition the group, so Meter + Diagnosis + State equals the size of the
  // meter-parameter list of the kind.
  size_t Meter = 0, Diagnosis = 0, State = 0;
};
TParamSplit SplitParams(const TMercuryCatalogue& ACat) {
  TParamSplit split;
  for (const auto& [name, row] : ACat.GetParamsList(SET_GROUP_PARAMS)) {
    const TMercuryBlockRequest& b = ACat.Blocks()[row->BlockId];
    // Only command 8 with parameter 10 counts as status. Within it, sub-parameters 2 and 3 are the
    // state words, and every other sub-parameter is counted as diagnosis. In the block table below
    // that means 0xFFFF or 4. For example, a row on (8, 10, 4) counts as Diagnosis, and one on (8,
    // 21, 2) counts as Meter.
    if (b.Cmd != 8 || b.Param != 10) ++split.Meter;
    else if (b.SubParam == 2 || b.SubParam == 3) ++split.State;
    else ++split.Diagnosis;
  }
  return split;
}

// Compares per-kind row counts of the main families with fixed numbers. It then checks that every
// row of every kind resolves back to itself by name.
TEST(SetCatalogue, RowsPerKindAndFamily) {
  struct TCase {
    TDeviceType Kind;
    // Params is only the Meter share from SplitParams, so status-word rows never change it. The
    // other fields are whole-group counts from GroupCount.
    size_t Params, Current, Fixed, PeriodGroup, CurrentTariff, Events;
  };
  // One case per kind, with fields in TCase order. dtSet4TM01 expects 0 current and 0 fixed rows,
  // because it has neither value group.
  const TCase cases[] = {
      {dtPSCh405, 31, 44, 45, 20, 4, 350},   {dtPSCh405M, 31, 44, 45, 26, 4, 490},
      {dtPSCh405D, 31, 44, 45, 25, 4, 540},  {dtPSCh405MD, 31, 44, 45, 85, 4, 630},
      {dtPSCh405MK, 31, 45, 46, 37, 4, 600}, {dtPSCh405MN, 31, 44, 45, 86, 4, 610},
      {dtSet4TM01, 30, 0, 0, 36, 4, 160},    {dtSet4TM02, 30, 67, 56, 36, 4, 160},
      {dtSet4TM03, 30, 73, 62, 72, 8, 330},  {dtSet4TM02M, 31, 68, 57, 82, 8, 560},
      {dtSet4TM03M, 34, 73, 62, 82, 8, 560}, {dtSeb1TM01, 30, 16, 16, 5, 4, 180},
      {dtSeb1TM02, 33, 16, 16, 15, 4, 190},  {dtSeb1TM02D, 26, 13, 9, 6, 4, 270},
      {dtSeb1TM02M, 31, 16, 18, 21, 4, 350}, {dtSeb1TM03, 32, 16, 18, 20, 4, 550},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    // SetCatalogue returns a reference, which is kept across all the checks of one kind rather
    // than fetched per check.
    const TMercuryCatalogue& cat = SetCatalogue(c.Kind);
    EXPECT_EQ(SplitParams(cat).Meter, c.Params);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_CURRENT), c.Current);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_FIXED), c.Fixed);
    EXPECT_EQ(cat.GroupCount("Энергия за январь"), c.PeriodGroup);
    EXPECT_EQ(cat.GroupCount("Энергия текущего тарифа"), c.CurrentTariff);
    EXPECT_EQ(cat.GroupCount("Журналы событий"), c.Events);
    // Every row resolves to itself by its full name (no clashes inside a group).
    for (int i = 0; i < static_cast<int>(cat.Count()); ++i) {
      const TMercuryParam* row = cat.GetParam(i);
      ASSERT_EQ(cat.FindParam(row->FullName()), row) << row->FullName();
    }
  }
}

// Checks the rest of the status split and the flag, quality and excursion-journal counts. It also
// checks where the status rows and the flag and quality groups stand, and the invariants of the
// energy and threshold markers on blocks.
TEST(SetCatalogue, StatusFlagQualityAndExcursionRowsPerKind) {
  struct TCase {
    TDeviceType Kind;
    size_t Diagnosis, State, Flags, Quality, QualityJournals, ThreshJournals;
  };
  // The Diagnosis column here agrees with the long- or short-word row counts in the block table
  // further down. For example, dtPSCh405MD has 47 both here and in its (8, 10, 4) case.
  const TCase cases[] = {
      {dtPSCh405, 40, 0, 6, 15, 480, 80},      {dtPSCh405M, 40, 10, 11, 15, 480, 80},
      {dtPSCh405D, 38, 10, 8, 15, 480, 80},    {dtPSCh405MD, 47, 10, 9, 23, 1440, 80},
      {dtPSCh405MK, 48, 10, 23, 21, 1440, 80}, {dtPSCh405MN, 34, 10, 9, 21, 1440, 80},
      {dtSet4TM01, 32, 0, 1, 11, 0, 0},        {dtSet4TM02, 34, 10, 5, 18, 1440, 20},
      {dtSet4TM03, 37, 10, 9, 21, 1440, 80},   {dtSet4TM02M, 39, 10, 11, 18, 1440, 80},
      {dtSet4TM03M, 39, 10, 18, 21, 1440, 80}, {dtSeb1TM01, 29, 0, 4, 12, 240, 20},
      {dtSeb1TM02, 37, 10, 10, 12, 240, 20},   {dtSeb1TM02D, 36, 6, 10, 12, 240, 20},
      {dtSeb1TM02M, 40, 10, 10, 12, 240, 20},  {dtSeb1TM03, 41, 10, 10, 12, 240, 80},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    const TMercuryCatalogue& cat = SetCatalogue(c.Kind);
    const TParamSplit split = SplitParams(cat);
    EXPECT_EQ(split.Diagnosis, c.Diagnosis);
    EXPECT_EQ(split.State, c.State);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_FLAGS), c.Flags);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_QUALITY), c.Quality);
    EXPECT_EQ(cat.GroupCount("Журналы показателей качества электричества"), c.QualityJournals);
    EXPECT_EQ(cat.GroupCount("Журналы превышения порогов мощности"), c.ThreshJournals);
    // The status rows sit between the clock-change rows and the metering-point name.
    const auto params = cat.GetParamsList(SET_GROUP_PARAMS);
    // The value 0 means "not seen". That works for first because the expectation below puts the
    // first status row right after the winter-time row, never at index 0.
    size_t winter = 0, name = 0, first = 0, last = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      const TMercuryBlockRequest& b = cat.Blocks()[params[i].second->BlockId];
      if (params[i].first == "Месяц перехода на зимнее время") winter = i;
      if (params[i].first == "Наименование точки учета") name = i;
      if (b.Cmd == 8 && b.Param == 10) {
        if (!first) first = i;
        last = i;
      }
    }
    // Only the ends are fixed. The first (8, 10) row directly follows the winter clock-change
    // month, and the last directly precedes the metering-point name. Whether other rows sit
    // between them is not checked.
    EXPECT_EQ(first, winter + 1);
    EXPECT_EQ(name, last + 1);
    // The quality group follows the value groups, the flags follow the parameters.
    const auto& groups = cat.ParamsGroups();
    ASSERT_GE(groups.size(), 3u);
    EXPECT_EQ(groups[1], SET_GROUP_FLAGS);
    // dtSet4TM01 has no current or fixed value groups, so its quality group moves up from position
    // 4 to position 2.
    EXPECT_EQ(groups[c.Kind == dtSet4TM01 ? 2 : 4], SET_GROUP_QUALITY);
    // No journal block carries energy scaling or a power threshold.
    for (int i = 0; i < static_cast<int>(cat.Count()); ++i) {
      const TMercuryBlockRequest& b = cat.Blocks()[cat.GetParam(i)->BlockId];
      // Command 9 blocks are journal records, and none may carry the energy or threshold marker.
      if (b.Cmd == 9) {
        ASSERT_FALSE(b.Energy || b.PowerThreshHold) << cat.GetParam(i)->FullName();
      }
      if (b.PowerThreshHold) {
        // A threshold block must also be an energy block, on parameter 21 with a sub-parameter
        // from 8 to 11. For example, the R(-) threshold of dtPSCh405 further down uses
        // sub-parameter 11.
        ASSERT_TRUE(b.Energy && b.Param == 21 && b.SubParam >= 8 && b.SubParam <= 11);
      }
    }
  }
}

// How many rows a block of that request carries; 0 when the kind has no such block.
size_t RowsOfBlock(const TMercuryCatalogue& ACat, uint8_t ACmd, uint8_t AParam, uint16_t ASub) {
  // Counts the catalogue's rows whose block matches all three request fields. It then scans the
  // block table and adds a failure when a matching block exists that no row reads. So a result of
  // 0 means the kind has no such block at all.
  size_t rows = 0;
  for (int i = 0; i < static_cast<int>(ACat.Count()); ++i) {
    const TMercuryBlockRequest& b = ACat.Blocks()[ACat.GetParam(i)->BlockId];
    if (b.Cmd == ACmd && b.Param == AParam && b.SubParam == ASub) ++rows;
  }
  for (const TMercuryBlockRequest& b : ACat.Blocks())
    if (b.Cmd == ACmd && b.Param == AParam && b.SubParam == ASub && rows == 0) ADD_FAILURE() << "a block without rows";
  return rows;
}

// Every case asks for command 8. Parameter 10 selects the status words, 9 the flag words, and 21
// the quality settings; the row count of each block comes from RowsOfBlock.
TEST(SetCatalogue, StatusFlagAndQualityBlocksByKind) {
  // NONE is the sub-parameter a block has when it carries none; the dump prints it as "none". The
  // short status word uses it, and the long status word uses 4.
  constexpr uint16_t NONE = 0xFFFF;
  struct TCase {
    const char* What;
    TDeviceType Kind;
    uint8_t Param;
    uint16_t Sub;
    size_t Rows;  // 0: no such block
  };
  // A Rows value of 0 asserts absence: RowsOfBlock fails on its own if such a block exists without
  // rows.
  const TCase cases[] = {
      {"kind 38 reads the status with the short word", dtSeb1TM02D, 10, NONE, 36},
      {"kind 38 has the first state word", dtSeb1TM02D, 10, 2, 6},
      {"kind 38 has no second state word", dtSeb1TM02D, 10, 3, 0},
      {"kind 28: the long word", dtPSCh405MD, 10, 4, 47},
      {"kind 28: no short word", dtPSCh405MD, 10, NONE, 0},
      {"kind 29: the long word", dtPSCh405MK, 10, 4, 48},
      {"kind 29: no short word", dtPSCh405MK, 10, NONE, 0},
      {"kind 30: no short word", dtPSCh405MN, 10, NONE, 0},
      {"kind 39: no short word", dtSeb1TM02M, 10, NONE, 0},
      {"kind 40: the long word", dtSeb1TM03, 10, 4, 41},
      {"kind 25: no state words", dtPSCh405, 10, 2, 0},
      {"kind 25: no second state word", dtPSCh405, 10, 3, 0},
      {"kind 31: no state words", dtSet4TM01, 10, 2, 0},
      {"kind 36: no state words", dtSeb1TM01, 10, 3, 0},
      {"kind 26: both state words", dtPSCh405M, 10, 3, 4},
      {"kind 31: one flag", dtSet4TM01, 9, 0, 1},
      {"kind 31: no second flag word", dtSet4TM01, 9, 1, 0},
      {"kind 31: no third flag word", dtSet4TM01, 9, 2, 0},
      {"kind 26: the third flag word", dtPSCh405M, 9, 2, 1},
      {"kind 27: the third flag word", dtPSCh405D, 9, 2, 1},
      {"kind 37: the third flag word", dtSeb1TM02, 9, 2, 1},
      {"kind 40: the third flag word", dtSeb1TM03, 9, 2, 1},
      {"kind 28: no second flag word", dtPSCh405MD, 9, 1, 0},
      {"kind 33: no third flag word", dtSet4TM03, 9, 2, 0},
      {"kind 29: the second flag word", dtPSCh405MK, 9, 1, 7},
      {"nominal voltage alone", dtPSCh405, 21, 2, 1},
      {"kind 32: the power limit", dtSet4TM02, 21, 7, 1},
      {"kind 32: no power threshold", dtSet4TM02, 21, 8, 0},
      {"kind 34: no power threshold", dtSet4TM02M, 21, 11, 0},
      {"kind 31: no power limit", dtSet4TM01, 21, 7, 0},
      {"kind 31: no power threshold", dtSet4TM01, 21, 8, 0},
      {"kind 35: a power threshold", dtSet4TM03M, 21, 11, 1},
      {"kind 35: no power limit", dtSet4TM03M, 21, 7, 0},
      {"kind 40: the power limit", dtSeb1TM03, 21, 7, 1},
      {"kind 28: the sag threshold", dtPSCh405MD, 21, 16, 1},
      {"kind 29: no sag threshold", dtPSCh405MK, 21, 16, 0},
      {"kind 36: no sine distortion", dtSeb1TM01, 21, 5, 0},
      {"kind 32: the sine distortion", dtSet4TM02, 21, 5, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The counts of the status words repeat the Diagnosis and State figures of the previous test.
    // For example, dtSeb1TM02D gives 36 on the short word and 6 on state word 2, and it has no
    // word 3.
    EXPECT_EQ(RowsOfBlock(SetCatalogue(c.Kind), 8, c.Param, c.Sub), c.Rows);
  }
  // The threshold rows are the only rows of their blocks, at Index 1, as doubles.
  const TMercuryParam* thresh = SetCatalogue(dtPSCh405).FindParam(std::string(SET_GROUP_QUALITY) + ".Порог мощности R(-)");
  ASSERT_TRUE(thresh);
  EXPECT_EQ(thresh->Index, 1);
  EXPECT_EQ(thresh->vType, varDouble);
  const TMercuryBlockRequest& block = SetCatalogue(dtPSCh405).Blocks()[thresh->BlockId];
  EXPECT_TRUE(block.Energy);
  EXPECT_TRUE(block.PowerThreshHold);
  EXPECT_EQ(block.SubParam, 11);
  // The nominal phase voltage sits at Index 1 as well; its block (8, 21, 2) carries only this row,
  // per the table above.
  const TMercuryParam* nominal =
      SetCatalogue(dtPSCh405).FindParam(std::string(SET_GROUP_QUALITY) + ".Номинальное фазное напряжение, В");
  ASSERT_TRUE(nominal);
  EXPECT_EQ(nominal->Index, 1);
}

// The self-diagnosis text of a code for a kind; empty when the kind has no row for it.
std::string DiagnosisText(TDeviceType AKind, int ACode) {
  // A code maps to byte (code − 1) / 8 and bit (code − 1) % 8 of the short or long status word.
  // For example, code 2 gives byte 0, bit 1, and code 54 gives byte 53 / 8 = 6, bit 53 % 8 = 5.
  // The state words 2 and 3 are excluded. The first matching row in list order wins, and the
  // returned name has no group prefix.
  const TMercuryCatalogue& cat = SetCatalogue(AKind);
  for (const auto& [name, row] : cat.GetParamsList(SET_GROUP_PARAMS)) {
    const TMercuryBlockRequest& b = cat.Blocks()[row->BlockId];
    if (b.Cmd == 8 && b.Param == 10 && (b.SubParam == 0xFFFF || b.SubParam == 4) && row->Index == (ACode - 1) / 8 &&
        row->SubIndex == (ACode - 1) % 8)
      return name;
  }
  return {};
}

TEST(SetCatalogue, SelfDiagnosisCodesByKind) {
  struct TCase {
    TDeviceType Kind;
    int Code;
    const char* Text;  // "" when the kind has no row for the code
  };
  // Texts are compared byte for byte, doubled spaces included. An empty Text asserts that the kind
  // has no row at that bit.
  const TCase cases[] = {
      {dtPSCh405MD, 2, "Нет ответа таймера (Е-02)"},
      {dtPSCh405MD, 3, "Не ходят часы таймера (Е-03)"},
      {dtPSCh405MK, 2, ""},
      {dtPSCh405MK, 3, ""},
      {dtPSCh405MN, 2, ""},
      {dtPSCh405MN, 3, ""},
      {dtSeb1TM03, 2, "Ошибка массивов времени/даты в ОЗУ МК (Е-02)"},
      {dtSet4TM03, 3, "Ошибка формата времени в таймере (Е-03)"},
      {dtPSCh405MK, 43, "Ошибка КС загрузчика кода метрологически незначимого ПО (Е-43)"},
      {dtSeb1TM02M, 43, "Ошибка КС массива варианта исполнения (Е-43)"},
      {dtPSCh405MD, 43, ""},
      {dtPSCh405MK, 48, "Ошибка КС текущего массива энергии по фазе 1 (Е-48)"},
      {dtPSCh405MK, 50, "Ошибка КС текущего массива энергии по фазе 3 (Е-50)"},
      {dtPSCh405MD, 48, ""},
      {dtPSCh405MD, 52, "Ошибка параметров и текущего указателя 3-го массива профиля параметров (Е-52)"},
      {dtPSCh405MD, 54, "Ошибка одной из статистических таблиц характеристик провалов и перенапряжений (Е-54)"},
      {dtPSCh405MK, 54, ""},
      {dtPSCh405MD, 26, "Ошибка КС параметров настройки  интерфейса RS-485 (Е-26)"},
      {dtPSCh405, 32, "Ошибка КС массива времени последнего программирования (Е-32)"},
      {dtPSCh405M, 32, "Ошибка параметра \"Начало расчетного периода\" (Е-32)"},
      {dtSet4TM01, 41, ""},
      {dtSeb1TM01, 38, "Флаг поступления широковещательного сообщения (Е-38)"},
      {dtSet4TM01, 38, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Kind) << " code " << c.Code);
    EXPECT_EQ(DiagnosisText(c.Kind, c.Code), c.Text);
  }
  // Codes 10 and 11 use the Latin E in some texts and the Cyrillic one in others.
  const std::string latin = DiagnosisText(dtSet4TM01, 10), cyrillic = DiagnosisText(dtPSCh405, 10);
  EXPECT_TRUE(latin.ends_with("(E-10)")) << latin;
  EXPECT_TRUE(cyrillic.ends_with("(\xD0\x95-10)")) << cyrillic;
  EXPECT_TRUE(DiagnosisText(dtSeb1TM03, 11).ends_with("(E-11)"));
  EXPECT_TRUE(DiagnosisText(dtPSCh405MK, 11).ends_with("(\xD0\x95-11)"));
  // Code 54 is byte 6 bit 5; no status row reads beyond byte 6, and the state rows read the last
  // byte of their 4-byte answer.
  const TMercuryParam* code54 = SetCatalogue(dtPSCh405MD).FindParam(
      std::string(SET_GROUP_PARAMS) + "." + DiagnosisText(dtPSCh405MD, 54));
  ASSERT_TRUE(code54);
  EXPECT_EQ(code54->Index, 6);
  EXPECT_EQ(code54->SubIndex, 5);
  // Walks every kind in the enumerator range dtPSCh405 to dtSeb1TM03 as integers, the same range
  // the dump test uses.
  for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) {
    const TMercuryCatalogue& cat = SetCatalogue(static_cast<TDeviceType>(kind));
    for (const auto& [name, row] : cat.GetParamsList(SET_GROUP_PARAMS)) {
      const TMercuryBlockRequest& b = cat.Blocks()[row->BlockId];
      if (b.Cmd != 8 || b.Param != 10) continue;
      // Status answers are read as booleans from bytes 0 to 6 only. The rows of state words 2 and
      // 3 all read byte 3.
      EXPECT_LT(row->Index, 7) << name;
      EXPECT_EQ(row->vType, varBoolean) << name;
      if (b.SubParam == 2 || b.SubParam == 3) {
        EXPECT_EQ(row->Index, 3) << name;
      }
    }
  }
}

// Each excursion row is a date read by command 9. The journal number is the parameter and the
// record number minus one is the sub-parameter, so "№20" gives 19 and "№1" gives 0. In these
// cases, exit times sit at Index 0 and return times at Index 7.
TEST(SetCatalogue, ExcursionJournalsByKind) {
  struct TCase {
    const char* What;
    TDeviceType Kind;
    const char* Row;  // full name
    bool Present;
    uint8_t Journal;
    uint16_t Record;
    uint8_t Index;
  };
  // Names must match the catalogue exactly, including the repeated and uneven wordings in some of
  // them. Absent rows carry zeros that are never compared.
  const TCase cases[] = {
      {"first quality journal", dtSet4TM02, "Журналы показателей качества электричества.Время выхода за верхнюю "
       "границу НДЗ частоты сети №20", true, 11, 19, 0},
      {"a normal bound has 20 records", dtSeb1TM01, "Журналы показателей качества электричества.Время возврата за "
       "нижнюю границу НДЗ напряжения в фазе 1 №20", true, 14, 19, 7},
      {"a maximum bound has 10", dtSeb1TM01, "Журналы показателей качества электричества.Время выхода за верхнюю "
       "границу ПДЗ частоты сети №11", false, 0, 0, 0},
      {"phases 2 and 3 only for three-phase kinds", dtSeb1TM03, "Журналы показателей качества электричества.Время "
       "выхода за верхнюю границу НДЗ напряжения в фазе 2 №1", false, 0, 0, 0},
      {"phase 3 of kind 27", dtPSCh405D, "Журналы показателей качества электричества.Время выхода за нижнюю границу "
       "ПДЗ напряжения в фазе 3 №10", true, 26, 9, 0},
      {"no line voltages for kind 27", dtPSCh405D, "Журналы показателей качества электричества.Время выхода за "
       "верхнюю границу ПДЗ межфазного напряжения U12 №1", false, 0, 0, 0},
      {"journal 39 says за twice", dtSet4TM03M, "Журналы показателей качества электричества.Время выхода за за "
       "границу ПДЗ коэффициента искажения син-ти фазы 1 №1", true, 39, 0, 0},
      {"the last quality journal", dtPSCh405MK, "Журналы показателей качества электричества.Время возврата за нижнюю "
       "границу ПДЗ напряжения прямой последовательности U1(1) №10", true, 58, 9, 7},
      {"kind 31 has no quality journals", dtSet4TM01, "Журналы показателей качества электричества.Время выхода за "
       "верхнюю границу НДЗ частоты сети №1", false, 0, 0, 0},
      {"P+ threshold of kind 32", dtSet4TM02, "Журналы превышения порогов мощности.Время выхода за сред значения "
       "активной мощности прямого направления (P+) за устан-й порог №10", true, 59, 9, 0},
      {"no P- threshold for kind 32", dtSet4TM02, "Журналы превышения порогов мощности.Время выхода за сред значения "
       "активной мощности обратного направления направления (P-) за устан-й порог №1", false, 0, 0, 0},
      {"Q- threshold of kind 40", dtSeb1TM03, "Журналы превышения порогов мощности.Время возврата за сред значения "
       "реактивной мощности прямого обратного (Q-) за устан-й порог №10", true, 68, 9, 7},
      {"kind 31 has no threshold journals", dtSet4TM01, "Журналы превышения порогов мощности.Время выхода за сред "
       "значения активной мощности прямого направления (P+) за устан-й порог №1", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TMercuryCatalogue& cat = SetCatalogue(c.Kind);
    const TMercuryParam* row = cat.FindParam(c.Row);
    // Presence is asserted first; an absent row ends its case before any block field is read.
    ASSERT_EQ(row != nullptr, c.Present);
    if (!row) continue;
    const TMercuryBlockRequest& b = cat.Blocks()[row->BlockId];
    EXPECT_EQ(b.Cmd, 9);
    EXPECT_EQ(b.Param, c.Journal);
    EXPECT_EQ(b.SubParam, c.Record);
    EXPECT_EQ(row->Index, c.Index);
    EXPECT_EQ(row->vType, varDate);
  }
  // Kind 31 keeps the event journals 1 to 10 and no other journal group.
  for (const std::string& group : SetCatalogue(dtSet4TM01).ParamsGroups())
    if (group.starts_with("Журналы")) {
      EXPECT_EQ(group, "Журналы событий");
    }
}

// Checks that each named row exists or not per kind and, when it exists, the full request of its
// block. This covers the energy period groups, parameter rows, value rows and journals that differ
// by kind.
TEST(SetCatalogue, KindSpecificBlocksAndRows) {
  struct TCase {
    const char* What;
    TDeviceType Kind;
    const char* Row;  // full name
    bool Present;
    uint8_t Cmd, Param;
    uint16_t Sub;
  };
  // Sub-parameters are given as the catalogue's raw 16-bit values; the day-group case writes one
  // as 134 * 256 + 31. 0xFFFF again means no sub-parameter.
  const TCase cases[] = {
      {"January, command 5", dtSet4TM02, "Энергия за январь.Энергия по тарифу 1 A+", true, 5, 1, 49},
      {"January, command 10", dtPSCh405MK, "Энергия за январь.Энергия по тарифу 1 A+", true, 10, 1, 769},
      {"current tariff, command 10", dtPSCh405MK, "Энергия текущего тарифа.Энергия текущего тарифа A+", true, 10, 0,
       65280},
      {"current tariff, parameter 13", dtSet4TM01, "Энергия текущего тарифа.Энергия текущего тарифа A+", true, 8, 13,
       0xFFFF},
      {"kind 38 energy, command 5", dtSeb1TM02D, "Энергия за январь.Энергия по сумме тарифов A+", true, 5, 0, 49},
      {"kind 38 pulses, command 10", dtSeb1TM02D, "Энергия за январь.Число импульсов по импульсному входу 1", true, 10,
       10, 769},
      {"kind 38 first array pointer", dtSeb1TM02D, "Параметры счетчика.Указатель 1-го массива профиля мощности", true,
       8, 4, 0xFFFF},
      {"kind 38 second array", dtSeb1TM02D, "Параметры счетчика.Указатель 2-го массива профиля мощности", false, 0, 0,
       0},
      {"kind 38 has no ratio block", dtSeb1TM02D, "Параметры счетчика.Коэффициент трансформации по току", false, 0, 0,
       0},
      {"third array only for kind 35", dtSet4TM03M,
       "Параметры счетчика.Время интегрирования 3-го массива профиля мощности, мин", true, 8, 6, 2},
      {"no third array for kind 34", dtSet4TM02M,
       "Параметры счетчика.Время интегрирования 3-го массива профиля мощности, мин", false, 0, 0, 0},
      {"CRC of software, kind 40", dtSeb1TM03, "Параметры счетчика.CRC ПО", true, 8, 3, 1},
      {"no CRC of software elsewhere", dtSeb1TM02M, "Параметры счетчика.CRC ПО", false, 0, 0, 0},
      {"short network address", dtSet4TM03, "Параметры счетчика.Сетевой адрес", true, 8, 5, 0xFFFF},
      {"no extended network address", dtSeb1TM01, "Параметры счетчика.Расширенный сетевой адрес", false, 0, 0, 0},
      {"limit rows, kind 37", dtSeb1TM02, "Параметры счетчика.После превышения лимита энергии", true, 8, 14, 0xFFFF},
      {"limit rows not for 39", dtSeb1TM02M, "Параметры счетчика.После превышения лимита энергии", false, 0, 0, 0},
      {"zero-sequence current, kind 29", dtPSCh405MK, "Текущие значения.Ток нулевой последовательности", true, 8, 27,
       544},
      {"fixed zero-sequence current", dtPSCh405MK, "Фиксированные значения.Ток нулевой последовательности", true, 8,
       27, 800},
      {"no zero-sequence current for 28", dtPSCh405MD, "Текущие значения.Ток нулевой последовательности", false, 0, 0,
       0},
      {"no temperature for 32", dtSet4TM02, "Текущие значения.Температура внутри счетчика", false, 0, 0, 0},
      {"kind 38 temperature", dtSeb1TM02D, "Текущие значения.Температура внутри счетчика", true, 8, 1, 0xFFFF},
      {"losses of kind 25", dtPSCh405, "Энергия активных потерь от сброса.Энергия по сумме тарифов A+", true, 10, 0,
       4096},
      {"no losses group for 26", dtPSCh405M, "Энергия активных потерь от сброса.Энергия по сумме тарифов A+", false, 0,
       0, 0},
      {"day groups, kind 40", dtSeb1TM03, "Энергия на начало 31 числа.Энергия по сумме тарифов A+", true, 10, 0,
       134 * 256 + 31},
      {"no day groups, kind 31", dtSet4TM01, "Энергия за 1 число.Энергия по сумме тарифов A+", false, 0, 0, 0},
      {"kind 37 limit variants", dtSeb1TM02, "Энергия за январь.Энергия по тарифу 2 до превышения лимита A+", true,
       10, 66, 769},
      {"pulse input 2", dtPSCh405MN, "Энергия от сброса.Число импульсов по импульсному входу 2", true, 10, 11, 0},
      {"journal 1 of kind 40 has 50 records", dtSeb1TM03, "Журналы событий.Время включения счетчика №50", true, 9, 1,
       49},
      {"journal 1 elsewhere has 10", dtSeb1TM02M, "Журналы событий.Время включения счетчика №11", false, 0, 0, 0},
      {"digital input 2", dtSeb1TM02D, "Журналы событий.Состояние цифрового входа 2 на время №20", true, 9, 76, 19},
      {"load control, kind 40", dtSeb1TM03, "Журналы управления нагрузкой.Причина управление нагрузкой №100", true, 9,
       72, 99},
      {"payment journal", dtSeb1TM02D, "Журналы начисления единиц оплаты.Начислено №10", true, 9, 73, 9},
      {"no payment journal for 39", dtSeb1TM02M, "Журналы начисления единиц оплаты.Начислено №1", false, 0, 0, 0},
      {"phase tariff", dtPSCh405MN, "Энергия от сброса.Энергия по фазе 3 по тарифу 4 R-", true, 10, 52, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // BlockOf returns nullptr for a missing row, so presence is asserted before the block fields
    // are compared.
    const TMercuryBlockRequest* block = BlockOf(SetCatalogue(c.Kind), c.Row);
    ASSERT_EQ(block != nullptr, c.Present);
    if (!block) continue;
    EXPECT_EQ(block->Cmd, c.Cmd);
    EXPECT_EQ(block->Param, c.Param);
    EXPECT_EQ(block->SubParam, c.Sub);
  }
  // The only energy rows of the value groups are the fixed energies.
  EXPECT_TRUE(BlockOf(SetCatalogue(dtPSCh405), "Фиксированные значения.Значение энергии от сброса по сумме тарифов A+")
                  ->Energy);
  EXPECT_FALSE(BlockOf(SetCatalogue(dtPSCh405), "Текущие значения.Напряжение по фазе 1")->Energy);
}

// Two devices of one kind must see the same catalogue object, and therefore the same row pointers.
// A device of another kind must get a different catalogue. The device's group list starts with the
// meter parameters, and its current-value group is not empty.
TEST(SetCatalogue, BuiltOncePerKindAndShared) {
  auto a = CreateSetCounter(dtPSCh405MK);
  auto b = CreateSetCounter(dtPSCh405MK);
  auto* first = static_cast<TSetCounter*>(a.get());
  auto* second = static_cast<TSetCounter*>(b.get());
  EXPECT_EQ(&first->Catalogue(), &second->Catalogue());
  EXPECT_EQ(first->FindParam("Текущие значения.Ток по фазе 1"), second->FindParam("Текущие значения.Ток по фазе 1"));
  EXPECT_NE(&first->Catalogue(), &SetCatalogue(dtPSCh405));
  EXPECT_EQ(first->ParamsGroups().front(), SET_GROUP_PARAMS);
  EXPECT_FALSE(first->GetParamsList(SET_GROUP_CURRENT).empty());
}

// For each kind, the factory must yield a device with that type, its caption and its table limits.
// A clone of it must keep both its class and its kind.
TEST(SetModels, TableFactoryAndClones) {
  struct TCase {
    TDeviceType Kind;
    const char* Caption;
    uint16_t MaxRows, MaxInSize;
  };
  const TCase cases[] = {
      {dtPSCh405, "ПСЧ-4ТМ.05", 4096, 93},     {dtPSCh405MD, "ПСЧ-4ТМ.05МД", 8192, 93},
      {dtPSCh405MK, "ПСЧ-4ТМ.05МК", 8192, 93}, {dtPSCh405MN, "ПСЧ-4ТМ.05МН", 8192, 93},
      {dtSet4TM01, "СЭТ-4ТМ.01", 8192, 16},    {dtSet4TM02, "СЭТ-4ТМ.02", 8192, 24},
      {dtSet4TM03, "СЭТ-4ТМ.03", 8192, 93},    {dtSeb1TM01, "СЭБ-1ТМ.01", 4096, 93},
      {dtSeb1TM02M, "СЭБ-1ТМ.02M", 8192, 93},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    auto device = CreateSetCounter(c.Kind);
    ASSERT_TRUE(device);
    auto* set = static_cast<TSetCounter*>(device.get());
    EXPECT_EQ(device->DeviceType(), c.Kind);
    EXPECT_EQ(device->GetDeviceTypeString(), c.Caption);
    EXPECT_EQ(set->MaxRowsCount(), c.MaxRows);
    EXPECT_EQ(set->MaxInSize(), c.MaxInSize);
    auto clone = device->CloneSelf();
    const TDevice& original = *device;
    const TDevice& copy = *clone;
    // Compares the classes of the objects behind the two TDevice references, so a clone of another
    // class than the original fails here.
    EXPECT_EQ(typeid(copy), typeid(original));
    EXPECT_EQ(clone->DeviceType(), c.Kind);
  }
  // The Latin M: the byte 'M', not the Cyrillic letter.
  EXPECT_EQ(std::string(SetModel(dtSeb1TM02M)->Caption).back(), 'M');
  // Kinds from outside this meter family get an empty pointer from the factory.
  EXPECT_FALSE(CreateSetCounter(dtMercury230));
  EXPECT_FALSE(CreateSetCounter(dtVSE));
  // The model's own scales and history arrays.
  auto seb02d = CreateSetCounter(dtSeb1TM02D);
  EXPECT_DOUBLE_EQ(static_cast<TSetCounter*>(seb02d.get())->Kc(), 10.0);
  EXPECT_EQ(seb02d->HistoryTags().Count(), 6);
  EXPECT_EQ(CreateSetCounter(dtSeb1TM01)->HistoryTags().Count(), 0);
  EXPECT_EQ(CreateSetCounter(dtSet4TM03M)->HistoryTags().Count(), 27);
  EXPECT_EQ(CreateSetCounter(dtSeb1TM02M)->HistoryTags().Count(), 16);
  // The temporary device returned by CreateSetCounter lives until the end of the full expression,
  // so the raw pointer from get() is still valid when Kc() is called.
  EXPECT_DOUBLE_EQ(static_cast<TSetCounter*>(CreateSetCounter(dtSeb1TM03).get())->Kc(), 0.0);
}

}  // namespace
}  // namespace zorvu
