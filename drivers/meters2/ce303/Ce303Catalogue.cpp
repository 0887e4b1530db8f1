/*
 * Holds the CE303 catalogue as constant data that the device reads at setup. Each entry of
 * Ce303Rows becomes one parameter, and rows that share a command share one read block.
 * Ce303EnergyGroups and Ce303EnergyKinds are combined by rule: each group prefix joins each kind
 * suffix to form a command, and each command gets the total and five tariff rows. Nothing here is
 * read at poll time, so changing a row changes the parameter list of newly built devices.
 */
#include "drivers/meters2/ce303/Ce303Catalogue.h"

#include <iterator>

namespace zorvu {

namespace {

// Numeric type codes stored in each row's Type field. The rows use only these seven, named after
// the variant types they stand for.
constexpr uint16_t tInteger = 3, tDouble = 5, tDate = 7, tString = 8, tBoolean = 11, tByte = 17, tWord = 18;
using D = TCe303Decoder;


// Group captions are shared by many rows, so the same pointer is used for every row of a group.
constexpr const char* Info = "Информация";
constexpr const char* DateTime = "Дата и время";
constexpr const char* Network = "Параметры сети";

}  // namespace

// Each row gives group, name, description (empty means the name is used), command, type, index and
// decoder. Index picks a field of a multi-part answer, and -1 means the whole value. For example,
// DATE_ has rows with index 0 to 3 for the parts and -1 for the full date, all served by one
// block.
const TCe303Row Ce303Rows[] = {
    {Info, "Технологический номер", "", "SNUMB", tString, -1, D::SimpleString},
    {Info, "Тип", "Тип счётчика", "IDENT", tString, -1, D::SimpleString},
    {Info, "Модель", "Модель счётчика", "MODEL", tWord, -1, D::SimpleString},
    {Info, "Расширенная модель", "Расширенная модель счётчика", "COMPL", tWord, -1, D::SimpleString},
    {Info, "Идентификатор ПО", "Идентификатор ПО счётчика", "ID_FW", tString, -1, D::SimpleString},
    {Info, "Технологическая версия", "", "SCSD_", tString, -1, D::SimpleString},

    {DateTime, "Переход на зимнее или летнее время", "", "TRSUM", tBoolean, -1, D::TRSUM},
    {DateTime, "День недели", "", "DATE_", tString, 0, D::Date},
    {DateTime, "Число", "", "DATE_", tByte, 1, D::Date},
    {DateTime, "Месяц", "", "DATE_", tByte, 2, D::Date},
    {DateTime, "Год", "", "DATE_", tWord, 3, D::Date},
    {DateTime, "Дата", "", "DATE_", tDate, -1, D::Date},
    {DateTime, "Час", "", "TIME_", tByte, 0, D::Time},
    {DateTime, "Минута", "", "TIME_", tByte, 1, D::Time},
    {DateTime, "Секунда", "", "TIME_", tByte, 2, D::Time},
    {DateTime, "Время", "", "TIME_", tDate, -1, D::Time},
    {DateTime, "Коэффициент коррекции", "Коэффициент коррекции хода часов", "Y_CAL", tInteger, -1, D::SimpleString},

    {Network, "Мощность активная потребленная", "", "POWEP", tDouble, 0, D::Array},
    {Network, "Мощность активная отпущеная", "", "POWEP", tDouble, 1, D::Array},
    {Network, "Мощность активная фаза A", "", "POWPP", tDouble, 0, D::Array},
    {Network, "Мощность активная фаза B", "", "POWPP", tDouble, 1, D::Array},
    {Network, "Мощность активная фаза C", "", "POWPP", tDouble, 2, D::Array},
    {Network, "Мощность реактивная потребленная", "", "POWEQ", tDouble, 0, D::Array},
    {Network, "Мощность реактивная отпущеная", "", "POWEQ", tDouble, 1, D::Array},
    {Network, "Мощность реактивная фаза A", "", "POWPQ", tDouble, 0, D::Array},
    {Network, "Мощность реактивная фаза B", "", "POWPQ", tDouble, 1, D::Array},
    {Network, "Мощность реактивная фаза C", "", "POWPQ", tDouble, 2, D::Array},
    {Network, "Напряжение фаза A", "", "VOLTA", tDouble, 0, D::Array},
    {Network, "Напряжение фаза B", "", "VOLTA", tDouble, 1, D::Array},
    {Network, "Напряжение фаза C", "", "VOLTA", tDouble, 2, D::Array},
    {Network, "Угол между напряжениями фазы A и B", "", "CORUU", tDouble, 0, D::Array},
    {Network, "Угол между напряжениями фазы B и C", "", "CORUU", tDouble, 1, D::Array},
    {Network, "Угол между напряжениями фазы C и A", "", "CORUU", tDouble, 2, D::Array},
    {Network, "Сила тока фаза A", "", "CURRE", tDouble, 0, D::Array},
    {Network, "Сила тока фаза B", "", "CURRE", tDouble, 1, D::Array},
    {Network, "Сила тока фаза C", "", "CURRE", tDouble, 2, D::Array},
    {Network, "Частота", "", "FREQU", tDouble, -1, D::Array},
    {Network, "Коэффициент активной мощности", "", "COS_f", tDouble, 0, D::Array},
    {Network, "Коэффициент активной мощности фаза A", "", "COS_f", tDouble, 1, D::Array},
    {Network, "Коэффициент активной мощности фаза B", "", "COS_f", tDouble, 2, D::Array},
    {Network, "Коэффициент активной мощности фаза C", "", "COS_f", tDouble, 3, D::Array},
    {Network, "Угол между векторами тока и напр фаза A", "", "CORIU", tDouble, 0, D::Array},
    {Network, "Угол между векторами тока и напр фаза B", "", "CORIU", tDouble, 1, D::Array},
    {Network, "Угол между векторами тока и напр фаза C", "", "CORIU", tDouble, 2, D::Array},
    {Network, "Коэффициент мощности tan", "", "TAN_f", tDouble, 0, D::Array},
    {Network, "Коэффициент мощности tan фаза A", "", "TAN_f", tDouble, 1, D::Array},
    {Network, "Коэффициент мощности tan фаза B", "", "TAN_f", tDouble, 2, D::Array},
    {Network, "Коэффициент мощности tan фаза C", "", "TAN_f", tDouble, 3, D::Array},
    {Network, "Напряжение нулевого провода", "", "VNULL", tDouble, -1, D::Array},
};
// Taken from std::size, so adding or removing rows needs no other change here.
const unsigned Ce303RowCount = static_cast<unsigned>(std::size(Ce303Rows));

// Period selects the block class that builds the request: current, the previous month or the
// previous day. Prefix "ET0" with kind suffix "PE" gives the command "ET0PE".
const TCe303EnergyGroup Ce303EnergyGroups[7] = {
    {"Энергия нарастающим итогом", "ET0", TCe303Period::Current},
    {"Энергия нар-й итог на конец пред-го месяц", "ENM", TCe303Period::PrevMonth},
    {"Энергия нар-й итог на конец пред-х суток", "END", TCe303Period::PrevDay},
    {"Энергия за текущий месяц", "ECM", TCe303Period::Current},
    {"Энергия за текущие сутки", "ECD", TCe303Period::Current},
    {"Энергия за предыдущий месяц", "EAM", TCe303Period::PrevMonth},
    {"Энергия за предыдущие сутки", "EAD", TCe303Period::PrevDay},
};

// Seven groups times four kinds make 28 commands, and each has Ce303TariffRows rows: 28 × 6 = 168
// parameters.
const TCe303EnergyKind Ce303EnergyKinds[4] = {
    {"PE", "Активная потребленная"},
    {"PI", "Активная отпущенная"},
    {"QE", "Реактивная потребленная"},
    {"QI", "Реактивная отпущенная"},
};

}  // namespace zorvu
