#pragma once
// OPC error codes and their texts, quality texts, variant type names and the small value
// helpers shared by the OPC DA/HDA server and the OPC DA client.
//
// The COM pieces of this family (task-allocator frees, process COM security, the Global
// Interface Table) belong to the COM layer and come with it; nothing here touches COM.
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/TimeUtils.h"
#include "platform/HResult.h"

namespace zorvu {

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT OPC_S_CURRENTVALUE = 0x40041005;
constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001u);
constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004u);
constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006u);
constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007u);
constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008u);
constexpr HRESULT OPC_E_INVALIDFILTER = static_cast<HRESULT>(0xC0040009u);
constexpr HRESULT OPC_E_INVALIDATTRID = static_cast<HRESULT>(0xC004100Cu);
constexpr HRESULT OPC_E_WRITEQUERY = static_cast<HRESULT>(0xC0048000u);
constexpr HRESULT OPC_E_INVALID_PID = static_cast<HRESULT>(0xC0040203u);
constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = static_cast<HRESULT>(0xC0040403u);
constexpr HRESULT OPC_E_UNKNOWNATTRID = static_cast<HRESULT>(0xC0041008u);

// Access rights of an OPC item: bit 0 readable, bit 1 writable.
constexpr uint8_t OPC_READABLE = 1;
constexpr uint8_t OPC_WRITEABLE = 2;
using TAccessRights = uint8_t;

// What an OPC server answers for its own error codes (IOPCCommon::GetErrorString); the
// COM client layer adapts an outside server to it.
class IOpcErrorStrings {
 public:
  virtual ~IOpcErrorStrings() = default;
  virtual std::optional<std::string> GetErrorString(HRESULT ACode) = 0;
};

// The text of a code of the OPC error table; false for a code the table does not hold.
bool GetOpcErrorTableText(HRESULT ACode, std::string& AText);
// "S_OK (0000)", "OPC_S_CLAMP (4000E)", "Unknown Error (12345678)".
std::string GetOpcErrorName(HRESULT ACode);
// The system's message for a code: on Linux, a table of the COM and RPC codes the COM layer
// gives (none for others).
std::optional<std::string> SystemMessageText(HRESULT ACode);
// Table text, else the server's own text, else the system's, else
// "Unknown error code %.8x".
std::string GetOpcErrorText(IOpcErrorStrings* AServer, HRESULT ACode);

// The whole text of an OPC quality word: "Good limit ok", "Bad comm failure limit ok",
// "limit ok" ... (a tag's QualityAsString once the OPC DA part is registered).
std::string OpcQualityText(uint16_t AQuality);
// "Smallint", "UnixTime", "Unknown" ...
std::string GetVarTypeName(uint16_t AVarType);
bool IsSupportedVarType(uint16_t AVarType);
// The FILETIME's calendar fields as a date-time, without a zone change.
TDateTime OpcFileTimeToDateTime(const FILETIME& AFileTime);
TAccessRights AccessRightsFromMask(uint32_t AMask);

}  // namespace zorvu
