/*
 * Decides how an Omni tag address is treated. Each lookup first checks the free registers, then
 * scans its own table of inclusive ranges. OmniAddressClass gives the value type, space, byte
 * order and register count to apply. OmniShownType gives what the type list shows. The two tables
 * differ at their ends: 4995 gets no class but is shown as "String".
 */
#include "gui/editors/OmniAddressMap.h"

#include "foundation/Value.h"

namespace zorvu::gui {

namespace {

// Both bounds are included.
bool In(int64_t AValue, int64_t AFirst, int64_t ALast) { return AValue >= AFirst && AValue <= ALast; }

bool FreeRegister(int64_t AAddress, bool AModicon) {
  // With Modicon 1..600 is one free block, so addresses such as 150 and 550 are free only in that
  // mode.
  if (AModicon) return In(AAddress, 1, 600);
  return In(AAddress, 1, 126) || In(AAddress, 201, 326) || In(AAddress, 401, 526);
}

struct TMapRow {
  int64_t First, Last;
  uint16_t vType;
  TModbusSpaceType Space;
  std::optional<TModbusFormat> Format;
  int RegsCount;
};

// The rows do not overlap, so the first match is the only match; a count of 0 means the tag keeps
// its register count.
const TMapRow MAP_ROWS[] = {
    {1001, 3000, varBoolean, msRC, std::nullopt, 0},  {3001, 4000, varWord, msRHR, mf_10, 0},
    {4001, 4992, varOleStr, msRHR, mf_01, 4},         {5001, 5999, varLongWord, msRHR, mf_3210, 0},
    {6001, 8999, varSingle, msRHR, mf_1032, 0},       {13001, 14000, varWord, msRHR, mf_10, 0},
    {14001, 14499, varOleStr, msRHR, mf_01, 8},       {15001, 16999, varLongWord, msRHR, mf_3210, 0},
    {17001, 18999, varSingle, msRHR, mf_1032, 0},
};

struct TShownRow {
  int64_t First, Last;
  const char* Text;
};

// The rows do not overlap, so at most one of them sets the text even though the loop never stops
// early.
constexpr TShownRow SHOWN_ROWS[] = {
    {1001, 3000, "Bool"},    {3001, 4000, "UInt16"},  {13001, 14000, "UInt16"}, {4001, 5000, "String"},
    {14001, 14500, "String"}, {5001, 6000, "UInt32"}, {15001, 17000, "UInt32"}, {6001, 9000, "Float"},
    {17001, 19000, "Float"},
};

}  // namespace

std::optional<TOmniAddressClass> OmniAddressClass(int64_t AAddress, bool AModicon) {
  if (FreeRegister(AAddress, AModicon)) {
    TOmniAddressClass free;
    free.FreeType = true;
    return free;
  }
  for (const TMapRow& row : MAP_ROWS)
    if (In(AAddress, row.First, row.Last)) {
      TOmniAddressClass fixed;
      fixed.vType = row.vType;
      fixed.Space = row.Space;
      fixed.Format = row.Format;
      fixed.RegsCount = row.RegsCount;
      return fixed;
    }
  return std::nullopt;
}

TOmniShownType OmniShownType(int64_t AAddress, bool AModicon) {
  TOmniShownType shown;
  if (FreeRegister(AAddress, AModicon)) {
    shown.Enabled = true;
    return shown;
  }
  for (const TShownRow& row : SHOWN_ROWS)
    if (In(AAddress, row.First, row.Last)) shown.Text = row.Text;
  return shown;
}

}  // namespace zorvu::gui
