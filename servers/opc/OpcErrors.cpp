/*
 * Turns OPC and COM result codes, quality words and variant type numbers into text. Two tables
 * kept in ascending unsigned code order are searched by binary search: the OPC table serves both
 * names and texts, and the system table supplies the platform-style messages. GetOpcErrorText
 * tries the OPC table, then the server, then the system table, then a formatted fallback, in that
 * order. The quality text is what the OPC DA part registers as the tags' quality text, and the
 * remaining helpers are small conversions shared by server and client.
 */
#include "servers/opc/OpcErrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "model/Quality.h"

namespace zorvu {

namespace {

// One row of the OPC error table: the code as unsigned, the symbolic name used by GetOpcErrorName
// and the text used by GetOpcErrorTableText.
struct TOpcErrorRow {
  uint32_t Code;
  const char* Name;
  const char* Text;
};

// In code order (unsigned), so a lookup can search it.
constexpr std::array<TOpcErrorRow, 59> OpcErrorTable = {{
    {0x00000000, "S_OK", "Success"},
    {0x0004000D, "OPC_S_UNSUPPORTEDRATE", "The server does not support the requested data rate but will use the closest available rate."},
    {0x0004000E, "OPC_S_CLAMP", "A value passed to WRITE was accepted but the output was clamped."},
    {0x0004000F, "OPC_S_INUSE", "The operation cannot be performed because the object is being referenced."},
    {0x00040200, "OPC_S_ALREADYACKED", "The condition has already been acknowleged."},
    {0x00040201, "OPC_S_INVALIDBUFFERTIME", "The buffer time parameter was invalid."},
    {0x00040202, "OPC_S_INVALIDMAXSIZE", "The max size parameter was invalid."},
    {0x00040203, "OPC_S_INVALIDKEEPALIVETIME", "The KeepAliveTime parameter was invalid."},
    {0x00040303, "OPC_S_LOW_AUTHN_LEVEL", "Server expected higher level of authentication."},
    {0x00040404, "OPC_S_DATAQUEUEOVERFLOW", "Not every detected change has been returned since the server's buffer reached its limit and had to purge out the oldest data."},
    {0x0004040B, "OPCCPX_S_FILTER_NO_DATA", "The filter returned no data."},
    {0x40041002, "OPC_S_NODATA", "No data found within the specified time boundaries."},
    {0x40041003, "OPC_S_MOREDATA", "There is more data satisfying the query than was returned."},
    {0x40041005, "OPC_S_CURRENTVALUE", "The server only returns current values for the requested item attributes."},
    {0x40041006, "OPC_S_EXTRADATA", "Additional data satisfying the query was found."},
    {0x4004100E, "OPC_S_INSERTED", "The requested insert occurred."},
    {0x4004100F, "OPC_S_REPLACED", "The requested replace occurred."},
    {0x80004001, "E_NOTIMPL", "Not implemented"},
    {0x80004004, "E_ABORT", "Operation aborted."},
    {0x80004005, "E_FAIL", "Unspecified error."},
    {0x80041007, "OPC_W_NOFILTER", "The server does not support this filter."},
    {0x80070057, "E_INVALIDARG", "One or more arguments are invalid."},
    {0xC0040001, "OPC_E_INVALIDHANDLE", "The value of the handle is invalid."},
    {0xC0040004, "OPC_E_BADTYPE", "The server cannot convert the data between the\rrequested data type and the canonical data type."},
    {0xC0040005, "OPC_E_PUBLIC", "The requested operation cannot be done on a public group."},
    {0xC0040006, "OPC_E_BADRIGHTS", "The item's access rights do not allow the operation."},
    {0xC0040007, "OPC_E_UNKNOWNITEMID", "The item ID is not defined in the server address space or no longer exists in the server address space."},
    {0xC0040008, "OPC_E_INVALIDITEMID", "The item ID does not conform to the server's syntax."},
    {0xC0040009, "OPC_E_INVALIDFILTER", "The filter string was not valid."},
    {0xC004000A, "OPC_E_UNKNOWNPATH", "The item's access path is not known to the server."},
    {0xC004000B, "OPC_E_RANGE", "The value was out of range."},
    {0xC004000C, "OPC_E_DUPLICATENAME", "Duplicate name not allowed."},
    {0xC0040010, "OPC_E_INVALIDCONFIGFILE", "The server's configuration file is an invalid format."},
    {0xC0040011, "OPC_E_NOTFOUND", "The requested object (e.g. a public group) was not found."},
    {0xC0040203, "OPC_E_INVALID_PID", "The specified property ID is not valid for the item."},
    {0xC0040204, "OPC_E_INVALIDTIME", "The time does not match the latest active time."},
    {0xC0040205, "OPC_E_BUSY", "A refresh is currently in progress."},
    {0xC0040206, "OPC_E_NOINFO", "Information is not available."},
    {0xC0040301, "OPC_E_PRIVATE_ACTIVE", "OPC Security: A session using private OPC credentials is already active."},
    {0xC0040302, "OPC_E_LOW_IMPERS_LEVEL", "Server requires higher impersonation level to access secured"},
    {0xC0040400, "OPC_E_DEADBANDNOTSET", "The item deadband has not been set for this item."},
    {0xC0040401, "OPC_E_DEADBANDNOTSUPPORTED", "The item does not support deadband."},
    {0xC0040402, "OPC_E_NOBUFFERING", "The server does not support buffering of data items that are collected at a faster rate than the group update rate."},
    {0xC0040403, "OPC_E_INVALIDCONTINUATIONPOINT", "The continuation point is not valid."},
    {0xC0040405, "OPC_E_RATENOTSET", "There is no sampling rate set for the specified item."},
    {0xC0040406, "OPC_E_NOTSUPPORTED", "The server does not support writing of quality and/or timestamp."},
    {0xC0040407, "OPCCPX_E_TYPE_CHANGED", "The dictionary and/or type description for the item has changed."},
    {0xC0040408, "OPCCPX_E_FILTER_DUPLICATE", "A data filter item with the specified name already exists."},
    {0xC0040409, "OPCCPX_E_FILTER_INVALID", "The data filter value does not conform to the server's syntax."},
    {0xC004040A, "OPCCPX_E_FILTER_ERROR", "An error occurred when the filter value was applied to the source data."},
    {0xC0041001, "OPC_E_MAXEXCEEDED", "The maximum number of values requested exceeds the server's limit."},
    {0xC0041004, "OPC_E_INVALIDAGGREGATE", "The aggregate requested is not valid."},
    {0xC0041008, "OPC_E_UNKNOWNATTRID", "The server does not support this attribute."},
    {0xC0041009, "OPC_E_NOT_AVAIL", "The requested aggregate is not available for the specified item."},
    {0xC004100A, "OPC_E_INVALIDDATATYPE", "The supplied value for the attribute is not a correct data type."},
    {0xC004100B, "OPC_E_DATAEXISTS", "Unable to insert - data already present."},
    {0xC004100C, "OPC_E_INVALIDATTRID", "The supplied attribute ID is not valid."},
    {0xC004100D, "OPC_E_NODATAEXISTS", "The server has no value for the specified time and item ID."},
    {0xC0048000, "OPC_E_WRITEQUERY", "Exceeded the maximum number of write queries."},
}};

// Binary search over the OPC table. The cast to unsigned puts failure codes, which are negative as
// HRESULT, after the success codes, as the table is ordered. For example, 0xC0040007 is found
// after 0x4004100F and not before S_OK.
const TOpcErrorRow* FindRow(HRESULT ACode) {
  const uint32_t code = static_cast<uint32_t>(ACode);
  auto it = std::lower_bound(OpcErrorTable.begin(), OpcErrorTable.end(), code,
                             [](const TOpcErrorRow& ARow, uint32_t ACode) { return ARow.Code < ACode; });
  // lower_bound may stop at a larger code or at the end, so only an exact match yields a row; any
  // other code gives null.
  return it != OpcErrorTable.end() && it->Code == code ? &*it : nullptr;
}

}  // namespace

// Leaves AText untouched when the code is not in the table, so callers must test the result before
// using the text.
bool GetOpcErrorTableText(HRESULT ACode, std::string& AText) {
  const TOpcErrorRow* row = FindRow(ACode);
  if (!row) return false;
  // Copies the row's static text into the caller's string.
  AText = row->Text;
  return true;
}

// {:04X} pads to at least four upper-case hex digits and never truncates. For example, 0xC0040007
// gives "OPC_E_UNKNOWNITEMID (C0040007)", and an absent code keeps its digits after "Unknown
// Error".
std::string GetOpcErrorName(HRESULT ACode) {
  const TOpcErrorRow* row = FindRow(ACode);
  return fmt::format("{} ({:04X})", row ? row->Name : "Unknown Error", static_cast<uint32_t>(ACode));
}

namespace {

// Linux has no message table of HRESULT codes: the texts of the COM and RPC codes our COM
// layer gives, as the system words them, in code order.
constexpr std::array<std::pair<uint32_t, const char*>, 19> SystemMessages = {{
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x80010119, "Security must be initialized before any interfaces are marshalled or unmarshalled. It cannot be "
                 "changed once initialized."},
    {0x8001011F, "This operation returned because the timeout period expired."},
    {0x80020005, "Type mismatch."},
    {0x80020008, "Bad variable type."},
    {0x8002000A, "Out of present range."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x800401F3, "Invalid class string"},
    {0x80070005, "Access is denied."},
    {0x8007000E, "Not enough memory resources are available to complete this operation."},
    {0x80070057, "The parameter is incorrect."},
    {0x800706BA, "The RPC server is unavailable."},
}};

}  // namespace

