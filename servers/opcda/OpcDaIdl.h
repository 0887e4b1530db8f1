/*
 * Gives the server's COM objects the exact binary shapes that OPC DA clients call into. Each
 * interface is an abstract class over IUnknown whose pure virtual methods make up its vtable, and
 * each carries its identifier as a static IID_ member made by ZORVU_OPC_IID. Calls are
 * batch-shaped: a count goes in with parallel arrays of OPCHANDLE server handles or item ID
 * strings, and records and HRESULT arrays come back through pointer-to-pointer out-parameters. The
 * records nest: an OPCBROWSEELEMENT holds an OPCITEMPROPERTIES, which points to OPCITEMPROPERTY
 * entries. Fixed-width enums and the BOOL alias keep every field at a set byte width.
 */
#pragma once
// The OPC Data Access (1.0, 2.0, 3.0) and OPC Common interfaces and records, declared by us
// from the published specifications in their method order, on our COM layer. The records
// keep the 64-bit Windows layout (checked below). The OPC HDA declarations are in
// OpcHdaIdl.h.
#include <cstdint>

#include "foundation/TimeUtils.h"
#include "platform/com/ComInterfaces.h"
#include "platform/com/Variant.h"

namespace zorvu {

using OPCHANDLE = uint32_t;
using BOOL = int32_t;

// The enums have a uint32_t base, so a field such as dwServerState takes four bytes in a record,
// as the size checks below count it. Their values start at 1, so zero names no source, state or
// scope.
enum OPCDATASOURCE : uint32_t { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
// The values count up from 1: OPC_STATUS_FAILED is 2 and OPC_STATUS_COMM_FAULT is 6. A new state
// belongs at the end, or every later value shifts.
enum OPCSERVERSTATE : uint32_t {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED,
  OPC_STATUS_NOCONFIG,
  OPC_STATUS_SUSPENDED,
  OPC_STATUS_TEST,
  OPC_STATUS_COMM_FAULT
};
// The three connection scopes take 1 to 3 and the three plain scopes 4 to 6, so OPC_ENUM_PRIVATE
// is 4 and OPC_ENUM_ALL is 6.
enum OPCENUMSCOPE : uint32_t {
  OPC_ENUM_PRIVATE_CONNECTIONS = 1,
  OPC_ENUM_PUBLIC_CONNECTIONS,
  OPC_ENUM_ALL_CONNECTIONS,
  OPC_ENUM_PRIVATE,
  OPC_ENUM_PUBLIC,
  OPC_ENUM_ALL
};
// Unlike the other enums this one starts at 0, so OPC_NOENUM is the zero value and OPC_ENUMERATED
// is 2.
enum OPCEUTYPE : uint32_t { OPC_NOENUM = 0, OPC_ANALOG, OPC_ENUMERATED };

// These are 16 bits wide, like the wQuality fields of OPCITEMSTATE and OPCITEMVQT.
constexpr uint16_t OPC_QUALITY_GOOD = 0xC0;
constexpr uint16_t OPC_QUALITY_OUT_OF_SERVICE = 0x1C;

// The two success codes have the top bit clear. The failure codes below have it set, so their
// unsigned literals lie above the signed range, and the explicit cast makes them the negative
// values that failure checks test for.
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = 0x0004000D;
constexpr HRESULT OPC_S_INUSE = 0x0004000F;
constexpr HRESULT OPC_E_DUPLICATENAME = static_cast<HRESULT>(0xC004000Cu);
constexpr HRESULT OPC_E_DEADBANDNOTSET = static_cast<HRESULT>(0xC0040400u);

struct OPCITEMDEF {
  LPWSTR szAccessPath;
  LPWSTR szItemID;
  BOOL bActive;
  OPCHANDLE hClient;
  uint32_t dwBlobSize;
  uint8_t* pBlob;
  VARTYPE vtRequestedDataType;
  uint16_t wReserved;
};

// Returned through ppAddResults and ppValidationResults. Its hServer is the same OPCHANDLE kind
// that the other calls take in their phServer arrays.
struct OPCITEMRESULT {
  OPCHANDLE hServer;
  VARTYPE vtCanonicalDataType;
  uint16_t wReserved;
  uint32_t dwAccessRights;
  uint32_t dwBlobSize;
  uint8_t* pBlob;
};

// Returned through ppItemValues of IOPCSyncIO::Read. Each record pairs hClient with a timestamp, a
// quality and a VARIANT value.
struct OPCITEMSTATE {
  OPCHANDLE hClient;
  FILETIME ftTimeStamp;
  uint16_t wQuality;
  uint16_t wReserved;
  VARIANT vDataValue;
};

// The per-item input of both WriteVQT methods. wQuality and ftTimeStamp each have their own BOOL
// ...Specified flag beside them.
struct OPCITEMVQT {
  VARIANT vDataValue;
  BOOL bQualitySpecified;
  uint16_t wQuality;
  uint16_t wReserved;
  BOOL bTimeStampSpecified;
  uint32_t dwReserved;
  FILETIME ftTimeStamp;
};

// Trace of the 56 asserted below: three 8-byte FILETIMEs take 24 bytes, the state, group count and
// bandwidth add 12 (36), and the four 16-bit version fields add 8 (44). Then 4 bytes of padding
// align szVendorInfo at 48, and the pointer ends the record at 56.
struct OPCSERVERSTATUS {
  FILETIME ftStartTime;
  FILETIME ftCurrentTime;
  FILETIME ftLastUpdateTime;
  OPCSERVERSTATE dwServerState;
  uint32_t dwGroupCount;
  uint32_t dwBandWidth;
  uint16_t wMajorVersion;
  uint16_t wMinorVersion;
  uint16_t wBuildNumber;
  uint16_t wReserved;
  LPWSTR szVendorInfo;
};

// Trace of the asserted 80: the two strings take 16 bytes, four 32-bit fields plus dwBlobSize add
// 20 (36), and padding moves pBlob to 40, ending at 48. The two VARTYPEs and dwEUType add 8 (56),
// and the 24-byte VARIANT ends at 80.
struct OPCITEMATTRIBUTES {
  LPWSTR szAccessPath;
  LPWSTR szItemID;
  BOOL bActive;
  OPCHANDLE hClient;
  OPCHANDLE hServer;
  uint32_t dwAccessRights;
  uint32_t dwBlobSize;
  uint8_t* pBlob;
  VARTYPE vtRequestedDataType;
  VARTYPE vtCanonicalDataType;
  OPCEUTYPE dwEUType;
  VARIANT vEUInfo;
};

// Trace of the asserted 56: vtDataType, wReserved and dwPropertyID fill 8 bytes, the two strings
// add 16 (24) and the VARIANT adds 24 (48). hrErrorID and dwReserved fill the last 8, so no
// padding is needed.
struct OPCITEMPROPERTY {
  VARTYPE vtDataType;
  uint16_t wReserved;
  uint32_t dwPropertyID;
  LPWSTR szItemID;
  LPWSTR szDescription;
  VARIANT vValue;
  HRESULT hrErrorID;
  uint32_t dwReserved;
};

// 24 bytes: 8 for hrErrorID and dwNumProperties, 8 for the pointer, then dwReserved and 4 bytes of
// tail padding.
struct OPCITEMPROPERTIES {
  HRESULT hrErrorID;
  uint32_t dwNumProperties;
  OPCITEMPROPERTY* pItemProperties;
  uint32_t dwReserved;
};

// Embeds OPCITEMPROPERTIES by value, so any change to that record changes this one. The strings
// take 16 bytes, the flag and reserved fields 8 and the nested record 24, giving the asserted 48.
struct OPCBROWSEELEMENT {
  LPWSTR szName;
  LPWSTR szItemID;
  uint32_t dwFlagValue;
  uint32_t dwReserved;
  OPCITEMPROPERTIES ItemProperties;
};

// Each check stops the build if a field is added, removed, reordered or resized, because clients
// read these records at fixed offsets.
static_assert(sizeof(OPCITEMATTRIBUTES) == 80);
static_assert(sizeof(OPCSERVERSTATUS) == 56);
static_assert(sizeof(OPCITEMPROPERTY) == 56);
static_assert(sizeof(OPCBROWSEELEMENT) == 48);

// Declares a static constexpr IID_ in the class it appears in. A derived interface such as
// IOPCSyncIO2 declares its own, which hides the base's, so each class's IID_ names that class's
// own identifier.
#define ZORVU_OPC_IID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
  static constexpr IID IID_ = MakeGuid(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)

// The slots follow IUnknown's in declaration order. A client calls by slot, so inserting or
// reordering a method here shifts every later slot and sends calls to the wrong method.
class IOPCServer : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A4D, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT AddGroup(LPCWSTR szName, BOOL bActive, uint32_t dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                           int32_t* pTimeBias, float* pPercentDeadband, uint32_t dwLCID, OPCHANDLE* phServerGroup,
                           uint32_t* pRevisedUpdateRate, const IID& riid, IUnknown** ppUnk) = 0;
  // Unlike IOPCCommon::GetErrorString, this one takes a locale argument. The two are separate
  // slots on separate interfaces.
  virtual HRESULT GetErrorString(HRESULT dwError, uint32_t dwLocale, LPWSTR* ppString) = 0;
  virtual HRESULT GetGroupByName(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) = 0;
  virtual HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) = 0;
  virtual HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
  virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, const IID& riid, IUnknown** ppUnk) = 0;
};

