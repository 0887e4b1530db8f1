/*
 * Builds the Mercury 230 parameter catalogue once and hands out a single shared TMercuryCatalogue
 * through Mercury230Catalogue(). Fixed rows come from constexpr TRow tables, copied one by one by
 * AddRows. Energy groups and journals are generated by loops over small tables. The literal rows
 * get their block id from BlockOf, passing the row's command, parameter, sub-parameter and energy
 * flag. The generated rows call AddBlock once per sub-parameter or record and attach every row of
 * that pass to the returned id. Build fills the catalogue in a fixed order and calls Seal last.
 */
#include "drivers/meters/mercury230/Mercury230Catalogue.h"

#include <fmt/format.h>

#include "foundation/Value.h"

namespace zorvu {

namespace {

// A literal row: group, label, description (nullptr: the label), request, place, type.
struct TRow {
  const char* Group;
  const char* Name;
  const char* Description;
  // Request code of the row. Every literal table here uses 0x08, except kTime, which uses 0x04.
  uint8_t Cmd;
  uint8_t Param;
  // Sub-parameter byte of the request. NO (0xFFFF) marks a request without one, which is the same
  // value Merc230ReadRequest tests to send only code and parameter.
  uint16_t Sub;
  // Position of the value inside the answer, copied into the param's Index. For parameter 0x14 and
  // 0x1F rows it is a byte offset; other parameters interpret it in their own way in ParamValue.
  uint8_t Index;
  // Bit number or second offset within the answer, copied into SubIndex. Its meaning depends on
  // the parameter, for example a bit for 0x09, 0x17, 0x18 and 0x1E, and a shift for 0x12.
  uint8_t SubIndex;
  uint16_t Type;
  // Forwarded to BlockOf with the request. The generated energy groups pass true to AddBlock and
  // the journals pass false.
  bool Energy;
};

// Short aliases for the var* type codes, so that each table row fits on one line.
constexpr uint16_t D = varDouble, B = varBoolean, U8 = varByte, W = varWord, S = varOleStr, DT = varDate,
                   U32 = varLongWord, F = varSingle, I16 = varSmallint;
// Sub value that means the request carries no sub-parameter byte.
constexpr uint16_t NO = 0xFFFF;

// Every current-value row reads command 0x08, parameter 0x11, at index 0 as a double. Only the
// sub, the label and the energy flag vary.
#define CUR(sub, name, energy) {"Текущие значения", name, nullptr, 0x08, 0x11, sub, 0, 0, D, energy}
// The high nibble of sub is what CurrentValue switches on to choose scaling. Nibble 0x1 is scaled
// by Ku, 0x2 by Ki, 0x3 is signed thousandths, 0x4 and 0x5 are plain hundredths, and nibble 0 is
// multiplied by Ki*Ku.
constexpr TRow kCurrent[] = {
    CUR(0x00, "Мощность P по сумме фаз", true), CUR(0x01, "Мощность P по фазе 1", true),
    CUR(0x02, "Мощность P по фазе 2", true), CUR(0x03, "Мощность P по фазе 3", true),
    CUR(0x04, "Мощность Q по сумме фаз", true), CUR(0x05, "Мощность Q по фазе 1", true),
    CUR(0x06, "Мощность Q по фазе 2", true), CUR(0x07, "Мощность Q по фазе 3", true),
    CUR(0x08, "Мощность S по сумме фаз", true), CUR(0x09, "Мощность S по фазе 1", true),
    CUR(0x0A, "Мощность S по фазе 2", true), CUR(0x0B, "Мощность S по фазе 3", true),
    CUR(0x11, "Напряжение по фазе 1", true), CUR(0x12, "Напряжение по фазе 2", true),
    CUR(0x13, "Напряжение по фазе 3", true), CUR(0x21, "Ток по фазе 1", true),
    CUR(0x22, "Ток по фазе 2", true), CUR(0x23, "Ток по фазе 3", true),
    CUR(0x30, "Коэффициент мощности по сумме фаз", false), CUR(0x31, "Коэффициент мощности по фазе 1", false),
    CUR(0x32, "Коэффициент мощности по фазе 2", false), CUR(0x33, "Коэффициент мощности по фазе 3", false),
    CUR(0x40, "Частота сети", false), CUR(0x51, "Угол между фазами 1 и 2", false),
    CUR(0x52, "Угол между фазами 1 и 3", false), CUR(0x53, "Угол между фазами 2 и 3", false),
};
#undef CUR

// Fixed-value rows all read command 0x08, parameter 0x14. Several rows share one sub and differ
// only by index, the byte offset into that one answer.
#define FIX(sub, index, name, energy) {"Фиксированные значения", name, nullptr, 0x08, 0x14, sub, index, 0, D, energy}
// Expands to four direction rows of one energy sub at offsets 0, 4, 8 and 12. That exactly fills
// the 16-byte answer Merc230DataLengths lists for a sub whose high nibble is 15, as 0xF0 to 0xF4
// all have.
#define FIXE(sub, label) FIX(sub, 0, label " A+", false), FIX(sub, 4, label " A-", false), \
    FIX(sub, 8, label " R+", false), FIX(sub, 12, label " R-", false)
// Power rows step by 4 bytes; voltage, current, factor and angle rows step by 3. For example, sub
// 0x30 index 9 reads bytes 9 to 11, the last three of the 12-byte answer given for high nibble 3.
// The voltage sub 0x10 uses indices 0, 3 and 6 of a 9-byte answer.
constexpr TRow kFixed[] = {
    FIX(0x00, 0, "Мощность P по сумме фаз", false), FIX(0x00, 4, "Мощность P по фазе 1", false),
    FIX(0x00, 8, "Мощность P по фазе 2", false), FIX(0x00, 12, "Мощность P по фазе 3", false),
    FIX(0x04, 0, "Мощность Q по сумме фаз", false), FIX(0x04, 4, "Мощность Q по фазе 1", false),
    FIX(0x04, 8, "Мощность Q по фазе 2", false), FIX(0x04, 12, "Мощность Q по фазе 3", false),
    FIX(0x08, 0, "Мощность S по сумме фаз", false), FIX(0x08, 4, "Мощность S по фазе 1", false),
    FIX(0x08, 8, "Мощность S по фазе 2", false), FIX(0x08, 12, "Мощность S по фазе 3", false),
    FIX(0x10, 0, "Напряжение по фазе 1", true), FIX(0x10, 3, "Напряжение по фазе 2", true),
    FIX(0x10, 6, "Напряжение по фазе 3", true),
    FIX(0x20, 0, "Ток по фазе 1", true), FIX(0x20, 3, "Ток по фазе 2", true), FIX(0x20, 6, "Ток по фазе 3", true),
    FIX(0x30, 0, "Коэффициент мощности по сумме фаз", false), FIX(0x30, 3, "Коэффициент мощности по фазе 1", false),
    FIX(0x30, 6, "Коэффициент мощности по фазе 2", false), FIX(0x30, 9, "Коэффициент мощности по фазе 3", false),
    FIX(0x40, 0, "Частота", false),
    FIX(0x50, 0, "Угол между фазами 1 и 2", false), FIX(0x50, 3, "Угол между фазами 1 и 3", false),
    FIX(0x50, 6, "Угол между фазами 2 и 3", false),
    FIXE(0xF0, "Энергия по сумме тарифов"), FIXE(0xF1, "Энергия по тарифу 1"), FIXE(0xF2, "Энергия по тарифу 2"),
    FIXE(0xF3, "Энергия по тарифу 3"), FIXE(0xF4, "Энергия по тарифу 4"),
};
#undef FIXE
#undef FIX

// Parameter rows carry NO as sub, so their request has just code and parameter. Index and
// sub-index then say where in the answer ParamValue looks.
#define PAR(param, name, index, sub, type) {"Параметры счетчика", name, nullptr, 0x08, param, NO, index, sub, type, false}
// Same as PAR, but with an explicit description instead of the label.
#define PARD(param, name, desc, index, sub, type) {"Параметры счетчика", name, desc, 0x08, param, NO, index, sub, type, false}
// Loss-enable flags sit in byte 0 of the parameter 0x1E answer, one bit each, with the macro's sub
// as the bit number.
#define LOSS(sub, name) PARD(0x1E, name, name " (False - запрещён, True - разрешён)", 0, sub, B)
// Direction flags sit in byte 1 of the same 0x1E answer.
#define LDIR(sub, name) PARD(0x1E, name, name " (False - суммирование, True - вычитание)", 1, sub, B)
// For parameter 0x12, index is the byte and sub-index the right shift that VariantValue applies
// before masking. For example, the phase-count row (index 1, shift 4) with byte 1 = 0x10 gives v =
// 1, bit 0 set, so the value is 1; with bit 4 clear it is 3.
constexpr TRow kParams[] = {
    PAR(0x00, "Серийный номер", 0, 0, U32), PAR(0x00, "Дата выпуска", 4, 0, DT),
    PAR(0x02, "Коэффициент трансформации по напряжению", 0, 0, W),
    PAR(0x02, "Коэффициент трансформации по току", 2, 0, W),
    PAR(0x03, "Версия ПО", 0, 0, S),
    PAR(0x04, "Множитель тайматута дополнительного интерфейса", 0, 0, U8),
    PAR(0x05, "Сетевой адрес", 0, 0, U8),
    PAR(0x07, "Месяц перехода на летнее время", 2, 0, U8), PAR(0x07, "День перехода на летнее время", 1, 0, U8),
    PAR(0x07, "Час перехода на летнее время", 0, 0, U8), PAR(0x07, "Месяц перехода на зимнее время", 5, 0, U8),
    PAR(0x07, "День перехода на зимнее время", 4, 0, U8), PAR(0x07, "Час перехода на зимнее время", 3, 0, U8),
    PAR(0x09, "Режим светодиодного индикатора", 1, 4, U8),
    PAR(0x09, "Флаг запрета автоматического перехода на зимнее/летнее время", 1, 3, B),
    PAR(0x09, "Режим телеметрии", 1, 1, B), PAR(0x09, "Флаг \"горячего\" перезапуска", 1, 0, B),
    PAR(0x0B, "Местоположение прибора", 0, 0, S),
    PAR(0x12, "Номинальный ток, А", 0, 0, F), PAR(0x12, "Номинальное напряжение, В", 0, 2, F),
    PAR(0x12, "Класс точности по реактивной энергии, %", 0, 4, F),
    PAR(0x12, "Класс точности по активной энергии, %", 0, 6, F),
    PAR(0x12, "Постоянная счетчика, имп/квт*ч", 1, 0, W), PAR(0x12, "Число фаз", 1, 4, U8),
    PAR(0x12, "Учет профиля средних мощностей", 1, 5, B), PAR(0x12, "Температурный диапазон, °C", 1, 6, I16),
    PAR(0x12, "Число направлений", 1, 7, U8), PAR(0x12, "Номер варианта исполнения", 2, 0, U8),
    PAR(0x12, "Тип счетчика", 2, 4, S), PAR(0x12, "Внутренний тарификатор", 2, 6, B),
    PAR(0x12, "Суммирование фаз по модулю", 2, 7, B), PAR(0x12, "Наличие электронной пломбы", 3, 0, B),
    PAR(0x12, "Внешнее питание", 3, 1, B), PAR(0x12, "Интерфейс", 3, 2, S), PAR(0x12, "Наличие IRDA", 3, 4, B),
    PAR(0x12, "Наличие GSM модема", 3, 5, B), PAR(0x12, "Наличие PLC модема", 3, 6, B),
    PAR(0x12, "Память №3", 3, 7, W), PAR(0x12, "Пофазный учет энергии A+", 4, 0, B),
    PAR(0x12, "Контроль ПКЭ", 4, 1, B), PAR(0x12, "Встроенное питание интерфейса", 4, 2, B),
    PAR(0x12, "Интерфейс 2 (RS-485)", 4, 3, B),
    PAR(0x17, "Однотарифный", 1, 0, B), PAR(0x17, "Текущий тариф", 1, 1, U8),
    PARD(0x18, "Режим импульсного выхода", "Режим импульсного выхода (0 - телеметрия; 1 - управление нагрузкой)", 0,
         0, B),
    PARD(0x18, "Контроль превышения лимита мощности",
         "Контроль превышения лимита мощности (0 - запрещён; 1 - разрешён)", 0, 1, B),
    PARD(0x18, "Контроль превышения лимита энергии", "Контроль превышения лимита энергии (0 - запрещён; 1 - разрешён)",
         0, 2, B),
    PARD(0x18, "Режим управления нагрузкой по интерефейсу",
         "Режим управления нагрузкой по интерефейсу (0 - вкл; 1 - выкл)", 0, 3, B),
    PARD(0x18, "Режим управления нагрузкой по тарифу 1",
         "Режим управления нагрузкой при контроле превышения лимита энергии по тарифу 1 (0 - вкл; 1 - выкл)", 0, 4, B),
    PARD(0x18, "Режим управления нагрузкой по тарифу 2",
         "Режим управления нагрузкой при контроле превышения лимита энергии по тарифу 2 (0 - вкл; 1 - выкл)", 0, 5, B),
    PARD(0x18, "Режим управления нагрузкой по тарифу 3",
         "Режим управления нагрузкой при контроле превышения лимита энергии по тарифу 3 (0 - вкл; 1 - выкл)", 0, 6, B),
    PARD(0x18, "Режим управления нагрузкой по тарифу 4",
         "Режим управления нагрузкой при контроле превышения лимита энергии по тарифу 4 (0 - вкл; 1 - выкл)", 0, 7, B),
    PARD(0x18, "Режим управления нагрузкой", "Текущий режим управления нагрузкой (0 - вкл; 1 - выкл)", 1, 1, B),
    LOSS(0, "Флаг разрешения учёта активных потерь в обмотках"),
    LOSS(1, "Флаг разрешения учёта активных потерь в магнитопроводе"),
    LOSS(2, "Флаг разрешения учёта активных потерь в линии передач"),
    LOSS(3, "Флаг разрешения учёта реактивных потерь в обмотках"),
    LOSS(4, "Флаг разрешения учёта реактивных потерь в магнитопроводе"),
    LOSS(5, "Флаг разрешения учёта реактивных потерь в линии передач"),
    LOSS(6, "Флаг разрешения учёта технических потерь в коммерческом учёте"),
    LOSS(7, "Флаг разрешения ведения профиля мощности потерь"),
    LDIR(0, "Флаг направления учёта активных потерь в обмотках"),
    LDIR(1, "Флаг направления учёта активных потерь в магнитопроводе"),
    LDIR(2, "Флаг направления учёта активных потерь в линии передач"),
    LDIR(3, "Флаг направления учёта реактивных потерь в обмотках"),
    LDIR(4, "Флаг направления учёта реактивных потерь в магнитопроводе"),
    LDIR(5, "Флаг направления учёта реактивных потерь в линии передач"),
    PAR(0x1F, "Активная номинальная мощность нагрузочных потерь в трансформаторе, Вт", 0, 0, D),
    PAR(0x1F, "Активная номинальная мощность потерь холостого хода в трансформаторе, Вт", 2, 0, D),
    PAR(0x1F, "Активная номинальная мощность потерь в линии передач, Вт", 4, 0, D),
    PAR(0x1F, "Реактивная номинальная мощность нагрузочных потерь в трансформаторе, Вт", 6, 0, D),
    PAR(0x1F, "Реактивная номинальная мощность потерь холостого хода в трансформаторе, Вт", 8, 0, D),
    PAR(0x1F, "Реактивная номинальная мощность потерь в линии передач, Вт", 10, 0, D),
};
#undef LDIR
#undef LOSS
#undef PARD
#undef PAR

// State rows read parameter 0x0A. Index is a byte position that ParamValue counts from the end
// (D[5 - i]), and the last field is the bit within that byte.
#define ST(name, index, bit) {"Состояние вычислителя", name, nullptr, 0x08, 0x0A, NO, index, bit, B, false}
// The last four rows read parameter 0x13 at positions 0, 2, 3 and 8 of its 9-byte answer, each
// decoded separately in ParamValue. Position 0 is a pointer, 2 a flag, 3 a BCD timestamp and 8 a
// plain byte.
constexpr TRow kState[] = {
    ST("Низкое напряжение батарейки", 1, 0), ST("Нарушено функционирование памяти №2", 1, 1),
    ST("Нарушено функционирование UART", 1, 2), ST("Нарушено функционирование ADS", 1, 3),
    ST("Ошибка обмена с памятью №1", 1, 4), ST("Неисправность часов", 1, 5),
    ST("Нарушено функционирование памяти №3", 1, 6), ST("Ошибка КС ПО", 0, 0),
    ST("Ошибка калибровочных коэффициентов", 0, 1), ST("Ошибка регистров накопленной энергии", 0, 2),
    ST("Ошибка сетевого адреса", 0, 3), ST("Ошибка серийного номера", 0, 4), ST("Поврежден пароль", 0, 5),
    ST("Ошибка массива вариантов исполнения", 0, 6), ST("Поврежден флаг тарификатора", 0, 7),
    ST("Поврежден флаг отключения нагрузки", 3, 0), ST("Ошибка лимита мощности", 3, 1),
    ST("Ошибка лимита энергии", 3, 2), ST("Нарушение параметров UART", 3, 3),
    ST("Ошибка параметров индикации по тарифам", 3, 4), ST("Ошибка параметров индикации по периодам", 3, 5),
    ST("Повреждение множителя таймаута", 3, 6), ST("Поврежден байт программируемых флагов", 3, 7),
    ST("Повреждено расписание праздничных дней", 2, 0), ST("Повреждено тарифное расписание", 2, 1),
    ST("Поврежден массив таймера", 2, 2), ST("Ошибка сезонных переходов", 2, 3),
    ST("Ошибка местоположения прибора", 2, 4), ST("Повреждены коэффициенты трансформации", 2, 5),
    ST("Повреждены регистры накопления", 2, 6), ST("Ошибка параметров среза", 2, 7),
    ST("Повреждены регистры среза", 5, 0), ST("Ошибка указателей журнала событий", 5, 1),
    ST("Ошибка записи журнала событий", 5, 2), ST("Повреждение регистра учета технических потерь", 5, 3),
    ST("Ошибка мощностей технических потерь", 5, 4), ST("Ошибка регистров накопленной энергии потерь", 5, 5),
    ST("Повреждены регистры пофазного учета", 5, 6), ST("Флаг поступления широковещательного сообщения", 5, 7),
    ST("Повреждение указателей журнала ПКЭ", 4, 0), ST("Ошибка записи журнала ПКЭ", 4, 1),
    {"Состояние вычислителя", "Указатель массива средних мошностей", nullptr, 0x08, 0x13, NO, 0, 0, U32, false},
    {"Состояние вычислителя", "Флаг переполнения массива срезов", nullptr, 0x08, 0x13, NO, 2, 0, B, false},
    {"Состояние вычислителя", "Время последней записи средних мощностей", nullptr, 0x08, 0x13, NO, 3, 0, DT, false},
    {"Состояние вычислителя", "Длительность периода интегрирования, мин", nullptr, 0x08, 0x13, NO, 8, 0, U8, false},
};
#undef ST

// All three rows share the 8-byte answer of command 0x04, parameter 0x00. Index 0 yields the whole
// date and time, index 3 the weekday text, and index 7 a boolean made from that byte.
constexpr TRow kTime[] = {
    {"Дата, время", "Текущие дата и время", nullptr, 0x04, 0x00, NO, 0, 0, DT, false},
    {"Дата, время", "День", "День недели", 0x04, 0x00, NO, 3, 0, S, false},
    {"Дата, время", "Зима", nullptr, 0x04, 0x00, NO, 7, 0, B, false},
};

// ---------------------------------------------------------------- generated groups

constexpr const char* kMonths[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                   "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

struct TEnergyGroup {
  // Base parameter of the group. For month groups, the month number 1 to 12 is ORed into its low
  // nibble.
  uint8_t Param;
  const char* Name;  // months: followed by the month name
  // When set, Build expands the entry into twelve groups, one per month, with the month name
  // appended to Name.
  bool Months;
};
// Ten entries give one group each and the two month entries give twelve each. That makes 10 + 2×12
// = 34 groups, each with six blocks from AddEnergyGroup.
constexpr TEnergyGroup kEnergyGroups[] = {
    {0x00, "Накопленная энергия от сброса", false},
    {0x10, "Накопленная энергия за текущий год", false},
    {0x20, "Накопленная энергия за предыдущий год", false},
    {0x30, "Накопленная энергия за месяц ", true},
    {0x40, "Накопленная энергия за текущие сутки", false},
    {0x50, "Накопленная энергия за предыдущие сутки", false},
    {0x60, "Накопленная активная энергия прямого направления", false},
    {0x90, "Накопленная энергия на начало текущего года", false},
    {0xA0, "Накопленная энергия на начало предыдущего года года", false},
    {0xB0, "Накопленная энергия на начало месяца ", true},
    {0xC0, "Накопленная энергия на начало текущих суток", false},
    {0xD0, "Накопленная энергия на начало предыдущих суток", false},
};

// Labels per sub-parameter kind (0 sum, N tariff, 5 losses) of the four directions.
constexpr const char* kEnergySum[] = {"A+ по сумме тарифов, кВт*ч", "A- по сумме тарифов, кВт*ч",
                                      "R+ по сумме тарифов, кВар*ч", "R- по сумме тарифов, кВар*ч"};
// Format strings with one {} for the tariff number. They are chosen at run time, so AddEnergyGroup
// wraps them in fmt::runtime.
constexpr const char* kEnergyTariff[] = {"A+ по тарифу №{}, кВт*ч", "A- по тарифу №{}, кВт*ч",
                                         "R+ по тарифу №{}, кВар*ч", "R- по тарифу №{}, кВар*ч"};
// Labels for sub-parameter 5, indexed by direction like the other two arrays.
constexpr const char* kEnergyLoss[] = {"потери по A+, кВт*ч", "потери по A-, кВт*ч", "потери по R+, кВар*ч",
                                       "потери по R-, кВар*ч"};

// Adds six blocks, subs 0 to 5, each requested with command 0x05: sub 0 is labelled as the sum, 1
// to 4 as tariffs and 5 as losses. Each block gets one double row per direction. Parameter 0x60
// gets three per-phase rows instead of four.
void AddEnergyGroup(TMercuryCatalogue& ACat, uint8_t AParam, const std::string& AGroup) {
  const bool phases = AParam == 0x60;
  for (uint16_t sub = 0; sub <= 5; ++sub) {
    const uint16_t block = ACat.AddBlock(0x05, AParam, sub, true);
    // Three or four rows at 4-byte steps need 12 or 16 data bytes. These are the two lengths
    // Merc230DataLengths accepts for command 0x05.
    for (int k = 0; k < (phases ? 3 : 4); ++k) {
      std::string name;
      if (phases) {
        if (sub == 0) name = fmt::format("A+ по фазе №{} по сумме тарифов, кВт*ч", k + 1);
        else if (sub == 5) name = fmt::format("A+ потери по фазе №{}, кВт*ч", k + 1);
        else name = fmt::format("A+ по фазе №{} по тарифу №{}, кВт*ч", k + 1, sub);
      } else {
        // For k = 2 and sub 3, the label comes from kEnergyTariff[2] with 3 substituted.
        if (sub == 0) name = kEnergySum[k];
        else if (sub == 5) name = kEnergyLoss[k];
        else name = fmt::format(fmt::runtime(kEnergyTariff[k]), sub);
      }
      TMercuryParam row;
      row.Group = AGroup;
      row.Name = std::move(name);
      row.BlockId = block;
      row.vType = varDouble;
      // The offset matches the four-byte values Merc230DecodeValue reads for command 0x05; k = 2
      // gives offset 8.
      row.Index = static_cast<uint8_t>(4 * k);
      ACat.AddParam(std::move(row));
    }
  }
}

// Journals: parameter, label at index 0, label at index 6 (nullptr: none), the second number
// of the label (0: none; else the first of a run over consecutive parameters).
struct TJournal {
  uint8_t Param;
  const char* First;
  const char* Second;
  // Second format argument. A value of 0 means the label gets only the record number.
  uint8_t Extra;
};
// Each entry becomes ten records in AddJournalRows. Entries with a Second label get two date rows
// per record, the others one.
constexpr TJournal kJournals[] = {
    {0x01, "Время №{} включения прибора", "Время №{} выключения прибора", 0},
    {0x02, "Время №{} до коррекции часов", "Время №{} после коррекции часов", 0},
    {0x03, "Время №{} включения фазы {}", "Время №{} выключения фазы {}", 1},
    {0x04, "Время №{} включения фазы {}", "Время №{} выключения фазы {}", 2},
    {0x05, "Время №{} включения фазы {}", "Время №{} выключения фазы {}", 3},
    {0x06, "Время №{} начала превышения лимита мощности", "Время №{} окончания превышения лимита мощности", 0},
    {0x07, "Время №{} коррекции тарифного расписания", nullptr, 0},
    {0x08, "Время №{} коррекции расписания праздничных дней", nullptr, 0},
    {0x09, "Время №{} сброса регистров накопленной энергии", nullptr, 0},
    {0x0A, "Время №{} инициализации массива средних мощностей", nullptr, 0},
    {0x0B, "Время №{} превышения лимита по энергии по тарифу {}", nullptr, 1},
    {0x0C, "Время №{} превышения лимита по энергии по тарифу {}", nullptr, 2},
    {0x0D, "Время №{} превышения лимита по энергии по тарифу {}", nullptr, 3},
    {0x0E, "Время №{} превышения лимита по энергии по тарифу {}", nullptr, 4},
    {0x0F, "Время №{} коррекции параметров контроля за превышением лимита мощности", nullptr, 0},
    {0x10, "Время №{} коррекции параметров контроля за превышением лимита энергии", nullptr, 0},
    {0x11, "Время №{} коррекции параметров учета технических потерь", nullptr, 0},
    {0x12, "Время №{} вскрытия прибора", "Время №{} закрытия прибора", 0},
    {0x15, "Время №{} коррекции расписания утренних и вечерних максимумов мощности", nullptr, 0},
    {0x16, "Время №{} сброса массива значений максимумов мощности", nullptr, 0},
};

// 0x20 .. 0x2F: out of and back into a limit, by limit kind and phase (or the frequency).
constexpr const char* kLimitKinds[] = {"мин предельное", "мин нормально", "макс нормально", "макс предельное"};
// Indexed together with kLimitKinds in Build to form the tail of the sixteen limit-journal labels.
constexpr const char* kLimitPlaces[] = {"по фазе 1", "по фазе 2", "по фазе 3", "частоты сети"};

// Adds ten records (sub 0 to 9) for one journal parameter with command 0x04, calling AddBlock once
// per record. Each record gets a date row at offset 0 and, when ASecond is not empty, a second row
// at offset 6.
void AddJournalRows(TMercuryCatalogue& ACat, uint8_t AParam, const std::string& AFirst, const std::string& ASecond,
                    uint8_t AExtra) {
  for (uint16_t record = 0; record < 10; ++record) {
    const uint16_t block = ACat.AddBlock(0x04, AParam, record, false);
    // An empty ASecond means one row per record.
    for (int k = 0; k < (ASecond.empty() ? 1 : 2); ++k) {
      const std::string& format = k == 0 ? AFirst : ASecond;
      TMercuryParam row;
      row.Group = MERC230_GROUP_JOURNALS;
      // The first {} is the record number, 1 to 10. When AExtra is nonzero it fills the second {};
      // for example, entry 0x04 at record 3 substitutes 4 and 2.
      row.Name = AExtra ? fmt::format(fmt::runtime(format), record + 1, AExtra)
                        : fmt::format(fmt::runtime(format), record + 1);
      row.BlockId = block;
      row.vType = varDate;
      // Offsets 0 and 6 select the first or second six-byte timestamp, the only choice
      // Merc230DecodeValue makes for command 0x04 with a nonzero parameter.
      row.Index = static_cast<uint8_t>(k == 0 ? 0 : 6);
      ACat.AddParam(std::move(row));
    }
  }
}

// Copies each literal row into a TMercuryParam and resolves its block through BlockOf.
template <size_t N>
void AddRows(TMercuryCatalogue& ACat, const TRow (&ARows)[N]) {
  for (const TRow& r : ARows) {
    TMercuryParam row;
    row.Group = r.Group;
    row.Name = r.Name;
    // A null description leaves the param's Description as it was default-constructed.
    if (r.Description) row.Description = r.Description;
    row.BlockId = ACat.BlockOf(r.Cmd, r.Param, r.Sub, r.Energy);
    row.vType = r.Type;
    row.Index = r.Index;
    row.SubIndex = r.SubIndex;
    ACat.AddParam(std::move(row));
  }
}

// The order of these calls fixes the order in which params reach the catalogue, and Seal comes
// after all of them.
void Build(TMercuryCatalogue& cat) {
  AddRows(cat, kCurrent);
  AddRows(cat, kFixed);
  AddRows(cat, kParams);
  AddRows(cat, kState);
  for (const TEnergyGroup& group : kEnergyGroups) {
    if (!group.Months) {
      AddEnergyGroup(cat, group.Param, group.Name);
      continue;
    }
    // Month m is ORed into the base. For example, 0x30 with month 3 becomes 0x33, and the group
    // name gets kMonths[2] appended after its trailing space.
    for (uint8_t month = 1; month <= 12; ++month)
      AddEnergyGroup(cat, static_cast<uint8_t>(group.Param | month), std::string(group.Name) + kMonths[month - 1]);
  }
  AddRows(cat, kTime);
  // A null Second becomes an empty string, which AddJournalRows treats as a one-row journal.
  for (const TJournal& j : kJournals) AddJournalRows(cat, j.Param, j.First, j.Second ? j.Second : "", j.Extra);
  // Sixteen limit journals, 0x20 to 0x2F. p % 4 picks the limit kind and p / 4 the place; for
  // example, p = 6 gives kind 2 at place 1, as parameter 0x26.
  for (uint8_t p = 0; p < 16; ++p) {
    const std::string tail = fmt::format("за {} допустимое значение {}", kLimitKinds[p % 4], kLimitPlaces[p / 4]);
    // Both labels share the tail and pass Extra 0, so only the record number is substituted.
    AddJournalRows(cat, static_cast<uint8_t>(0x20 + p), "Время №{} выхода " + tail, "Время №{} возврата " + tail, 0);
  }
  cat.Seal();
}

}  // namespace

// The lambda runs once, on the first call, under C++ rules for local statics. The catalogue is
// created with new and never deleted, so the returned reference stays valid until the process
// ends.
const TMercuryCatalogue& Mercury230Catalogue() {
  // Rows are indexed by address: built in place, never moved.
  static const TMercuryCatalogue* catalogue = [] {
    auto* cat = new TMercuryCatalogue;
    Build(*cat);
    return cat;
  }();
  return *catalogue;
}

}  // namespace zorvu
