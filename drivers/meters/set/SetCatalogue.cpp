/*
 * Builds, once per meter kind, the catalogue of every row the driver can read from that kind: a
 * group, a name, a block id, a position within the block and a value type. Constant tables list
 * the meter parameters, current and fixed values, fixed energies and event journals, each row
 * carrying a mask of the kinds that have it. TCatalogueBuilder walks these tables for one kind,
 * turns each command, parameter and sub-parameter into a block id through Cat.BlockOf, and adds
 * the rows in call order. Energy groups and journal records are generated in loops over periods,
 * months, days, tariffs and record numbers instead of being listed. SetCatalogue keeps one sealed
 * catalogue per kind and builds it on first use.
 */
#include "drivers/meters/set/SetCatalogue.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>

#include "foundation/Value.h"

namespace zorvu {

// Each text equals the name of the matching kParams row, with array index 0..2 standing for the
// 1st to 3rd profile array.
const char* const SET_ROW_TI[3] = {"Время интегрирования 1-го массива профиля мощности, мин",
                                   "Время интегрирования 2-го массива профиля мощности, мин",
                                   "Время интегрирования 3-го массива профиля мощности, мин"};
const char* const SET_ROW_SLICE[3] = {"Время начала среза 1-го массива профиля мощности",
                                      "Время начала среза 2-го массива профиля мощности",
                                      "Время начала среза 3-го массива профиля мощности"};
const char* const SET_ROW_POINTER[3] = {"Указатель 1-го массива профиля мощности",
                                        "Указатель 2-го массива профиля мощности",
                                        "Указатель 3-го массива профиля мощности"};

namespace {

// The Sub for requests that carry no sub-parameter. Several kParams rows come in pairs, one with
// NO and one with a numbered Sub, under complementary kind masks, so each kind receives exactly
// one version.
constexpr uint16_t NO = 0xFFFF;
// Value types of the rows, taken from the variant type codes.
constexpr uint16_t T_SINGLE = varSingle, T_DOUBLE = varDouble, T_DATE = varDate, T_TEXT = varOleStr,
                   T_BOOL = varBoolean, T_BYTE = varByte, T_WORD = varWord, T_LONG = varLongWord;

// Builds the mask of kinds AFrom..ATo inclusive at compile time. Range(25, 27) is SetKind(25) |
// SetKind(26) | SetKind(27), and AFrom greater than ATo gives an empty mask.
constexpr TSetKinds Range(int AFrom, int ATo) {
  TSetKinds kinds = 0;
  for (int k = AFrom; k <= ATo; ++k) kinds |= SetKind(k);
  return kinds;
}
// Kinds 25 to 40.
constexpr TSetKinds ALL = Range(25, 40);
constexpr TSetKinds K(int A) { return SetKind(A); }
// Leaves out kinds 31 and 36 to 40.
constexpr TSetKinds THREE_PHASE = Range(25, 30) | Range(32, 35);

// A literal row of the meter parameters.
struct TParamRow {
  const char* Name;
  // Cmd, Param and Sub select the block through BlockOf, where Sub NO stands for no sub-parameter.
  uint8_t Cmd;
  uint8_t Param;
  uint16_t Sub;
  // Index and SubIndex give the row's place within the block's answer.
  uint8_t Index;
  uint8_t SubIndex;
  uint16_t Type;
  // The row is added only for kinds in this mask.
  TSetKinds Kinds;
};

// Params walks this table in order, so each kind's catalogue keeps this order. For example,
// "Сетевой адрес" with Sub NO goes to kinds 31, 32, 33 and 36, and the version with Sub 0 goes to
// every other kind, which also gets the extended address.
constexpr TParamRow kParams[] = {
    {"Текущее время", 9, 0, 0, 0, 0, T_DATE, ALL},
    {"Серийный номер", 8, 0, NO, 0, 0, T_LONG, ALL},
    {"Дата выпуска", 8, 0, NO, 4, 0, T_DATE, ALL},
    {SET_ROW_KN, 8, 2, NO, 0, 0, T_WORD, ALL & ~K(38)},
    {SET_ROW_KI, 8, 2, NO, 2, 0, T_WORD, ALL & ~K(38)},
    {"Номер версии ПО", 8, 3, 0, 0, 0, T_TEXT, K(40)},
    {"CRC ПО", 8, 3, 1, 0, 0, T_TEXT, K(40)},
    {"Номер версии ПО", 8, 3, NO, 0, 0, T_TEXT, ALL & ~K(40)},
    {"Сетевой адрес", 8, 5, NO, 0, 0, T_BYTE, K(31) | K(32) | K(33) | K(36)},
    {"Сетевой адрес", 8, 5, 0, 0, 0, T_BYTE, ALL & ~(K(31) | K(32) | K(33) | K(36))},
    {"Расширенный сетевой адрес", 8, 5, 1, 0, 0, T_LONG, ALL & ~(K(31) | K(32) | K(33) | K(36))},
    {"Час перехода на летнее время", 8, 7, NO, 0, 0, T_BYTE, ALL},
    {"День недели перехода на летнее время", 8, 7, NO, 1, 0, T_BYTE, ALL},
    {"Месяц перехода на летнее время", 8, 7, NO, 2, 0, T_BYTE, ALL},
    {"Час перехода на зимнее время", 8, 8, NO, 0, 0, T_BYTE, ALL},
    {"День недели перехода на зимнее время", 8, 8, NO, 1, 0, T_BYTE, ALL},
    {"Месяц перехода на зимнее время", 8, 8, NO, 2, 0, T_BYTE, ALL},
    {"Наименование точки учета", 8, 11, NO, 0, 0, T_TEXT, ALL},
    {"Дата начала текущего тарифа", 8, 14, NO, 0, 0, T_DATE, ALL},
    {"Номер текущего тарифа", 8, 14, NO, 6, 0, T_BYTE, ALL},
    {"До превышения лимита энергии", 8, 14, NO, 6, 6, T_BOOL, K(37)},
    {"После превышения лимита энергии", 8, 14, NO, 6, 7, T_BOOL, K(37)},
    {"Номинальный ток, А", 8, 18, NO, 0, 0, T_SINGLE, ALL},
    {"Номинальное напряжение, В", 8, 18, NO, 0, 2, T_SINGLE, ALL},
    {"Класс точности по реактивной энергии, %", 8, 18, NO, 0, 4, T_SINGLE, ALL},
    {"Класс точности по активной энергии, %", 8, 18, NO, 0, 6, T_SINGLE, ALL},
    {SET_ROW_A, 8, 18, NO, 1, 0, T_SINGLE, ALL},
    {"Число фаз счетчика", 8, 18, NO, 1, 4, T_BYTE, ALL},
    {"Температурный диапазон, °C", 8, 18, NO, 1, 6, T_SINGLE, ALL},
    {"Число направлений", 8, 18, NO, 1, 7, T_BYTE, ALL},
    {"Время интегрирования 1-го массива профиля мощности, мин", 8, 6, 0, 1, 0, T_BYTE, ALL & ~K(38)},
    {"Время интегрирования 1-го массива профиля мощности, мин", 8, 6, NO, 1, 0, T_BYTE, K(38)},
    {"Время интегрирования 2-го массива профиля мощности, мин", 8, 6, 1, 1, 0, T_BYTE, ALL & ~K(38)},
    {"Время интегрирования 3-го массива профиля мощности, мин", 8, 6, 2, 1, 0, T_BYTE, K(35)},
    {"Время начала среза 1-го массива профиля мощности", 8, 4, 0, 0, 0, T_DATE, ALL & ~K(38)},
    {"Указатель 1-го массива профиля мощности", 8, 4, 0, 5, 0, T_WORD, ALL & ~K(38)},
    {"Время начала среза 1-го массива профиля мощности", 8, 4, NO, 0, 0, T_DATE, K(38)},
    {"Указатель 1-го массива профиля мощности", 8, 4, NO, 5, 0, T_WORD, K(38)},
    {"Время начала среза 2-го массива профиля мощности", 8, 4, 1, 0, 0, T_DATE, ALL & ~K(38)},
    {"Указатель 2-го массива профиля мощности", 8, 4, 1, 5, 0, T_WORD, ALL & ~K(38)},
    {"Время начала среза 3-го массива профиля мощности", 8, 4, 2, 0, 0, T_DATE, K(35)},
    {"Указатель 3-го массива профиля мощности", 8, 4, 2, 5, 0, T_WORD, K(35)},
};

// Current and fixed values read with (8, 27, Sub); the fixed block is Sub + 256.
struct TValueRow {
  // The Sub of the current value. The fixed value is read at Sub + 256, so 512 becomes 768.
  uint16_t Sub;
  // Several rows share one Sub and are told apart by Index 0, 4, 8 or 12.
  uint8_t Index;
  // Rows marked CurrentOnly are left out of the fixed group.
  bool CurrentOnly;
  TSetKinds Kinds;
  const char* Name;
};

constexpr TSetKinds P32_35 = Range(32, 35), P33_35 = K(33) | K(35), TEMP = Range(25, 30) | Range(33, 35);
// SINGLE and THREE_PHASE share no kind. Rows that appear in both kValues lists, such as Sub 64,
// therefore reach each kind only once.
constexpr TSetKinds SINGLE = K(36) | K(37) | K(39) | K(40);

constexpr TValueRow kValues[] = {
    {512, 0, false, THREE_PHASE, "Активная мощность по сумме фаз"},
    {512, 4, false, THREE_PHASE, "Активная мощность по фазе 1"},
    {512, 8, false, THREE_PHASE, "Активная мощность по фазе 2"},
    {512, 12, false, THREE_PHASE, "Активная мощность по фазе 3"},
    {516, 0, false, THREE_PHASE, "Реактивная мощность по сумме фаз"},
    {516, 4, false, THREE_PHASE, "Реактивная мощность по фазе 1"},
    {516, 8, false, THREE_PHASE, "Реактивная мощность по фазе 2"},
    {516, 12, false, THREE_PHASE, "Реактивная мощность по фазе 3"},
    {520, 0, false, THREE_PHASE, "Полная мощность по сумме фаз"},
    {520, 4, false, THREE_PHASE, "Полная мощность по фазе 1"},
    {520, 8, false, THREE_PHASE, "Полная мощность по фазе 2"},
    {520, 12, false, THREE_PHASE, "Полная мощность по фазе 3"},
    {528, 4, false, THREE_PHASE, "Напряжение по фазе 1"},
    {528, 8, false, THREE_PHASE, "Напряжение по фазе 2"},
    {528, 12, false, THREE_PHASE, "Напряжение по фазе 3"},
    {532, 4, false, P32_35, "Межфазное напряжение 12"},
    {532, 8, false, P32_35, "Межфазное напряжение 23"},
    {532, 12, false, P32_35, "Межфазное напряжение 31"},
    {24, 0, false, P32_35, "Напряжение прямой последовательности"},
    {544, 0, false, K(29), "Ток нулевой последовательности"},
    {544, 4, false, THREE_PHASE, "Ток по фазе 1"},
    {544, 8, false, THREE_PHASE, "Ток по фазе 2"},
    {544, 12, false, THREE_PHASE, "Ток по фазе 3"},
    {548, 4, false, P33_35, "Коэфф искажения синусоидальности тока по фазе 1"},
    {548, 8, false, P33_35, "Коэфф искажения синусоидальности тока по фазе 2"},
    {548, 12, false, P33_35, "Коэфф искажения синусоидальности тока по фазе 3"},
    {40, 0, false, P33_35, "Коэфф нессиметрии тока по обратной последовательности"},
    {44, 0, false, P33_35, "Коэфф нессиметрии тока по нулевой последовательности"},
    {560, 0, false, THREE_PHASE, "Коэфф активной мощности cos по сумме фаз"},
    {560, 4, false, THREE_PHASE, "Коэфф активной мощности cos по фазе 1"},
    {560, 8, false, THREE_PHASE, "Коэфф активной мощности cos по фазе 2"},
    {560, 12, false, THREE_PHASE, "Коэфф активной мощности cos по фазе 3"},
    {564, 0, false, THREE_PHASE, "Коэфф реактивной мощности sin по сумме фаз"},
    {564, 4, false, THREE_PHASE, "Коэфф реактивной мощности sin по фазе 1"},
    {564, 8, false, THREE_PHASE, "Коэфф реактивной мощности sin по фазе 2"},
    {564, 12, false, THREE_PHASE, "Коэфф реактивной мощности sin по фазе 3"},
    {568, 0, false, THREE_PHASE, "Коэфф реактивной мощности tg по сумме фаз"},
    {568, 4, false, THREE_PHASE, "Коэфф реактивной мощности tg по фазе 1"},
    {568, 8, false, THREE_PHASE, "Коэфф реактивной мощности tg по фазе 2"},
    {568, 12, false, THREE_PHASE, "Коэфф реактивной мощности tg по фазе 3"},
    {64, 0, false, THREE_PHASE, "Частота сети, Гц"},
    {112, 0, false, TEMP, "Температура внутри счетчика"},
    {640, 4, false, P32_35, "Коэфф искажения синусоидальности фазного напряжения по фазе 1"},
    {640, 8, false, P32_35, "Коэфф искажения синусоидальности фазного напряжения по фазе 2"},
    {640, 12, false, P32_35, "Коэфф искажения синусоидальности фазного напряжения по фазе 3"},
    {644, 4, false, P32_35, "Коэфф искажения синусоидальности межфазного напряжения фаз 12"},
    {644, 8, false, P32_35, "Коэфф искажения синусоидальности межфазного напряжения фаз 23"},
    {644, 12, false, P32_35, "Коэфф искажения синусоидальности межфазного напряжения фаз 31"},
    {136, 0, false, P32_35, "Коэфф нессиметрии напряжения по обратной последовательности"},
    {140, 0, false, P32_35, "Коэфф нессиметрии напряжения нулевой последовательности"},
    {144, 0, true, THREE_PHASE, "Усредненное значение частоты"},
    {672, 4, true, THREE_PHASE, "Усредненное значение напряжения по фазе 1"},
    {672, 8, true, THREE_PHASE, "Усредненное значение напряжения по фазе 2"},
    {672, 12, true, THREE_PHASE, "Усредненное значение напряжения по фазе 3"},
    {676, 4, true, P32_35, "Усредненное значение межфазного напряжения 12"},
    {676, 8, true, P32_35, "Усредненное значение межфазного напряжения 23"},
    {676, 12, true, P32_35, "Усредненное значение межфазного напряжения 31"},
    {168, 0, true, P32_35, "Усредненное значение напряжения прямой последовательности"},
    {688, 4, true, P32_35, "Средний коэфф искажения синусоидальности фазного напряжения по фазе 1"},
    {688, 8, true, P32_35, "Средний коэфф искажения синусоидальности фазного напряжения по фазе 2"},
    {688, 12, true, P32_35, "Средний коэфф искажения синусоидальности фазного напряжения по фазе 3"},
    {692, 4, true, P32_35, "Средний коэфф искажения синусоидальности межфазного напряжения фаз 12"},
    {692, 8, true, P32_35, "Средний коэфф искажения синусоидальности межфазного напряжения фаз 23"},
    {692, 12, true, P32_35, "Средний коэфф искажения синусоидальности межфазного напряжения фаз 31"},
    {184, 0, true, P32_35, "Средний коэфф нессиметрии напряжения по обратной последовательности"},
    {188, 0, true, P32_35, "Средний коэфф нессиметрии напряжения нулевой последовательности"},
    // Single-phase kinds.
    {0, 0, false, SINGLE, "Активная мощность"},
    {4, 0, false, SINGLE, "Реактивная мощность"},
    {8, 0, false, SINGLE, "Полная мощность"},
    {16, 0, false, SINGLE, "Фазное напряжение"},
    {28, 0, false, SINGLE, "Напряжение встроенной батареи"},
    {32, 0, false, SINGLE, "Ток"},
    {48, 0, false, SINGLE, "Коэфф активной мощности cos"},
    {52, 0, false, SINGLE, "Коэфф реактивной мощности sin"},
    {56, 0, false, SINGLE, "Коэфф реактивной мощности tg"},
    {64, 0, false, SINGLE, "Частота сети, Гц"},
    {144, 0, true, SINGLE, "Усредненное значение частоты"},
    {160, 0, true, SINGLE, "Усредненное значение фазного напряжения"},
    // Both.
    {736, 0, false, THREE_PHASE | SINGLE, "Мощность активных потерь по сумме фаз"},
    {736, 4, false, THREE_PHASE | SINGLE, "Мощность активных потерь по фазе 1"},
    {736, 8, false, THREE_PHASE | SINGLE, "Мощность активных потерь по фазе 2"},
    {736, 12, false, THREE_PHASE | SINGLE, "Мощность активных потерь по фазе 3"},
    {740, 0, false, THREE_PHASE, "Мощность реактивных потерь по сумме фаз"},
    {740, 4, false, THREE_PHASE, "Мощность реактивных потерь по фазе 1"},
    {740, 8, false, THREE_PHASE, "Мощность реактивных потерь по фазе 2"},
    {740, 12, false, THREE_PHASE, "Мощность реактивных потерь по фазе 3"},
};

// The fixed group's energies from reset (8, 20, 240).
struct TFixEnergy {
  // Position within the one (8, 20, 240) block, in steps of 4.
  uint8_t Index;
  TSetKinds Kinds;
  const char* Name;
};
constexpr TFixEnergy kFixEnergy[] = {
    {0, THREE_PHASE | SINGLE, "Значение энергии от сброса по сумме тарифов A+"},
    {4, THREE_PHASE, "Значение энергии от сброса по сумме тарифов A-"},
    {8, THREE_PHASE | K(39) | K(40), "Значение энергии от сброса по сумме тарифов R+"},
    {12, THREE_PHASE | K(39) | K(40), "Значение энергии от сброса по сумме тарифов R-"},
};

// Kind 38: one value per block, (8, 17 or 20, Sub).
struct TSeb02DValue {
  // Read as (8, 17, Sub) for a current value and as (8, 20, Sub) for a fixed one.
  uint8_t Sub;
  // Rows marked CurrentOnly are not added to the fixed group.
  bool CurrentOnly;
  const char* Name;
};
// Used instead of kValues when Kind is dtSeb1TM02D.
constexpr TSeb02DValue kSeb02DValues[] = {
    {1, false, "Активная мощность"},        {5, false, "Реактивная мощность"},
    {9, false, "Полная мощность"},          {17, false, "Фазное напряжение"},
    {161, true, "Усредненное фазное напряжение"}, {28, true, "Напряжение встроенной батареи"},
    {49, false, "Коэфф активной мощности cos"}, {53, false, "Коэфф реактивной мощности sin"},
    {57, false, "Коэфф реактивной мощности tg"}, {33, false, "Ток"},
    {64, false, "Частота сети, Гц"},        {144, true, "Усредненная частота сети, Гц"},
};

// ---------------------------------------------------------------- energy periods

struct TPeriod {
  const char* Caption;  // with {} for the day
  uint8_t Code;
  uint8_t Month;  // 0xFF: one group per day 1..31
};
// Month captions used after "Энергия за"; kMonthsStart holds the forms used after "на начало".
// Both are indexed by month - 1.
constexpr const char* kMonthsOf[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                     "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
constexpr const char* kMonthsStart[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// LAST_YEAR_MONTH marks the kinds that also get the month-13 group in Periods, and DAYS marks the
// kinds that get the per-day groups in Days.
constexpr TSetKinds LAST_YEAR_MONTH = Range(26, 30) | K(34) | K(35);
constexpr TSetKinds DAYS = K(28) | K(29) | K(30) | K(33) | K(34) | K(35) | K(40);

// ---------------------------------------------------------------- event journals

enum TJournalRows : uint8_t { jrPair, jrSingle, jrDetail, jrDetailCounter, jrInputs, jrRatios };
struct TJournal {
  // The parameter of command 9. Record r of the journal is block (9, Number, r).
  uint8_t Number;
  // Chooses which rows Journal adds for each record.
  TJournalRows Rows;
  // Used whole in pair and single rows and inside the "Время", "Причина" and "Канал" texts of
  // detail rows. It is nullptr for jrInputs, whose rows have fixed names.
  const char* First;
  const char* Second;  // the end event of a pair
  TSetKinds Kinds;
  // Records per journal. Records40 replaces it for dtSeb1TM03 when Records40 is nonzero.
  uint8_t Records;
  uint8_t Records40;  // kind 40's own count; 0: the same
};
// Journals are added in this table order, not in order of Number.
constexpr TJournal kEventJournals[] = {
    {1, jrPair, "Время выключения счетчика", "Время включения счетчика", ALL, 10, 50},
    {2, jrPair, "Время до коррекции", "Время после коррекции", ALL, 10, 50},
    {3, jrSingle, "Время коррекции расписания праздничных дней", nullptr, ALL, 10, 0},
    {4, jrSingle, "Время коррекции тарифного расписания", nullptr, ALL, 10, 0},
    {5, jrSingle, "Время сброса показаний", nullptr, ALL, 10, 0},
    {6, jrSingle, "Время инициализации 1-го массива профиля мощности", nullptr, ALL & ~K(36), 10, 0},
    {7, jrPair, "Время выключения напряжения фазы 1", "Время включения напряжения фазы 1", Range(25, 35), 10, 0},
    {8, jrPair, "Время выключения напряжения фазы 2", "Время включения напряжения фазы 2", Range(25, 35), 10, 0},
    {9, jrPair, "Время выключения напряжения фазы 3", "Время включения напряжения фазы 3", Range(25, 35), 10, 0},
    {10, jrPair, "Время открытия защитной крышки", "Время закрытия защитной крышки", ALL, 10, 0},
    {82, jrPair, "Время открытия защитной крышки интерфейсных цепей", "Время закрытия защитной крышки интерфейсных цепей",
     K(27) | K(28) | K(38), 10, 0},
    {83, jrPair, "Время вкрытия счётчика", "Время закрытия счётчика", K(28) | K(29) | K(30) | K(39) | K(40), 10, 0},
    {61, jrSingle, "Время инициализации 2-го массива профиля мощности", nullptr, Range(25, 30) | Range(33, 35) | K(40),
     10, 0},
    {62, jrSingle, "Время коррекции списка перенесенных дней", nullptr, Range(25, 30) | Range(33, 40), 10, 0},
    {63, jrSingle, "Время коррекции расписания максимумов мощности", nullptr, Range(25, 30) | Range(33, 35), 10, 0},
    {64, jrDetail, "сброса макс мощности по 1-му массиву", nullptr, Range(25, 30) | Range(33, 35), 10, 0},
    {65, jrDetail, "сброса макс мощности по 2-му массиву", nullptr, Range(25, 30) | Range(33, 35), 10, 0},
    {69, jrPair, "Время включения резервного источника питания", "Время выключения резервного источника питания",
     K(25) | K(26) | K(29), 10, 0},
    {70, jrDetailCounter, "несанкционированного доступа к счетчику", nullptr, Range(25, 30) | Range(33, 40), 10, 0},
    {71, jrDetailCounter, "перепрограммирования счетчика", nullptr, Range(25, 30) | Range(33, 40), 10, 0},
    {84, jrSingle, "Время коррекции расписания управления нагрузкой", nullptr, K(28) | K(29) | K(30) | K(39) | K(40), 10,
     0},
    {86, jrPair, "Время начала воздействия повышеной магнитной индукции",
     "Время окончания воздействия повышеной магнитной индукции", K(28) | K(30) | K(40), 10, 0},
    {75, jrSingle, "Время инициализации 3-го массива профиля мощности", nullptr, K(28) | K(30) | K(34) | K(35) | K(40),
     10, 0},
    {76, jrInputs, nullptr, nullptr, Range(26, 30) | K(34) | K(35) | K(38) | K(39) | K(40), 20, 0},
    {78, jrRatios, "изменения коэффициентов трансформации", nullptr, Range(27, 30) | K(34) | K(35), 10, 0},
    {79, jrDetailCounter, "изменений параметров измерителя качества электроэнергии", nullptr,
     Range(26, 30) | K(34) | K(35) | K(39) | K(40), 10, 0},
    {80, jrDetail, "инициализации счетчика", nullptr, K(28) | K(29) | K(30) | K(34) | K(35) | K(39) | K(40), 10, 0},
    {81, jrDetailCounter, "изменений параметров измерителя потерь", nullptr, Range(26, 30) | K(34) | K(35), 10, 0},
};

// Holds only a reference to the catalogue, so Cat must outlive the builder.
struct TCatalogueBuilder {
  TMercuryCatalogue& Cat;
  TDeviceType Kind;

  // True when Kind is in AKinds.
  bool Has(TSetKinds AKinds) const { return SetHasKind(AKinds, Kind); }

  void Row(const std::string& AGroup, const std::string& AName, uint16_t ABlock, uint8_t AIndex, uint8_t ASubIndex,
           uint16_t AType) {
    // The row is moved into AddParam, so the catalogue holds rows in the order the builder calls
    // Row.
    TMercuryParam row;
    row.Group = AGroup;
    row.Name = AName;
    row.BlockId = ABlock;
    row.vType = AType;
    row.Index = AIndex;
    row.SubIndex = ASubIndex;
    Cat.AddParam(std::move(row));
  }

  void Params() {
    for (const TParamRow& r : kParams)
      if (Has(r.Kinds))
        Row(SET_GROUP_PARAMS, r.Name, Cat.BlockOf(r.Cmd, r.Param, r.Sub, false), r.Index, r.SubIndex, r.Type);
  }

  // The current group is built first and the fixed group second. dtSeb1TM02D reads its own table
  // through params 17 and 20, plus a temperature at (8, 1) in the current group only. Other kinds
  // read (8, 27, Sub) or (8, 27, Sub + 256).
  void Values(bool AFixed) {
    const char* group = AFixed ? SET_GROUP_FIXED : SET_GROUP_CURRENT;
    if (Kind == dtSeb1TM02D) {
      for (const TSeb02DValue& v : kSeb02DValues)
        if (!AFixed || !v.CurrentOnly) Row(group, v.Name, Cat.BlockOf(8, AFixed ? 20 : 17, v.Sub, false), 0, 0, T_SINGLE);
      if (!AFixed) Row(group, "Температура внутри счетчика", Cat.BlockOf(8, 1, NO, false), 0, 0, T_SINGLE);
      return;
    }
    for (const TValueRow& v : kValues)
      if (Has(v.Kinds) && !(AFixed && v.CurrentOnly))
        Row(group, v.Name, Cat.BlockOf(8, 27, uint16_t(v.Sub + (AFixed ? 256 : 0)), false), v.Index, 0, T_SINGLE);
    // Only the fixed group goes on, to the fixing time (8, 20, 80) and the energies in (8, 20,
    // 240).
    if (!AFixed) return;
    Row(group, "Время фиксации параметров", Cat.BlockOf(8, 20, 80, false), 0, 0, T_DATE);
    for (const TFixEnergy& e : kFixEnergy)
      if (Has(e.Kinds)) Row(group, e.Name, Cat.BlockOf(8, 20, 240, true), e.Index, 0, T_DOUBLE);
  }

  // Rows A+, A-, R+, R-, R1..R4 of one energy block, by kind.
  void Directions(const std::string& AGroup, uint16_t ABlock, const std::string& ALabel, bool AR14Kinds) {
    static constexpr const char* kDir[] = {"A+", "A-", "R+", "R-", "R1", "R2", "R3", "R4"};
    // One row (A+) for kind 36, eight (through R4) for kinds 33 to 35 when AR14Kinds is set,
    // otherwise four. Index 4 * k puts A+ at 0 and A- at 4, up to R4 at 28.
    const int count = Has(K(36)) ? 1 : (AR14Kinds && Has(K(33) | K(34) | K(35))) ? 8 : 4;
    for (int k = 0; k < count; ++k)
      Row(AGroup, ALabel + " " + kDir[k], ABlock, uint8_t(4 * k), 0, T_DOUBLE);
  }

  uint16_t Packed(uint8_t ACmd, uint8_t ACode, uint8_t AMonth) const {
    // Command 5 packs the code into the high nibble and the month into the low nibble of one byte,
    // so code 3 with month 5 gives 0x35. Other commands put the code in the high byte, so the same
    // pair gives 0x0305 (773).
    return ACmd == 5 ? uint16_t((ACode << 4 | AMonth) & 0xFF) : uint16_t(ACode << 8 | AMonth);
  }

  // Adds every row of one energy period (ACode, AMonth) under the caption ACaption, in one of
  // three shapes chosen by kind.
  void EnergyGroup(const std::string& ACaption, uint8_t ACode, uint8_t AMonth) {
    // For dtSeb1TM02: A+ only through command 10, in three variants with params based at 0, 128
    // and 64. The sum sits at the base and tariff t at base + t, giving 15 rows.
    if (Kind == dtSeb1TM02) {
      static constexpr struct {
        const char* Name;
        uint8_t Base;
      } kVariants[] = {{"без учёта лимита", 0}, {"после превышения лимита", 128}, {"до превышения лимита", 64}};
      const uint16_t sub = Packed(10, ACode, AMonth);
      for (const auto& v : kVariants) {
        Row(ACaption, fmt::format("Энергия по сумме тарифов {} A+", v.Name), Cat.BlockOf(10, v.Base, sub, true), 0, 0,
            T_DOUBLE);
        for (int t = 1; t <= 4; ++t)
          Row(ACaption, fmt::format("Энергия по тарифу {} {} A+", t, v.Name),
              Cat.BlockOf(10, uint8_t(v.Base + t), sub, true), 0, 0, T_DOUBLE);
      }
      return;
    }
    if (Kind == dtSeb1TM02D) {
      // For dtSeb1TM02D: the A+ sum and tariffs 1 to 4 come through command 5 with the one-byte
      // Sub. Pulse input 1 comes through command 10, param 10, with the two-byte Sub.
      const uint16_t sub5 = Packed(5, ACode, AMonth);
      Row(ACaption, "Энергия по сумме тарифов A+", Cat.BlockOf(5, 0, sub5, true), 0, 0, T_DOUBLE);
      for (int t = 1; t <= 4; ++t)
        Row(ACaption, fmt::format("Энергия по тарифу {} A+", t), Cat.BlockOf(5, uint8_t(t), sub5, true), 0, 0, T_DOUBLE);
      Row(ACaption, "Число импульсов по импульсному входу 1", Cat.BlockOf(10, 10, Packed(10, ACode, AMonth), true), 0,
          0, T_LONG);
      return;
    }
    // For the other kinds: command 5 for kinds 31 and 32, command 10 for the rest. The sum is
    // param 0, followed by tariffs 1 to 8 for kinds 31 to 35 and tariffs 1 to 4 otherwise.
    const uint8_t cmd = Has(K(31) | K(32)) ? 5 : 10;
    const uint16_t sub = Packed(cmd, ACode, AMonth);
    Directions(ACaption, Cat.BlockOf(cmd, 0, sub, true), "Энергия по сумме тарифов", true);
    const int tariffs = Has(Range(31, 35)) ? 8 : 4;
    for (int t = 1; t <= tariffs; ++t)
      Directions(ACaption, Cat.BlockOf(cmd, uint8_t(t), sub, true), fmt::format("Энергия по тарифу {}", t), true);
    // Energy with losses is block param 9, with eight directions for kinds 34 and 35 and four for
    // the other kinds in the mask.
    if (Has(Range(26, 30) | K(34) | K(35))) {
      const int count = Has(K(34) | K(35)) ? 8 : 4;
      static constexpr const char* kDir[] = {"A+", "A-", "R+", "R-", "R1", "R2", "R3", "R4"};
      const uint16_t block = Cat.BlockOf(10, 9, sub, true);
      for (int k = 0; k < count; ++k)
        Row(ACaption, std::string("Энергия с учетом потерь ") + kDir[k], block, uint8_t(4 * k), 0, T_DOUBLE);
    }
    if (Has(Range(26, 30) | K(34) | K(35) | K(39)))
      Row(ACaption, "Число импульсов по импульсному входу 1", Cat.BlockOf(10, 10, sub, true), 0, 0, T_LONG);
    if (Has(K(26) | K(30) | K(34) | K(35)))
      Row(ACaption, "Число импульсов по импульсному входу 2", Cat.BlockOf(10, 11, sub, true), 0, 0, T_LONG);
    // For phase p the sum is param 16p (16, 32, 48) and tariff t is param 16p + t. Tariff rows are
    // added only for kinds 28 and 30, and AR14Kinds is false, so at most four directions.
    if (Has(K(28) | K(29) | K(30))) {
      for (int p = 1; p <= 3; ++p) {
        const std::string sum = fmt::format("Энергия по фазе {} по сумме тарифов", p);
        Directions(ACaption, Cat.BlockOf(10, uint8_t(16 * p), sub, true), sum, false);
        if (!Has(K(28) | K(30))) continue;
        for (int t = 1; t <= 4; ++t)
          Directions(ACaption, Cat.BlockOf(10, uint8_t(16 * p + t), sub, true),
                     fmt::format("Энергия по фазе {} по тарифу {}", p, t), false);
      }
    }
  }

  // AStart adds 128 to every code. The "from reset" group (code 0) exists only without AStart. The
  // captions pair code 1 with the current year, 2 with the previous year, 3 with months 1 to 12
  // (month 13 for last year's current month), 4 with the current day and 5 with the previous day.
  // The start of March is code 131, month 3.
  void Periods(bool AStart) {
    const uint8_t base = AStart ? 128 : 0;
    if (!AStart) EnergyGroup("Энергия от сброса", 0, 0);
    EnergyGroup(AStart ? "Энергия на начало текущего года" : "Энергия за текущий год", base + 1, 0);
    EnergyGroup(AStart ? "Энергия на начало предыдущего года" : "Энергия за предыдущий год", base + 2, 0);
    for (uint8_t m = 1; m <= 12; ++m)
      EnergyGroup(std::string(AStart ? "Энергия на начало " : "Энергия за ") + (AStart ? kMonthsStart : kMonthsOf)[m - 1],
                  base + 3, m);
    if (Has(LAST_YEAR_MONTH) || Kind == dtSeb1TM02D)
      EnergyGroup(AStart ? "Энергия на начало текущего месяца прошлого года" : "Энергия за текущий месяц прошлого года",
                  base + 3, 13);
    EnergyGroup(AStart ? "Энергия на начало текущих суток" : "Энергия за текущие сутки", base + 4, 0);
    EnergyGroup(AStart ? "Энергия на начало предыдущих суток" : "Энергия за предыдущие сутки", base + 5, 0);
  }

  // Uses code 6, or 134 (6 + 128) with AStart, and passes the day 1..31 where other groups pass
  // the month.
  void Days(bool AStart) {
    if (!Has(DAYS)) return;
    for (uint8_t d = 1; d <= 31; ++d)
      EnergyGroup(AStart ? fmt::format("Энергия на начало {} числа", d) : fmt::format("Энергия за {} число", d),
                  AStart ? 134 : 6, d);
  }

  void CurrentTariff() {
    static constexpr const char* kDir[] = {"A+", "A-", "R+", "R-", "R1", "R2", "R3", "R4"};
    const char* group = "Энергия текущего тарифа";
    // Kinds 31, 32 and 38 read (8, 13) with no Sub; every other kind reads (10, 0, 65280). Kinds
    // 33 to 35 get eight directions and all others four.
    const bool param13 = Has(K(31) | K(32) | K(38));
    const uint16_t block = param13 ? Cat.BlockOf(8, 13, NO, true) : Cat.BlockOf(10, 0, 65280, true);
    const int count = Has(K(33) | K(34) | K(35)) ? 8 : 4;
    for (int k = 0; k < count; ++k)
      Row(group, std::string("Энергия текущего тарифа ") + kDir[k], block, uint8_t(4 * k), 0, T_DOUBLE);
  }

  // Periods and the current tariff always come first. Kinds 31, 32 and 38 stop there, with no day
  // groups and no start-of-period groups. dtPSCh405 alone adds losses from reset (code 16) before
  // the start-of-period groups.
  void Energy() {
    Periods(false);
    CurrentTariff();
    if (Has(K(31) | K(32) | K(38))) return;
    Days(false);
    if (Kind == dtPSCh405) EnergyGroup("Энергия активных потерь от сброса", 16, 0);
    Periods(true);
    Days(true);
  }

  void Journal(const char* AGroup, const TJournal& J) {
    // Names number the records from 1, so record r = 0 is "№1".
    const int records = Kind == dtSeb1TM03 && J.Records40 ? J.Records40 : J.Records;
    for (int r = 0; r < records; ++r) {
      const uint16_t block = Cat.BlockOf(9, J.Number, uint16_t(r), false);
      const int n = r + 1;
      switch (J.Rows) {
        case jrPair:
          // A pair stores the start time at 0 and the end time at 7 of the same block.
          Row(AGroup, fmt::format("{} №{}", J.First, n), block, 0, 0, T_DATE);
          Row(AGroup, fmt::format("{} №{}", J.Second, n), block, 7, 0, T_DATE);
          break;
        case jrSingle: Row(AGroup, fmt::format("{} №{}", J.First, n), block, 0, 0, T_DATE); break;
        case jrDetail:
        case jrDetailCounter:
        case jrRatios:
          // Detail rows hold the time at 0, a reason byte at 7 and a channel byte at 8.
          // jrDetailCounter adds a counter at 10, and jrRatios adds two words at 10 and 12.
          Row(AGroup, fmt::format("Время {} №{}", J.First, n), block, 0, 0, T_DATE);
          Row(AGroup, fmt::format("Причина {} №{}", J.First, n), block, 7, 0, T_BYTE);
          Row(AGroup, fmt::format("Канал {} №{}", J.First, n), block, 8, 0, T_BYTE);
          if (J.Rows == jrDetailCounter)
            Row(AGroup, fmt::format("Счетчик событий {} за сутки №{}", J.First, n), block, 10, 0, T_LONG);
          if (J.Rows == jrRatios) {
            Row(AGroup, fmt::format("Кн по времени №{}", n), block, 10, 0, T_WORD);
            Row(AGroup, fmt::format("Ки по времени №{}", n), block, 12, 0, T_WORD);
          }
          break;
        case jrInputs:
          Row(AGroup, fmt::format("Время изменения входов телесигнализации №{}", n), block, 0, 0, T_DATE);
          // Both inputs share byte 8 and are told apart by SubIndex 0 and 1.
          Row(AGroup, fmt::format("Состояние цифрового входа 1 на время №{}", n), block, 8, 0, T_BOOL);
          Row(AGroup, fmt::format("Состояние цифрового входа 2 на время №{}", n), block, 8, 1, T_BOOL);
          break;
      }
    }
  }

  // Adds the table journals first, then load-control journal 72, then the counted journals 73 and
  // 74.
  void EventJournals() {
    for (const TJournal& j : kEventJournals)
      if (Has(j.Kinds)) Journal("Журналы событий", j);
    if (Has(K(28) | K(29) | K(30) | Range(37, 40))) {
      const char* group = "Журналы управления нагрузкой";
      // 50 records for kinds 28 to 30, otherwise 100 for dtSeb1TM03, otherwise 20. The first test
      // wins when a kind matches both.
      const int records = Has(K(28) | K(29) | K(30)) ? 50 : Kind == dtSeb1TM03 ? 100 : 20;
      for (int r = 0; r < records; ++r) {
        const uint16_t block = Cat.BlockOf(9, 72, uint16_t(r), false);
        Row(group, fmt::format("Время управление нагрузкой №{}", r + 1), block, 0, 0, T_DATE);
        Row(group, fmt::format("Причина управление нагрузкой №{}", r + 1), block, 7, 0, T_BYTE);
        Row(group, fmt::format("Состояние реле управление нагрузкой №{}", r + 1), block, 8, 0, T_BYTE);
        // The relay counter at 10 exists only for kinds 37 and 38.
        if (Has(K(37) | K(38))) Row(group, fmt::format("Счётчик срабатывания реле №{}", r + 1), block, 10, 0, T_LONG);
      }
    }
    struct TCounted {
      const char* Group;
      uint8_t Number;
      const char* Text;
      TSetKinds Kinds;
    };
    static constexpr TCounted kCounted[] = {
        {"Журналы начисления единиц оплаты", 73, "Начислено", K(37) | K(38)},
        {"Журналы считывания показаний", 74, "Счётчик считываний", Range(37, 40)},
    };
    for (const TCounted& c : kCounted) {
      if (!Has(c.Kinds)) continue;
      // Ten records each, with the time at 0 and the count at 10.
      for (int r = 0; r < 10; ++r) {
        const uint16_t block = Cat.BlockOf(9, c.Number, uint16_t(r), false);
        Row(c.Group, fmt::format("Время №{}", r + 1), block, 0, 0, T_DATE);
        Row(c.Group, fmt::format("{} №{}", c.Text, r + 1), block, 10, 0, T_LONG);
      }
    }
  }

  void Build() {
    Params();
    // dtSet4TM01 gets no current or fixed value groups. Seal runs only after every row has been
    // added.
    if (Kind != dtSet4TM01) {
      Values(false);
      Values(true);
    }
    Energy();
    EventJournals();
    Cat.Seal();
  }
};

}  // namespace

// Returns the kind's sealed catalogue, built on the first call for that kind; later calls return
// the same object. call_once ensures a slot is built once even when the first callers arrive
// together.
const TMercuryCatalogue& SetCatalogue(TDeviceType AKind) {
  // Rows are indexed by address: each built in place once, never moved.
  static std::array<std::unique_ptr<TMercuryCatalogue>, 17> catalogues;
  static std::once_flag once[17];
  // Kinds dtPSCh405 to dtSeb1TM03 map to AKind - dtPSCh405, so dtPSCh405 is slot 0. Every other
  // kind shares slot 16.
  const size_t slot = AKind >= dtPSCh405 && AKind <= dtSeb1TM03 ? size_t(AKind - dtPSCh405) : 16;
  std::call_once(once[slot], [&] {
    catalogues[slot] = std::make_unique<TMercuryCatalogue>();
    // Only slots 0 to 15 are built from the tables. Slot 16 is sealed with no rows.
    if (slot < 16) TCatalogueBuilder{*catalogues[slot], AKind}.Build();
    else catalogues[slot]->Seal();
  });
  return *catalogues[slot];
}

}  // namespace zorvu