class IOPCCommon : public IUnknown {
 public:
  ZORVU_OPC_IID(0xF31DFDE2, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
  virtual HRESULT SetLocaleID(uint32_t dwLcid) = 0;
  virtual HRESULT GetLocaleID(uint32_t* pdwLcid) = 0;
  virtual HRESULT QueryAvailableLocaleIDs(uint32_t* pdwCount, uint32_t** pdwLcid) = 0;
  virtual HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) = 0;
  virtual HRESULT SetClientName(LPCWSTR szName) = 0;
};

class IOPCShutdown : public IUnknown {
 public:
  ZORVU_OPC_IID(0xF31DFDE1, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
  virtual HRESULT ShutdownRequest(LPCWSTR szReason) = 0;
};

// Each batch method takes dwCount along with its input arrays and hands back an HRESULT array
// through ppErrors.
class IOPCItemMgt : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A54, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT AddItems(uint32_t dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                           HRESULT** ppErrors) = 0;
  virtual HRESULT ValidateItems(uint32_t dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
  virtual HRESULT RemoveItems(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
  virtual HRESULT SetActiveState(uint32_t dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) = 0;
  // phServer and phClient are parallel: the client handle at each index goes with the server
  // handle at the same index.
  virtual HRESULT SetClientHandles(uint32_t dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                   HRESULT** ppErrors) = 0;
  virtual HRESULT SetDatatypes(uint32_t dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                               HRESULT** ppErrors) = 0;
  virtual HRESULT CreateEnumerator(const IID& riid, IUnknown** ppUnk) = 0;
};

class IOPCGroupStateMgt : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A50, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT GetState(uint32_t* pUpdateRate, BOOL* pActive, LPWSTR* ppName, int32_t* pTimeBias,
                           float* pPercentDeadband, uint32_t* pLCID, OPCHANDLE* phClientGroup,
                           OPCHANDLE* phServerGroup) = 0;
  virtual HRESULT SetState(uint32_t* pRequestedUpdateRate, uint32_t* pRevisedUpdateRate, BOOL* pActive,
                           int32_t* pTimeBias, float* pPercentDeadband, uint32_t* pLCID,
                           OPCHANDLE* phClientGroup) = 0;
  virtual HRESULT SetName(LPCWSTR szName) = 0;
  virtual HRESULT CloneGroup(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) = 0;
};

// Derives from IOPCGroupStateMgt, so its vtable opens with GetState through CloneGroup and a
// pointer to it also serves as the base interface. The keep-alive pair comes after those slots.
class IOPCGroupStateMgt2 : public IOPCGroupStateMgt {
 public:
  ZORVU_OPC_IID(0x8E368666, 0xD72E, 0x4F78, 0x87, 0xED, 0x64, 0x76, 0x11, 0xC6, 0x1C, 0x9F);
  virtual HRESULT SetKeepAlive(uint32_t dwKeepAliveTime, uint32_t* pdwRevisedKeepAliveTime) = 0;
  virtual HRESULT GetKeepAlive(uint32_t* pdwKeepAliveTime) = 0;
};

class IOPCSyncIO : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A52, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT Read(OPCDATASOURCE dwSource, uint32_t dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                       HRESULT** ppErrors) = 0;
  virtual HRESULT Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) = 0;
};

