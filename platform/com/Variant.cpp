/*
 * Implements VARIANT and SAFEARRAY handling on the task allocator. VariantClear frees the BSTR or
 * array a VARIANT owns, and VariantCopy deep-copies them, so each VARIANT owns its payload alone.
 * Scalar conversion goes from VARIANT to Value, through VarAsType, and back. Arrays are
 * one-dimensional vectors of 8-byte elements. Their element type sits in the high byte of
 * fFeatures, where CopyArray, SafeArrayDestroy and VariantsEqual read it back.
 */
#include "platform/com/Variant.h"

#include <cstring>

namespace zorvu {

namespace {

constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;

bool ElementIsBstr(const SAFEARRAY* AArray) { return SafeArrayElementType(AArray) == VT_BSTR; }

// Makes a vector with the same type, lower bound and count. BSTR elements are duplicated one by
// one, with null slots staying null, so the two arrays never share strings. R8 elements are copied
// as raw bytes.
SAFEARRAY* CopyArray(const SAFEARRAY* ASource) {
  const uint32_t count = ASource->rgsabound[0].cElements;
  SAFEARRAY* copy = SafeArrayCreateVector(SafeArrayElementType(ASource), ASource->rgsabound[0].lLbound, count);
  if (!copy) return nullptr;
  if (ElementIsBstr(ASource)) {
    auto* from = static_cast<BSTR*>(ASource->pvData);
    auto* to = static_cast<BSTR*>(copy->pvData);
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i] ? SysAllocStringLen(from[i], SysStringLen(from[i])) : nullptr;
  } else {
    std::memcpy(copy->pvData, ASource->pvData, static_cast<size_t>(count) * ASource->cbElements);
  }
  return copy;
}

// Arrays pass only for R8 or BSTR elements. Scalars pass for VT_INT, VT_UINT and codes up to
// VT_UI8 except five listed ones, so VT_EMPTY (0) passes and VT_ARRAY|VT_I4 does not.
bool Supported(VARTYPE AType) {
  if (AType & VT_ARRAY) {
    const VARTYPE element = AType & ~VT_ARRAY;
    return element == VT_R8 || element == VT_BSTR;
  }
  if (AType == VT_INT || AType == VT_UINT) return true;
  return AType <= VT_UI8 && AType != 9 && AType != 12 && AType != 13 && AType != 14 && AType != 15;
}

}  // namespace

void VariantInit(VARIANT* AValue) { std::memset(AValue, 0, sizeof(VARIANT)); }

// Releases what the VARIANT owns according to its vt, then zeroes it. It then reads as empty, and
// a second clear frees nothing.
HRESULT VariantClear(VARIANT* AValue) {
  if (!AValue) return E_POINTER;
  if (AValue->vt == VT_BSTR) SysFreeString(AValue->bstrVal);
  else if ((AValue->vt & VT_ARRAY) && AValue->parray) SafeArrayDestroy(AValue->parray);
  VariantInit(AValue);
  return S_OK;
}

