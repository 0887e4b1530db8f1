#pragma once
// The SET-4TM / PSCh-4TM / SEB-1TM catalogue of a kind: literal rows as constexpr POD tables
// with a kind mask on every row, the energy groups generated from the period table. Built
// once per kind and shared by every device of it.
#include <cstdint>

#include "drivers/meters/MeterCatalogue.h"
#include "model/DeviceTypes.h"

namespace zorvu {

// A set of kinds 25..40, bit (kind - 25).
using TSetKinds = uint16_t;
constexpr TSetKinds SetKind(int AKind) { return static_cast<TSetKinds>(1u << (AKind - 25)); }
constexpr bool SetHasKind(TSetKinds AKinds, TDeviceType AKind) {
  return AKind >= dtPSCh405 && AKind <= dtSeb1TM03 && (AKinds & SetKind(AKind)) != 0;
}

constexpr const char* SET_GROUP_PARAMS = "Параметры счетчика";
constexpr const char* SET_GROUP_CURRENT = "Текущие значения";
constexpr const char* SET_GROUP_FIXED = "Фиксированные значения";
constexpr const char* SET_GROUP_FLAGS = "Программируемые флаги";
constexpr const char* SET_GROUP_QUALITY = "Параметры качества электричества";

// Labels of the rows the driver's service tags read.
constexpr const char* SET_ROW_A = "Постоянная счетчика, имп/кВт*ч";
constexpr const char* SET_ROW_KN = "Коэффициент трансформации по напряжению";
constexpr const char* SET_ROW_KI = "Коэффициент трансформации по току";
extern const char* const SET_ROW_TI[3];
extern const char* const SET_ROW_SLICE[3];
extern const char* const SET_ROW_POINTER[3];
// The four power thresholds A(+), A(-), R(+), R(-) of the quality group.
constexpr const char* SET_ROW_THRESH[4] = {"Порог мощности A(+)", "Порог мощности A(-)", "Порог мощности R(+)",
                                            "Порог мощности R(-)"};

// The catalogue of a kind 25..40 (an empty one for any other kind).
const TMercuryCatalogue& SetCatalogue(TDeviceType AKind);

}  // namespace zorvu
