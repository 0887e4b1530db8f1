#pragma once
// The Mercury 230 catalogue: seven group families, the literal rows as constexpr POD tables,
// the energy groups and the journals generated from small tables. Built once, shared.
#include "drivers/meters/MeterCatalogue.h"

namespace zorvu {

// Group names the driver's service tags refer to.
constexpr const char* MERC230_GROUP_CURRENT = "Текущие значения";
constexpr const char* MERC230_GROUP_FIXED = "Фиксированные значения";
constexpr const char* MERC230_GROUP_PARAMS = "Параметры счетчика";
constexpr const char* MERC230_GROUP_STATE = "Состояние вычислителя";
constexpr const char* MERC230_GROUP_TIME = "Дата, время";
constexpr const char* MERC230_GROUP_JOURNALS = "Журналы";

const TMercuryCatalogue& Mercury230Catalogue();

}  // namespace zorvu
