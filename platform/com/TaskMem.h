#pragma once
// The COM task allocator: what a server hands to a client (result arrays, strings) the
// client frees with it. It counts live allocations so that tests can see nothing leaks.
// BSTR and wide strings are UTF-16 and come from it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/ComBase.h"

namespace zorvu {

using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using BSTR = char16_t*;

void* CoTaskMemAlloc(size_t ASize);
void CoTaskMemFree(void* APtr);
// Allocations of the task allocator not yet freed.
int64_t CoTaskMemLiveCount();

// IMalloc of the task allocator (CoGetMalloc with memory context 1).
class IMalloc : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x00000002, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  virtual void* Alloc(size_t ASize) = 0;
  virtual void* Realloc(void* APtr, size_t ASize) = 0;
  virtual void Free(void* APtr) = 0;
  virtual size_t GetSize(void* APtr) = 0;
  virtual int DidAlloc(void* APtr) = 0;
  virtual void HeapMinimize() = 0;
};
HRESULT CoGetMalloc(uint32_t AMemContext, IMalloc** AMalloc);

// A wide string (LPWSTR) of the task allocator from UTF-8 text.
LPWSTR TaskStrDup(std::string_view AUtf8);
// UTF-8 of a zero-terminated wide string; "" for null.
std::string WideToUtf8(LPCWSTR AText);
std::u16string WideString(LPCWSTR AText);

// BSTR: length-prefixed UTF-16, from the task allocator.
BSTR SysAllocString(LPCWSTR AText);
BSTR SysAllocStringLen(LPCWSTR AText, uint32_t ALength);
BSTR SysAllocStringUtf8(std::string_view AUtf8);
void SysFreeString(BSTR AText);
uint32_t SysStringLen(BSTR AText);
std::string BstrToUtf8(BSTR AText);

}  // namespace zorvu
