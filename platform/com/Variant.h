#pragma once
// VARIANT: the OLE value of the COM boundary, laid out as on 64-bit Windows (24 bytes).
// It covers VT_EMPTY to VT_UI8, BSTR, DATE, CY, ERROR and one-dimensional arrays of R8
// and BSTR. Conversions go through the program's Value and its VarAsType, so the COM
// boundary and the tags keep one set of rules.
#include <cstdint>

#include "foundation/Value.h"
#include "platform/com/TaskMem.h"

namespace zorvu {

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using SCODE = int32_t;

constexpr VARTYPE VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7, VT_BSTR = 8,
                  VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19,
                  VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_ARRAY = 0x2000;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct CY {
  int64_t int64;
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    int32_t lVal;
    uint32_t ulVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    SAFEARRAY* parray;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  };
};
static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on 64-bit");

void VariantInit(VARIANT* AValue);
HRESULT VariantClear(VARIANT* AValue);
HRESULT VariantCopy(VARIANT* ADest, const VARIANT* ASource);
// The OLE conversion: DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when
// it cannot be converted, DISP_E_BADVARTYPE for a type we do not hold. ADest may be ASource.
HRESULT VariantChangeType(VARIANT* ADest, const VARIANT* ASource, uint16_t AFlags, VARTYPE AType);

// Value <-> VARIANT. The tag model's own codes 272 and 273 arrive as VT_DATE and VT_BSTR.
void ValueToVariant(const Value& AValue, VARIANT* AResult);
// Raises EVariantTypeCastError for an array or a type without a Value.
Value VariantToValue(const VARIANT& AValue);
// The VARTYPE a declared tag type has at the COM boundary.
VARTYPE ComVarType(uint16_t ADeclaredType);

// One-dimensional arrays of VT_R8 or VT_BSTR (elements of 8 bytes); from the task allocator.
SAFEARRAY* SafeArrayCreateVector(VARTYPE AType, int32_t ALowerBound, uint32_t ACount);
HRESULT SafeArrayDestroy(SAFEARRAY* AArray);
// The element type the array was made for (kept in fFeatures' high byte by us).
VARTYPE SafeArrayElementType(const SAFEARRAY* AArray);

// Same type and same content; arrays: one dimension, same count and element size, BSTR
// arrays compared as strings, others byte by byte.
bool VariantsEqual(const VARIANT& A, const VARIANT& B);

// Holds one VARIANT and clears it when it goes.
class TOleVariant {
 public:
  TOleVariant() { VariantInit(&FValue); }
  explicit TOleVariant(const Value& AValue) {
    VariantInit(&FValue);
    ValueToVariant(AValue, &FValue);
  }
  TOleVariant(const TOleVariant& AOther) {
    VariantInit(&FValue);
    VariantCopy(&FValue, &AOther.FValue);
  }
  TOleVariant& operator=(const TOleVariant& AOther) {
    if (this != &AOther) VariantCopy(&FValue, &AOther.FValue);
    return *this;
  }
  ~TOleVariant() { VariantClear(&FValue); }
  VARIANT* operator&() { return &FValue; }
  const VARIANT& Get() const { return FValue; }
  VARIANT& Get() { return FValue; }

 private:
  VARIANT FValue;
};

}  // namespace zorvu