// Same search as FindRow over the system table, which must also stay in unsigned code order. A
// code the table lacks gives no text: 0x80004002 is found, while 0x80004006 falls between rows and
// answers nullopt.
std::optional<std::string> SystemMessageText(HRESULT ACode) {
  const uint32_t code = static_cast<uint32_t>(ACode);
  auto it = std::lower_bound(SystemMessages.begin(), SystemMessages.end(), code,
                             [](const auto& ARow, uint32_t ACode) { return ARow.first < ACode; });
  if (it == SystemMessages.end() || it->first != code) return std::nullopt;
  return std::string(it->second);
}

// The order matters: the OPC table wins even where the system table also holds the code.
// E_INVALIDARG yields "One or more arguments are invalid." and never "The parameter is
// incorrect.".
std::string GetOpcErrorText(IOpcErrorStrings* AServer, HRESULT ACode) {
  std::string text;
  if (GetOpcErrorTableText(ACode, text)) return text;
  // A null server skips straight to the system table.
  if (AServer) {
    try {
      // An empty optional from the server also falls through to the system table.
      if (std::optional<std::string> own = AServer->GetErrorString(ACode)) return *own;
    } catch (const std::exception&) {
      // a server that fails to answer counts as one without a text
    }
  }
  if (std::optional<std::string> system = SystemMessageText(ACode)) return *system;
  // The last resort: eight lower-case, zero-padded hex digits, so any code produces some text.
  return fmt::format("Unknown error code {:08x}", static_cast<uint32_t>(ACode));
}