class IOPCSyncIO2 : public IOPCSyncIO {
 public:
  ZORVU_OPC_IID(0x730F5F0F, 0x55B1, 0x4C81, 0x9E, 0x18, 0xFF, 0x8A, 0x09, 0x04, 0xE1, 0xFA);
  // Returns values, qualities and timestamps as separate parallel arrays, not as OPCITEMSTATE
  // records.
  virtual HRESULT ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, VARIANT** ppvValues,
                             uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) = 0;
  virtual HRESULT WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) = 0;
};

class IOPCItemDeadbandMgt : public IUnknown {
 public:
  ZORVU_OPC_IID(0x5946DA93, 0x8B39, 0x4EC8, 0xAB, 0x3D, 0xAA, 0x73, 0xDF, 0x5B, 0xC8, 0x6F);
  virtual HRESULT SetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float* pPercentDeadband,
                                  HRESULT** ppErrors) = 0;
  virtual HRESULT GetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float** ppPercentDeadband,
                                  HRESULT** ppErrors) = 0;
  virtual HRESULT ClearItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
};

// The client implements this and the server calls it. The data-change and read-complete calls
// carry parallel arrays of dwCount client handles, values, qualities, timestamps and errors.
class IOPCDataCallback : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A70, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT OnDataChange(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                               HRESULT hrMastererror, uint32_t dwCount, OPCHANDLE* phClientItems,
                               VARIANT* pvValues, uint16_t* pwQualities, FILETIME* pftTimeStamps,
                               HRESULT* pErrors) = 0;
  virtual HRESULT OnReadComplete(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                 HRESULT hrMastererror, uint32_t dwCount, OPCHANDLE* phClientItems,
                                 VARIANT* pvValues, uint16_t* pwQualities, FILETIME* pftTimeStamps,
                                 HRESULT* pErrors) = 0;
  virtual HRESULT OnWriteComplete(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, uint32_t dwCount,
                                  OPCHANDLE* pClienthandles, HRESULT* pErrors) = 0;
  virtual HRESULT OnCancelComplete(uint32_t dwTransid, OPCHANDLE hGroup) = 0;
};