// The payload is duplicated into a local copy before ADest is cleared, so on E_OUTOFMEMORY ADest
// keeps its old value. A null BSTR or array pointer is copied as null.
HRESULT VariantCopy(VARIANT* ADest, const VARIANT* ASource) {
  if (!ADest || !ASource) return E_POINTER;
  if (ADest == ASource) return S_OK;
  VARIANT copy = *ASource;
  if (ASource->vt == VT_BSTR && ASource->bstrVal) {
    copy.bstrVal = SysAllocStringLen(ASource->bstrVal, SysStringLen(ASource->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((ASource->vt & VT_ARRAY) && ASource->parray) {
    copy.parray = CopyArray(ASource->parray);
    if (!copy.parray) return E_OUTOFMEMORY;
  }
  VariantClear(ADest);
  *ADest = copy;
  return S_OK;
}

VARTYPE ComVarType(uint16_t ADeclaredType) {
  if (ADeclaredType == varUnixTime) return VT_DATE;
  if (ADeclaredType == varLocalText) return VT_BSTR;
  return ADeclaredType;
}

// Builds the result in a local VARIANT and clears AResult only afterwards, so a throw leaves
// AResult as it was. Narrower types are cast and keep the low bits: an integer 300 as varShortInt
// becomes 44.
void ValueToVariant(const Value& AValue, VARIANT* AResult) {
  VARIANT v;
  VariantInit(&v);
  switch (AValue.VarType()) {
    case varEmpty: break;
    case varNull: v.vt = VT_NULL; break;
    case varSmallint: v.vt = VT_I2; v.iVal = static_cast<int16_t>(AValue.AsInteger()); break;
    case varInteger: v.vt = VT_I4; v.lVal = AValue.AsInteger(); break;
    case varSingle: v.vt = VT_R4; v.fltVal = static_cast<float>(AValue.AsDouble()); break;
    case varDouble: v.vt = VT_R8; v.dblVal = AValue.AsDouble(); break;
    case varCurrency: v.vt = VT_CY; v.cyVal.int64 = AValue.CurrencyRaw(); break;
    case varDate: v.vt = VT_DATE; v.date = AValue.AsDateTime(); break;
    case varBoolean: v.vt = VT_BOOL; v.boolVal = AValue.AsBoolean() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case varShortInt: v.vt = VT_I1; v.cVal = static_cast<int8_t>(AValue.AsInteger()); break;
    case varByte: v.vt = VT_UI1; v.bVal = static_cast<uint8_t>(AValue.AsUInt64()); break;
    case varWord: v.vt = VT_UI2; v.uiVal = static_cast<uint16_t>(AValue.AsUInt64()); break;
    case varLongWord: v.vt = VT_UI4; v.ulVal = static_cast<uint32_t>(AValue.AsUInt64()); break;
    case varInt64: v.vt = VT_I8; v.llVal = AValue.AsInt64(); break;
    case varUInt64: v.vt = VT_UI8; v.ullVal = AValue.AsUInt64(); break;
    default:
      // Any other Value type is accepted only when it is text, which becomes a BSTR from its
      // UTF-8.
      if (AValue.IsText()) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringUtf8(AValue.AsString());
      } else {
        throw EVariantTypeCastError("Invalid variant type");
      }
  }
  VariantClear(AResult);
  *AResult = v;
}

// VT_INT and VT_UINT are read from the 32-bit members. VT_BOOL is true for any non-zero value, not
// only VARIANT_TRUE.
Value VariantToValue(const VARIANT& AValue) {
  switch (AValue.vt) {
    case 0: return Value();
    case VT_NULL: return Value::Null();
    case VT_I2: return Value(AValue.iVal);
    case VT_I4: case VT_INT: return Value(AValue.lVal);
    case VT_R4: return Value(AValue.fltVal);
    case VT_R8: return Value(AValue.dblVal);
    case VT_CY: return Value::FromCurrencyRaw(AValue.cyVal.int64);
    case VT_DATE: return Value::FromDate(AValue.date);
    case VT_BSTR: return Value(BstrToUtf8(AValue.bstrVal));
    case VT_BOOL: return Value(AValue.boolVal != 0);
    case VT_I1: return Value(AValue.cVal);
    case VT_UI1: return Value(AValue.bVal);
    case VT_UI2: return Value(AValue.uiVal);
    case VT_UI4: case VT_UINT: return Value(AValue.ulVal);
    case VT_I8: return Value(AValue.llVal);
    case VT_UI8: return Value(AValue.ullVal);
    default: throw EVariantTypeCastError("Invalid variant type");
  }
}

HRESULT VariantChangeType(VARIANT* ADest, const VARIANT* ASource, uint16_t, VARTYPE AType) {
  if (!ADest || !ASource) return E_POINTER;
  // Checks run in this order: null pointers, unsupported types, identical types (a plain copy,
  // arrays included), then arrays or VT_ERROR on either side, which never convert.
  if (!Supported(AType) || !Supported(ASource->vt)) return DISP_E_BADVARTYPE;
  if (ASource->vt == AType) return VariantCopy(ADest, ASource);
  if ((AType & VT_ARRAY) || (ASource->vt & VT_ARRAY) || AType == VT_ERROR || ASource->vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;
  TOleVariant result;
  try {
    // VT_INT and VT_UINT convert as the 32-bit Value types, and the tag is then set back, so
    // VT_INT holds its value in lVal.
    const TVarType target = AType == VT_INT ? varInteger : AType == VT_UINT ? varLongWord : AType;
    ValueToVariant(VarAsType(VariantToValue(*ASource), target), &result);
    if (AType == VT_INT || AType == VT_UINT) result.Get().vt = AType;
  } catch (const EVariantOverflowError&) {
    return DISP_E_OVERFLOW;
  } catch (const std::exception&) {
    // any other refusal of the value (a date out of range, a NaN) is a mismatch too
    return DISP_E_TYPEMISMATCH;
  }
  // ASource has been fully read by this point, so the clear is correct even when ADest is ASource.
  VariantClear(ADest);
  *ADest = result.Get();
  // Zeroing result keeps its destructor from freeing the BSTR that ADest now holds.
  VariantInit(&result.Get());
  return S_OK;
}

// Only R8 and BSTR vectors are made; any other type gives null. fFeatures packs the type, so
// VT_BSTR (8) gives 0x0880. The data block requests one byte beyond the elements, so a count of 0
// still asks for one byte. The elements are zeroed, leaving every BSTR slot null.
SAFEARRAY* SafeArrayCreateVector(VARTYPE AType, int32_t ALowerBound, uint32_t ACount) {
  if (AType != VT_R8 && AType != VT_BSTR) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(CoTaskMemAlloc(sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  std::memset(array, 0, sizeof(SAFEARRAY));
  array->cDims = 1;
  array->fFeatures = static_cast<uint16_t>(FADF_HAVEVARTYPE | (AType << 8));
  array->cbElements = 8;
  array->rgsabound[0] = SAFEARRAYBOUND{ACount, ALowerBound};
  array->pvData = CoTaskMemAlloc(static_cast<size_t>(ACount) * 8 + 1);
  if (!array->pvData) {
    CoTaskMemFree(array);
    return nullptr;
  }
  std::memset(array->pvData, 0, static_cast<size_t>(ACount) * 8);
  return array;
}

VARTYPE SafeArrayElementType(const SAFEARRAY* AArray) {
  return AArray ? static_cast<VARTYPE>(AArray->fFeatures >> 8) : 0;
}

HRESULT SafeArrayDestroy(SAFEARRAY* AArray) {
  if (!AArray) return S_OK;
  if (ElementIsBstr(AArray)) {
    auto* items = static_cast<BSTR*>(AArray->pvData);
    for (uint32_t i = 0; i < AArray->rgsabound[0].cElements; ++i) SysFreeString(items[i]);
  }
  CoTaskMemFree(AArray->pvData);
  CoTaskMemFree(AArray);
  return S_OK;
}

// Arrays with null pointers are equal only when both are null, and the lower bound is not
// compared. R8 arrays compare bytes, so 0.0 and -0.0 differ. Scalars compare as Values, and a
// conversion that throws counts as unequal.
bool VariantsEqual(const VARIANT& A, const VARIANT& B) {
  if (A.vt != B.vt) return false;
  if (A.vt & VT_ARRAY) {
    if (!A.parray || !B.parray) return A.parray == B.parray;
    const SAFEARRAY& a = *A.parray;
    const SAFEARRAY& b = *B.parray;
    if (a.cDims != 1 || b.cDims != 1 || a.rgsabound[0].cElements != b.rgsabound[0].cElements ||
        a.cbElements != b.cbElements)
      return false;
    const uint32_t count = a.rgsabound[0].cElements;
    if (A.vt == (VT_ARRAY | VT_BSTR)) {
      auto* x = static_cast<BSTR*>(a.pvData);
      auto* y = static_cast<BSTR*>(b.pvData);
      for (uint32_t i = 0; i < count; ++i)
        if (BstrToUtf8(x[i]) != BstrToUtf8(y[i])) return false;
      return true;
    }
    return std::memcmp(a.pvData, b.pvData, static_cast<size_t>(count) * a.cbElements) == 0;
  }
  if (A.vt == VT_ERROR) return A.scode == B.scode;
  try {
    return VariantToValue(A) == VariantToValue(B);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zorvu