// Builds the status word, then the substatus word, then the limit text; each word carries a
// trailing space so the next part follows. A status other than Bad, Uncertain or Good adds
// nothing, leaving only the limit text. An unlisted substatus keeps just the status word, so
// Uncertain with an unlisted substatus and limit bits 2 gives "Uncertain limit high".
std::string OpcQualityText(uint16_t AQuality) {
  std::string text;
  // QualityStatus and QualitySubStatus split the word into its parts; the limit bits are read
  // separately at the end.
  const uint16_t status = QualityStatus(AQuality);
  const uint16_t substatus = QualitySubStatus(AQuality);
  switch (status) {
    case QualityBad:
      text = "Bad ";
      switch (substatus) {
        case QualityConfigError: text += "Config error "; break;
        case QualityNotConnected: text += "not connected "; break;
        case QualityDeviceFailure: text += "device failure "; break;
        case QualitySensorFailure: text += "sensor failure "; break;
        case QualityLastKnown: text += "last known "; break;
        case QualityCommFailure: text += "comm failure "; break;
        case QualityOutOfService: text += "out of service "; break;
        default: break;
      }
      break;
    case QualityUncertain:
      text = "Uncertain ";
      switch (substatus) {
        case QualityLastUsable: text += "last usable "; break;
        case QualitySensorCal: text += "sensor cal "; break;
        case QualityEguExceeded: text += "egu exceeded "; break;
        case QualitySubNormal: text += "sub normal "; break;
        default: break;
      }
      break;
    case QualityGood:
      text = "Good ";
      // Good has only one named substatus; any other substatus leaves plain "Good ".
      if (substatus == QualityLocalOverride) text += "local override ";
      break;
    default: break;
  }
  // Indexed by the limit bits of the word, so these four texts must stay in the order of the
  // values 0 to 3 that those bits take.
  static const char* const Limits[] = {"limit ok", "limit low", "limit high", "limit const"};
  return text + Limits[AQuality & QualityLimitMask];
}

// Only the listed type numbers have names. Any other number answers "Unknown", including a type
// with the array flag set, such as 0x2005.
std::string GetVarTypeName(uint16_t AVarType) {
  switch (AVarType) {
    case 0: return "Empty";
    case 1: return "Null";
    case 2: return "Smallint";
    case 3: return "Integer";
    case 4: return "Single";
    case 5: return "Double";
    case 6: return "Currency";
    case 7: return "Date";
    case 8: return "OleStr";
    case 9: return "Dispatch";
    case 10: return "Error";
    case 11: return "Boolean";
    case 12: return "Variant";
    case 16: return "ShortInt";
    case 17: return "Byte";
    case 18: return "Word";
    case 19: return "LongWord";
    case 20: return "Int64";
    case 21: return "Uint64";
    case 272: return "UnixTime";
    case 273: return "LocalText";
    default: return "Unknown";
  }
}

// The array flag is stripped first, so an array passes exactly when its element type does. For
// example, 0x2005 becomes 5 and is supported, while 0x2009 becomes 9 and is not.
bool IsSupportedVarType(uint16_t AVarType) {
  constexpr uint16_t VtArray = 0x2000;
  const uint16_t type = AVarType & ~VtArray;
  return type == 0 || (type >= 2 && type <= 8) || type == 11 || (type >= 16 && type <= 20) || type == 22 ||
         type == 23;
}

// Passes straight to FileTimeToDateTime, so OPC code converts FILETIMEs the same way as the rest
// of the program.
TDateTime OpcFileTimeToDateTime(const FILETIME& AFileTime) { return FileTimeToDateTime(AFileTime); }

// Keeps only the low byte of the mask: 0x103 becomes 3, readable and writable, and every higher
// bit is dropped.
TAccessRights AccessRightsFromMask(uint32_t AMask) { return static_cast<TAccessRights>(AMask & 0xFF); }

}  // namespace zorvu