class IEnumOPCItemAttributes : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A55, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT Next(uint32_t celt, OPCITEMATTRIBUTES** ppItemArray, uint32_t* pceltFetched) = 0;
  virtual HRESULT Skip(uint32_t celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;
};

// OPC_NS_FLAT is 2. The browse direction, type and filter enums below also number their members
// from 1.
enum OPCNAMESPACETYPE : uint32_t { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT };
enum OPCBROWSEDIRECTION : uint32_t { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN, OPC_BROWSE_TO };
enum OPCBROWSETYPE : uint32_t { OPC_BRANCH = 1, OPC_LEAF, OPC_FLAT };
enum OPCBROWSEFILTER : uint32_t { OPC_BROWSE_FILTER_ALL = 1, OPC_BROWSE_FILTER_BRANCHES, OPC_BROWSE_FILTER_ITEMS };
// These are distinct bits, so a flag value of 3 has both set.
constexpr uint32_t OPC_BROWSE_HASCHILDREN = 1;
constexpr uint32_t OPC_BROWSE_ISITEM = 2;

class IOPCBrowseServerAddressSpace : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A4F, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) = 0;
  virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) = 0;
  // Takes OPCBROWSETYPE, not the OPCBROWSEFILTER that IOPCBrowse::Browse takes. Both enums use the
  // values 1 to 3 but name different things, so they must not be mixed.
  virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                   VARTYPE vtDataTypeFilter, uint32_t dwAccessRightsFilter,
                                   IEnumString** ppIEnumString) = 0;
  virtual HRESULT GetItemID(LPCWSTR szItemDataID, LPWSTR* szItemID) = 0;
  virtual HRESULT BrowseAccessPaths(LPCWSTR szItemID, IEnumString** ppIEnumString) = 0;
};

class IOPCItemProperties : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A72, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  virtual HRESULT QueryAvailableProperties(LPCWSTR szItemID, uint32_t* pdwCount, uint32_t** ppPropertyIDs,
                                           LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) = 0;
  virtual HRESULT GetItemProperties(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs, VARIANT** ppvData,
                                    HRESULT** ppErrors) = 0;
  virtual HRESULT LookupItemIDs(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs,
                                LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) = 0;
};

