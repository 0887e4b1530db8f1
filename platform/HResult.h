#pragma once
// HRESULT: the result codes of write results and history reads (and, later, of the COM
// layer, which should take these rather than define its own).
#include <cstdint>

namespace zorvu {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// OPC HDA: more values than the count asked for; no values in the range.
constexpr HRESULT OPC_S_MOREDATA = 0x40041003;
constexpr HRESULT OPC_S_NODATA = 0x40041002;

inline bool SUCCEEDED(HRESULT AResult) { return AResult >= 0; }
inline bool FAILED(HRESULT AResult) { return AResult < 0; }

}  // namespace zorvu
