// The OWEN parameter tables.
#include "drivers/equipment/owen/OwenCatalogue.h"

namespace zorvu::owen {

namespace {

// Group names, plus the shared descriptions used by every input row and every output row.
constexpr const char* kCommon = "Общие";
constexpr const char* kInputs = "Состояния входов";
constexpr const char* kOutputs = "Состояния выходов";
constexpr const char* kInput = "Измеренная величина";
constexpr const char* kOutput = "Состояние дискретного выхода";

// Rows that every model has: read-only, offset 0, with the type codes 8, 8 and 3.
constexpr TOwenRow kCommonRows[] = {
    {kCommon, "Название прибора", kHashName, 0, 8, true, "Название прибора"},
    {kCommon, "Версия", kHashVersion, 0, 8, true, "Версия прошивки прибора"},
    {kCommon, "Код ошибки", kHashNetError, 0, 3, true, "Код сетевой ошибки при последнем обращении к прибору"},
};

// Eight read-only inputs of type 4 and eight writable outputs of type 11. Channel n has offset
// n-1, so "Вход 3" is read at the device address + 2.
constexpr TOwenRow kTrm138Rows[] = {
    {kInputs, "Вход 1", kHashInput, 0, 4, true, kInput},     {kInputs, "Вход 2", kHashInput, 1, 4, true, kInput},
    {kInputs, "Вход 3", kHashInput, 2, 4, true, kInput},     {kInputs, "Вход 4", kHashInput, 3, 4, true, kInput},
    {kInputs, "Вход 5", kHashInput, 4, 4, true, kInput},     {kInputs, "Вход 6", kHashInput, 5, 4, true, kInput},
    {kInputs, "Вход 7", kHashInput, 6, 4, true, kInput},     {kInputs, "Вход 8", kHashInput, 7, 4, true, kInput},
    {kOutputs, "Выход 1", kHashOutput, 0, 11, false, kOutput}, {kOutputs, "Выход 2", kHashOutput, 1, 11, false, kOutput},
    {kOutputs, "Выход 3", kHashOutput, 2, 11, false, kOutput}, {kOutputs, "Выход 4", kHashOutput, 3, 11, false, kOutput},
    {kOutputs, "Выход 5", kHashOutput, 4, 11, false, kOutput}, {kOutputs, "Выход 6", kHashOutput, 5, 11, false, kOutput},
    {kOutputs, "Выход 7", kHashOutput, 6, 11, false, kOutput}, {kOutputs, "Выход 8", kHashOutput, 7, 11, false, kOutput},
};

}  // namespace

// Both spans view static arrays, so they stay valid for the whole run.
std::span<const TOwenRow> OwenCommonRows() { return kCommonRows; }
std::span<const TOwenRow> Trm138Rows() { return kTrm138Rows; }

}  // namespace zorvu::owen