class IOPCBrowse : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39227004, 0xA18F, 0x4B57, 0x8B, 0x0A, 0x52, 0x35, 0x67, 0x0F, 0x44, 0x68);
  // Returns one OPCITEMPROPERTIES per item ID through ppItemProperties. Each one points to its own
  // array of OPCITEMPROPERTY entries.
  virtual HRESULT GetProperties(uint32_t dwItemCount, LPCWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                uint32_t dwPropertyCount, uint32_t* pdwPropertyIDs,
                                OPCITEMPROPERTIES** ppItemProperties) = 0;
  virtual HRESULT Browse(LPCWSTR szItemID, LPWSTR* pszContinuationPoint, uint32_t dwMaxElementsReturned,
                         OPCBROWSEFILTER dwBrowseFilter, LPCWSTR szElementNameFilter, LPCWSTR szVendorFilter,
                         BOOL bReturnAllProperties, BOOL bReturnPropertyValues, uint32_t dwPropertyCount,
                         uint32_t* pdwPropertyIDs, BOOL* pbMoreElements, uint32_t* pdwCount,
                         OPCBROWSEELEMENT** ppBrowseElements) = 0;
};

// Addresses items by LPCWSTR ID strings instead of OPCHANDLE server handles.
class IOPCItemIO : public IUnknown {
 public:
  ZORVU_OPC_IID(0x85C0B427, 0x2893, 0x4CBC, 0xBD, 0x78, 0xE5, 0xFC, 0x51, 0x46, 0xF0, 0x8F);
  virtual HRESULT Read(uint32_t dwCount, LPCWSTR* pszItemIDs, uint32_t* pdwMaxAge, VARIANT** ppvValues,
                       uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) = 0;
  virtual HRESULT WriteVQT(uint32_t dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) = 0;
};

class IOPCAsyncIO2 : public IUnknown {
 public:
  ZORVU_OPC_IID(0x39C13A71, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
  // Read, Write and the refresh methods return the pdwCancelID value that Cancel2 takes.
  virtual HRESULT Read(uint32_t dwCount, OPCHANDLE* phServer, uint32_t dwTransactionID, uint32_t* pdwCancelID,
                       HRESULT** ppErrors) = 0;
  virtual HRESULT Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, uint32_t dwTransactionID,
                        uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT Refresh2(OPCDATASOURCE dwSource, uint32_t dwTransactionID, uint32_t* pdwCancelID) = 0;
  virtual HRESULT Cancel2(uint32_t dwCancelID) = 0;
  virtual HRESULT SetEnable(BOOL bEnable) = 0;
  virtual HRESULT GetEnable(BOOL* pbEnable) = 0;
};

// Derives from IOPCAsyncIO2, so Read through GetEnable keep their slots and the max-age and VQT
// methods follow them.
class IOPCAsyncIO3 : public IOPCAsyncIO2 {
 public:
  ZORVU_OPC_IID(0x0967B97B, 0x36EF, 0x423E, 0xB6, 0xF8, 0x6B, 0xFF, 0x1E, 0x40, 0xD3, 0x9D);
  virtual HRESULT ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, uint32_t dwTransactionID,
                             uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, uint32_t dwTransactionID,
                           uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT RefreshMaxAge(uint32_t dwMaxAge, uint32_t dwTransactionID, uint32_t* pdwCancelID) = 0;
};

// Component categories of OPC servers.
constexpr CATID CATID_OPCDAServer10 = MakeGuid(0x63D5F430, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
// Compile-time GUIDs built by MakeGuid in the same way as the interface identifiers, so they can
// be used in constant expressions.
constexpr CATID CATID_OPCDAServer20 = MakeGuid(0x63D5F432, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
constexpr CATID CATID_OPCDAServer30 = MakeGuid(0xCC603642, 0x66D7, 0x48F1, 0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7);
constexpr CATID CATID_OPCHDAServer10 = MakeGuid(0x7DE5B060, 0xE089, 0x11D2, 0xA5, 0xE6, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99);

}  // namespace zorvu
