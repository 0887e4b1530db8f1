/*
 * Gives each current-value parameter number a display name. Numbers 1 to 23 take the fixed names
 * from the table in order, the rest up to CurrentParamCount get a numbered placeholder text, and
 * anything else gets an empty string.
 */
#include "drivers/meters2/upi/UpiCatalogue.h"

#include <fmt/format.h>

namespace zorvu::upi {

namespace {

constexpr const char* NamedParams[] = {
    "Активная мощность (фаза 1)",   "Активная мощность (фаза 2)",   "Активная мощность (фаза 3)",
    "Активная мощность (Сумма)",    "Реактивная мощность (фаза 1)", "Реактивная мощность (фаза 2)",
    "Реактивная мощность (фаза 3)", "Реактивная мощность (Сумма)",  "Полная мощность (фаза 1)",
    "Полная мощность (фаза 2)",     "Полная мощность (фаза 3)",     "Полная мощность (Сумма)",
    "Косинус (фаза 1)",             "Косинус (фаза 2)",             "Косинус (фаза 3)",
    "Косинус (Сумма)",              "Напряжение (фаза 1)",          "Напряжение (фаза 2)",
    "Напряжение (фаза 3)",          "Ток (фаза 1)",                 "Ток (фаза 2)",
    "Ток (фаза 3)",                 "Частота",
};

}  // namespace

std::string CurrentParamName(unsigned ANumber) {
  // Zero and numbers above CurrentParamCount (64) return an empty string.
  if (ANumber == 0 || ANumber > CurrentParamCount) return {};
  // Numbers are 1-based: 1 gives the first table entry and 23 the last; 24 to 64 fall through to
  // the numbered text.
  if (ANumber <= std::size(NamedParams)) return NamedParams[ANumber - 1];
  return fmt::format("Неизвестный параметр №{}", ANumber);
}

}  // namespace zorvu::upi
