// libFuzzer target: a random BSTR (or number) converted by VariantChangeType to a random
// VARTYPE, then back to a BSTR. A conversion either succeeds with the type asked for or
// answers one of its error codes; nothing leaks from the task allocator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/com/Variant.h"

using namespace zorvu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 3) return 0;
  const int64_t allocations = CoTaskMemLiveCount();
  const VARTYPE target = static_cast<VARTYPE>(AData[0] | (AData[1] << 8));
  const uint8_t kind = AData[2];
  AData += 3;
  ASize -= 3;
  VARIANT source;
  VariantInit(&source);
  if (kind % 2 == 0) {
    std::u16string text;
    for (size_t i = 0; i + 1 < ASize; i += 2) text.push_back(static_cast<char16_t>(AData[i] | (AData[i + 1] << 8)));
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  } else {
    source.vt = static_cast<VARTYPE>(kind >> 1);
    std::memcpy(&source.llVal, AData, ASize < 8 ? ASize : 8);
    if (source.vt == VT_BSTR || (source.vt & VT_ARRAY) || source.vt > VT_UINT) source.vt = VT_R8;
  }
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = VariantChangeType(&result, &source, 0, target);
  if (hr == S_OK) {
    if (result.vt != target) std::abort();
    VARIANT text;
    VariantInit(&text);
    VariantChangeType(&text, &result, 0, VT_BSTR);
    VariantClear(&text);
  } else if (hr != DISP_E_OVERFLOW && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_BADVARTYPE) {
    std::abort();
  }
  VariantClear(&result);
  VariantClear(&source);
  if (CoTaskMemLiveCount() != allocations) std::abort();
  return 0;
}
