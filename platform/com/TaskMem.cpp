/*
 * Implements task memory and BSTRs on top of malloc. Each CoTaskMemAlloc block carries a
 * 16-byte-aligned size header, and an atomic counter of live blocks lets tests detect leaks. The
 * process-wide IMalloc forwards to these functions. A BSTR is a task block holding two 32-bit
 * words followed by UTF-16 text and a terminating 0; the second word holds the text's length in
 * bytes, which SysStringLen reads back.
 */
#include "platform/com/TaskMem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/CodePages.h"

namespace zorvu {

namespace {

std::atomic<int64_t> GLive{0};

// Each block carries its size ahead of the caller's bytes (for GetSize and Realloc).
struct alignas(16) TBlockHeader {
  size_t Size;
};

// Valid only for pointers that CoTaskMemAlloc returned; steps back over the header.
TBlockHeader* HeaderOf(void* APtr) { return static_cast<TBlockHeader*>(APtr) - 1; }

class TTaskAllocator : public IMalloc {
 public:
  HRESULT QueryInterface(const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = (AIID == IID_IUnknown || AIID == IMalloc::IID_) ? this : nullptr;
    return *AObject ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }  // process-wide, never freed
  uint32_t Release() override { return 1; }
  void* Alloc(size_t ASize) override { return CoTaskMemAlloc(ASize); }
  void* Realloc(void* APtr, size_t ASize) override {
    if (!APtr) return CoTaskMemAlloc(ASize);
    // The old block stays valid when the new allocation fails, since it is freed only after a
    // successful copy.
    void* fresh = CoTaskMemAlloc(ASize);
    if (!fresh) return nullptr;
    // Copies the smaller of the two sizes, so shrinking truncates and growing leaves the tail
    // uninitialized.
    std::memcpy(fresh, APtr, std::min(ASize, HeaderOf(APtr)->Size));
    CoTaskMemFree(APtr);
    return fresh;
  }
  void Free(void* APtr) override { CoTaskMemFree(APtr); }
  size_t GetSize(void* APtr) override { return APtr ? HeaderOf(APtr)->Size : static_cast<size_t>(-1); }
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

TTaskAllocator GAllocator;

}  // namespace

void* CoTaskMemAlloc(size_t ASize) {
  // A size of 0 still allocates the header and returns a distinct non-null pointer.
  auto* header = static_cast<TBlockHeader*>(std::malloc(sizeof(TBlockHeader) + ASize));
  if (!header) return nullptr;
  header->Size = ASize;
  GLive.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

void CoTaskMemFree(void* APtr) {
  if (!APtr) return;
  GLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(HeaderOf(APtr));
}

int64_t CoTaskMemLiveCount() { return GLive.load(std::memory_order_relaxed); }

HRESULT CoGetMalloc(uint32_t AMemContext, IMalloc** AMalloc) {
  if (!AMalloc) return E_POINTER;
  *AMalloc = nullptr;
  // Any memory context other than 1 is refused.
  if (AMemContext != 1) return static_cast<HRESULT>(0x80070057u);
  *AMalloc = &GAllocator;
  return S_OK;
}

LPWSTR TaskStrDup(std::string_view AUtf8) {
  const std::u16string wide = Utf8ToUtf16(AUtf8);
  auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
  if (!text) return nullptr;
  std::memcpy(text, wide.data(), wide.size() * sizeof(WCHAR));
  // The added terminator is why the allocation is one character larger than the text.
  text[wide.size()] = 0;
  return text;
}

std::u16string WideString(LPCWSTR AText) { return AText ? std::u16string(AText) : std::u16string(); }

std::string WideToUtf8(LPCWSTR AText) { return AText ? Utf16ToUtf8(AText) : std::string(); }

BSTR SysAllocStringLen(LPCWSTR AText, uint32_t ALength) {
  // [length in bytes][characters][0]
  auto* block = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * 2 + (ALength + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  block[1] = ALength * sizeof(WCHAR);
  auto* text = reinterpret_cast<BSTR>(block + 2);
  // A null AText gives ALength zero characters instead of a copy.
  if (AText) std::memcpy(text, AText, ALength * sizeof(WCHAR));
  else std::memset(text, 0, ALength * sizeof(WCHAR));
  text[ALength] = 0;
  return text;
}

BSTR SysAllocString(LPCWSTR AText) {
  // A null input gives a null BSTR, unlike SysAllocStringLen, which allocates a zero-filled
  // string.
  if (!AText) return nullptr;
  return SysAllocStringLen(AText, static_cast<uint32_t>(std::char_traits<char16_t>::length(AText)));
}

BSTR SysAllocStringUtf8(std::string_view AUtf8) {
  const std::u16string wide = Utf8ToUtf16(AUtf8);
  return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

void SysFreeString(BSTR AText) {
  // Steps back over the two leading words to the pointer CoTaskMemAlloc returned.
  if (AText) CoTaskMemFree(reinterpret_cast<uint32_t*>(AText) - 2);
}

uint32_t SysStringLen(BSTR AText) {
  // The byte count sits just before the text; 6 bytes gives 3 characters.
  return AText ? reinterpret_cast<uint32_t*>(AText)[-1] / sizeof(WCHAR) : 0;
}

std::string BstrToUtf8(BSTR AText) {
  return AText ? Utf16ToUtf8(std::u16string_view(AText, SysStringLen(AText))) : std::string();
}

}  // namespace zorvu
