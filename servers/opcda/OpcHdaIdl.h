/*
 * Declares the OPC Historical Data Access interfaces as abstract classes over IUnknown, together
 * with the enums, constants and records their methods pass, and the server-list interfaces that
 * find servers by category. The pure virtual methods fix the vtable slots a COM peer calls
 * through, so their order and signatures must stay as declared; a reordered or inserted method
 * shifts every later slot. Record sizes are pinned by static_asserts. Output arrays and strings
 * follow the COM rule that the callee allocates them with the task allocator and the caller frees
 * them.
 */
#pragma once
// The OPC Historical Data Access 1.20 interfaces and records and the OPC server list
// (IOPCServerList2, IOPCEnumGUID), declared by us from the published specifications in
// their method order, on our COM layer. The records keep the 64-bit Windows layout.
#include <cstdint>

#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

// Each enum has a uint32_t base so it is four bytes wide, the size of the DWORD a COM peer passes.
// Starting at 1 leaves 0 outside every listed status.
enum OPCHDA_SERVERSTATUS : uint32_t { OPCHDA_UP = 1, OPCHDA_DOWN, OPCHDA_INDETERMINATE };
// Values run 1..3 by implicit increment, so inserting a name in the middle would renumber the
// names after it.
enum OPCHDA_BROWSEDIRECTION : uint32_t { OPCHDA_BROWSE_UP = 1, OPCHDA_BROWSE_DOWN, OPCHDA_BROWSE_DIRECT };
// BRANCH=1 through ITEMS=4; IOPCHDA_Browser::GetEnum takes one of these to choose what its string
// enumerator lists.
enum OPCHDA_BROWSETYPE : uint32_t { OPCHDA_BRANCH = 1, OPCHDA_LEAF, OPCHDA_FLAT, OPCHDA_ITEMS };
// Powers of two, so both capabilities can be reported at once: read plus insert is 1|2 = 3.
enum OPCHDA_ANNOTATIONCAPABILITIES : uint32_t { OPCHDA_READANNOTATIONCAP = 1, OPCHDA_INSERTANNOTATIONCAP = 2 };
// Bit flags that combine: a server supporting insert and raw delete reports 0x01|0x08 = 0x09. In
// C++, ORing two enumerators yields an int, so the result needs a cast back to
// OPCHDA_UPDATECAPABILITIES before it is stored.
enum OPCHDA_UPDATECAPABILITIES : uint32_t {
  OPCHDA_INSERTCAP = 0x01,
  OPCHDA_REPLACECAP = 0x02,
  OPCHDA_INSERTREPLACECAP = 0x04,
  OPCHDA_DELETERAWCAP = 0x08,
  OPCHDA_DELETEATTIMECAP = 0x10
};
// EQUAL=1 through NOTEQUAL=6. CreateBrowse takes one operator per filter, at the same index as its
// attribute ID and filter value.
enum OPCHDA_OPERATORCODES : uint32_t {
  OPCHDA_EQUAL = 1,
  OPCHDA_LESS,
  OPCHDA_LESSEQUAL,
  OPCHDA_GREATER,
  OPCHDA_GREATEREQUAL,
  OPCHDA_NOTEQUAL
};
// INSERT=1, REPLACE=2, UPSERT=3, DELETE=4; OPCHDA_MODIFIEDITEM::pEditType holds one of these per
// returned value.
enum OPCHDA_EDITTYPE : uint32_t { OPCHDA_INSERT = 1, OPCHDA_REPLACE, OPCHDA_UPSERT, OPCHDA_DELETE };
// Starts at 0, and each later name is one more than the one before it: OPCHDA_INTERPOLATIVE is 1,
// OPCHDA_MINIMUM 8 and OPCHDA_ANNOTATIONS 24. Clients exchange these numbers through haAggregate,
// so an entry inserted into the list would change every value after it.
enum OPCHDA_AGGREGATE : uint32_t {
  OPCHDA_NOAGGREGATE = 0,
  OPCHDA_INTERPOLATIVE,
  OPCHDA_TOTAL,
  OPCHDA_AVERAGE,
  OPCHDA_TIMEAVERAGE,
  OPCHDA_COUNT,
  OPCHDA_STDEV,
  OPCHDA_MINIMUMACTUALTIME,
  OPCHDA_MINIMUM,
  OPCHDA_MAXIMUMACTUALTIME,
  OPCHDA_MAXIMUM,
  OPCHDA_START,
  OPCHDA_END,
  OPCHDA_DELTA,
  OPCHDA_REGSLOPE,
  OPCHDA_REGCONST,
  OPCHDA_REGDEV,
  OPCHDA_VARIANCE,
  OPCHDA_RANGE,
  OPCHDA_DURATIONGOOD,
  OPCHDA_DURATIONBAD,
  OPCHDA_PERCENTGOOD,
  OPCHDA_PERCENTBAD,
  OPCHDA_WORSTQUALITY,
  OPCHDA_ANNOTATIONS
};

// Item attribute identifiers.
constexpr uint32_t OPCHDA_DATA_TYPE = 0x01, OPCHDA_DESCRIPTION = 0x02, OPCHDA_ENG_UNITS = 0x03,
                   OPCHDA_STEPPED = 0x04, OPCHDA_ARCHIVING = 0x05, OPCHDA_DERIVE_EQUATION = 0x06,
                   OPCHDA_NODE_NAME = 0x07, OPCHDA_PROCESS_NAME = 0x08, OPCHDA_SOURCE_NAME = 0x09,
                   OPCHDA_SOURCE_TYPE = 0x0A, OPCHDA_NORMAL_MAXIMUM = 0x0B, OPCHDA_NORMAL_MINIMUM = 0x0C,
                   OPCHDA_ITEMID = 0x0D, OPCHDA_MAX_TIME_INT = 0x0E, OPCHDA_MIN_TIME_INT = 0x0F,
                   OPCHDA_EXCEPTION_DEV = 0x10, OPCHDA_EXCEPTION_DEV_TYPE = 0x11, OPCHDA_HIGH_ENTRY_LIMIT = 0x12,
                   OPCHDA_LOW_ENTRY_LIMIT = 0x13;

// Quality flags of history values.
constexpr uint32_t OPCHDA_EXTRADATA = 0x00010000, OPCHDA_INTERPOLATED = 0x00020000, OPCHDA_RAW = 0x00040000,
                   OPCHDA_CALCULATED = 0x00080000, OPCHDA_NOBOUND = 0x00100000, OPCHDA_NODATA = 0x00200000,
                   OPCHDA_DATALOST = 0x00400000, OPCHDA_CONVERSION = 0x00800000, OPCHDA_PARTIAL = 0x01000000;

// A time given either as text ("NOW-1H") or as a FILETIME.
struct OPCHDA_TIME {
  // Nonzero when the time is the text in szTime, zero when it is ftTime.
  BOOL bString;
  // On 64-bit the 4-byte BOOL is padded so this pointer sits at offset 8 and ftTime at 16: 4+4+8+8
  // = 24, the size checked below.
  LPWSTR szTime;
  FILETIME ftTime;
};

// One item's values from a read. The three arrays are parallel, so entry i of each gives the
// timestamp, quality and value of the same sample.
struct OPCHDA_ITEM {
  OPCHANDLE hClient;
  // Holds one of the OPCHDA_AGGREGATE values as a plain uint32_t.
  uint32_t haAggregate;
  // The length shared by the three arrays below.
  uint32_t dwCount;
  FILETIME* pftTimeStamps;
  // Qualities carry the OPCHDA_ quality flags declared above. All of those flags lie at bit 16 or
  // higher (0x00010000 to 0x01000000).
  uint32_t* pdwQualities;
  // The VARIANTs belong to the array. Freeing the array without calling VariantClear on each entry
  // would leak any strings or arrays the values hold.
  VARIANT* pvDataValues;
};

// Like OPCHDA_ITEM but without an aggregate, and with a modification time, an edit type and a user
// name for each value; every array is dwCount long.
struct OPCHDA_MODIFIEDITEM {
  OPCHANDLE hClient;
  uint32_t dwCount;
  FILETIME* pftTimeStamps;
  uint32_t* pdwQualities;
  VARIANT* pvDataValues;
  FILETIME* pftModificationTime;
  OPCHDA_EDITTYPE* pEditType;
  // Two 4-byte fields followed by six pointers: 8 + 6*8 = 56 bytes on 64-bit, matching the assert.
  LPWSTR* szUser;
};

struct OPCHDA_ATTRIBUTE {
  OPCHANDLE hClient;
  uint32_t dwNumValues;
  // One of the attribute constants OPCHDA_DATA_TYPE..OPCHDA_LOW_ENTRY_LIMIT (0x01..0x13).
  // ftTimeStamps and vAttributeValues each hold dwNumValues entries.
  uint32_t dwAttributeID;
  FILETIME* ftTimeStamps;
  // Three 4-byte fields pad to 16 bytes before the two pointers: 16 + 2*8 = 32.
  VARIANT* vAttributeValues;
};

// Annotations of one item. Each of the four arrays holds dwNumValues entries: the time annotated,
// the text, when it was entered and by whom.
struct OPCHDA_ANNOTATION {
  OPCHANDLE hClient;
  uint32_t dwNumValues;
  FILETIME* ftTimeStamps;
  LPWSTR* szAnnotation;
  FILETIME* ftAnnotationTime;
  // Two 4-byte fields followed by four pointers: 8 + 4*8 = 40.
  LPWSTR* szUser;
};

// The asserts pin the 64-bit layout, so a 32-bit build, different packing or a changed field type
// stops compilation instead of exchanging misaligned records.
static_assert(sizeof(OPCHDA_TIME) == 24);
// hClient, haAggregate and dwCount take 12 bytes, padded to 16 for pointer alignment, plus three
// 8-byte pointers: 16 + 24 = 40.
static_assert(sizeof(OPCHDA_ITEM) == 40);
static_assert(sizeof(OPCHDA_MODIFIEDITEM) == 56);
static_assert(sizeof(OPCHDA_ATTRIBUTE) == 32);
static_assert(sizeof(OPCHDA_ANNOTATION) == 40);

// Created by IOPCHDA_Server::CreateBrowse. It keeps a browse position that ChangeBrowsePosition
// moves and GetBranchPosition reports.
class IOPCHDA_Browser : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B1, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  // Returns an IEnumString over the names selected by dwBrowseType at the current position.
  virtual HRESULT GetEnum(OPCHDA_BROWSETYPE dwBrowseType, IEnumString** ppIEnumString) = 0;
  virtual HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) = 0;
  // Output strings such as *pszItemID are allocated by the callee, and the caller frees them with
  // the task allocator.
  virtual HRESULT GetItemID(LPCWSTR szNode, LPWSTR* pszItemID) = 0;
  virtual HRESULT GetBranchPosition(LPWSTR* pszBranchPos) = 0;
};

// The entry interface. The server handles obtained here are the phServer values passed to the
// read, update and annotation interfaces.
class IOPCHDA_Server : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B0, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  // All outputs except the count are parallel arrays of *pdwCount entries allocated by the server.
  // Attribute IDs are the OPCHDA_ attribute constants.
  virtual HRESULT GetItemAttributes(uint32_t* pdwCount, uint32_t** ppdwAttrID, LPWSTR** ppszAttrName,
                                    LPWSTR** ppszAttrDesc, VARTYPE** ppvtAttrDataType) = 0;
  virtual HRESULT GetAggregates(uint32_t* pdwCount, uint32_t** ppdwAggrID, LPWSTR** ppszAggrName,
                                LPWSTR** ppszAggrDesc) = 0;
  // The time outputs are FILETIME**, so the server allocates each FILETIME and the caller frees
  // it.
  virtual HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* pwStatus, FILETIME** pftCurrentTime,
                                     FILETIME** pftStartTime, uint16_t* pwMajorVersion, uint16_t* pwMinorVersion,
                                     uint16_t* pwBuildNumber, uint32_t* pdwMaxReturnValues,
                                     LPWSTR* ppszStatusString, LPWSTR* ppszVendorInfo) = 0;
  // Maps item IDs to server handles and records the client handle given for each one. *ppErrors
  // gets one HRESULT per requested item.
  virtual HRESULT GetItemHandles(uint32_t dwCount, LPWSTR* pszItemID, OPCHANDLE* phClient, OPCHANDLE** pphServer,
                                 HRESULT** ppErrors) = 0;
  // Takes handles returned by GetItemHandles and answers with one HRESULT per handle.
  virtual HRESULT ReleaseItemHandles(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
  virtual HRESULT ValidateItemIDs(uint32_t dwCount, LPWSTR* pszItemID, HRESULT** ppErrors) = 0;
  // The three input arrays are parallel and dwCount long: attribute ID, operator and filter value
  // share an index. *ppErrors answers once per filter.
  virtual HRESULT CreateBrowse(uint32_t dwCount, uint32_t* pdwAttrID, OPCHDA_OPERATORCODES* pOperator,
                               VARIANT* vFilter, IOPCHDA_Browser** pphBrowser, HRESULT** ppErrors) = 0;
};

// Synchronous reads. Each returns an array of records, one per requested handle, and the server
// allocates both that array and the arrays inside each record.
class IOPCHDA_SyncRead : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B2, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT ReadRaw(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues, BOOL bBounds,
                          uint32_t dwNumItems, OPCHANDLE* phServer, OPCHDA_ITEM** ppItemValues,
                          HRESULT** ppErrors) = 0;
  // haAggregate is parallel to phServer and holds one aggregate per item. ftResampleInterval is in
  // FILETIME's 100-ns units, so one second is 10,000,000.
  virtual HRESULT ReadProcessed(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, FILETIME ftResampleInterval,
                                uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* haAggregate,
                                OPCHDA_ITEM** ppItemValues, HRESULT** ppErrors) = 0;
  // Reads at the dwNumTimeStamps given times and returns one result record per handle.
  virtual HRESULT ReadAtTime(uint32_t dwNumTimeStamps, FILETIME* ftTimeStamps, uint32_t dwNumItems,
                             OPCHANDLE* phServer, OPCHDA_ITEM** ppItemValues, HRESULT** ppErrors) = 0;
  virtual HRESULT ReadModified(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues,
                               uint32_t dwNumItems, OPCHANDLE* phServer, OPCHDA_MODIFIEDITEM** ppItemValues,
                               HRESULT** ppErrors) = 0;
  // Takes a single server handle rather than an array, and returns one record per requested
  // attribute ID, dwNumAttributes records in all.
  virtual HRESULT ReadAttribute(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, OPCHANDLE hServer,
                                uint32_t dwNumAttributes, uint32_t* pdwAttributeIDs,
                                OPCHDA_ATTRIBUTE** ppAttributeValues, HRESULT** ppErrors) = 0;
};

// Synchronous edits. QueryCapabilities reports, as OPCHDA_UPDATECAPABILITIES bits, which of the
// following methods the server supports.
class IOPCHDA_SyncUpdate : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B3, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT QueryCapabilities(OPCHDA_UPDATECAPABILITIES* pCapabilities) = 0;
  // Insert, Replace and InsertReplace take parallel arrays of dwNumItems entries, holding handle,
  // timestamp, value and quality at each index, and return one HRESULT per entry.
  virtual HRESULT Insert(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, VARIANT* vDataValues,
                         uint32_t* pdwQualities, HRESULT** ppErrors) = 0;
  virtual HRESULT Replace(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, VARIANT* vDataValues,
                          uint32_t* pdwQualities, HRESULT** ppErrors) = 0;
  virtual HRESULT InsertReplace(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps,
                                VARIANT* vDataValues, uint32_t* pdwQualities, HRESULT** ppErrors) = 0;
  // DeleteRaw removes values by time range; DeleteAtTime removes them at the single time given for
  // each handle.
  virtual HRESULT DeleteRaw(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumItems,
                            OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
  virtual HRESULT DeleteAtTime(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps,
                               HRESULT** ppErrors) = 0;
};

// Reading and inserting annotations. QueryCapabilities answers with OPCHDA_ANNOTATIONCAPABILITIES
// bits.
class IOPCHDA_SyncAnnotations : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B4, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT QueryCapabilities(OPCHDA_ANNOTATIONCAPABILITIES* pCapabilities) = 0;
  virtual HRESULT Read(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumItems, OPCHANDLE* phServer,
                       OPCHDA_ANNOTATION** ppAnnotationValues, HRESULT** ppErrors) = 0;
  // pAnnotationValues is parallel to phServer and ftTimeStamps, with one record per item.
  virtual HRESULT Insert(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps,
                         OPCHDA_ANNOTATION* pAnnotationValues, HRESULT** ppErrors) = 0;
};

// Asynchronous reads. Each call takes a client transaction ID and returns a cancel ID through
// pdwCancelID; the data arrives later through IOPCHDA_DataCallback, carrying that transaction ID.
class IOPCHDA_AsyncRead : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B5, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT ReadRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                          uint32_t dwNumValues, BOOL bBounds, uint32_t dwNumItems, OPCHANDLE* phServer,
                          uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  // The advise calls take an update interval as a FILETIME span in 100-ns units rather than an end
  // time.
  virtual HRESULT AdviseRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, FILETIME ftUpdateInterval,
                            uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                            HRESULT** ppErrors) = 0;
  virtual HRESULT ReadProcessed(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                                FILETIME ftResampleInterval, uint32_t dwNumItems, OPCHANDLE* phServer,
                                uint32_t* haAggregate, uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT AdviseProcessed(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, FILETIME ftResampleInterval,
                                  uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* haAggregate,
                                  uint32_t dwNumIntervals, uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT ReadAtTime(uint32_t dwTransactionID, uint32_t dwNumTimeStamps, FILETIME* ftTimeStamps,
                             uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                             HRESULT** ppErrors) = 0;
  virtual HRESULT ReadModified(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                               uint32_t dwNumValues, uint32_t dwNumItems, OPCHANDLE* phServer,
                               uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT ReadAttribute(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                                OPCHANDLE hServer, uint32_t dwNumAttributes, uint32_t* dwAttributeIDs,
                                uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  // Takes the ID that an earlier call returned through pdwCancelID;
  // IOPCHDA_DataCallback::OnCancelComplete receives the same ID.
  virtual HRESULT Cancel(uint32_t dwCancelID) = 0;
};

// The asynchronous counterpart of IOPCHDA_SyncUpdate; the callback interface's OnUpdateComplete
// takes the per-item results.
class IOPCHDA_AsyncUpdate : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B6, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT QueryCapabilities(OPCHDA_UPDATECAPABILITIES* pCapabilities) = 0;
  virtual HRESULT Insert(uint32_t dwTransactionID, uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps,
                         VARIANT* vDataValues, uint32_t* pdwQualities, uint32_t* pdwCancelID,
                         HRESULT** ppErrors) = 0;
  virtual HRESULT Replace(uint32_t dwTransactionID, uint32_t dwNumItems, OPCHANDLE* phServer,
                          FILETIME* ftTimeStamps, VARIANT* vDataValues, uint32_t* pdwQualities,
                          uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT InsertReplace(uint32_t dwTransactionID, uint32_t dwNumItems, OPCHANDLE* phServer,
                                FILETIME* ftTimeStamps, VARIANT* vDataValues, uint32_t* pdwQualities,
                                uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT DeleteRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                            uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                            HRESULT** ppErrors) = 0;
  virtual HRESULT DeleteAtTime(uint32_t dwTransactionID, uint32_t dwNumItems, OPCHANDLE* phServer,
                               FILETIME* ftTimeStamps, uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT Cancel(uint32_t dwCancelID) = 0;
};

// The callback interface pairs Read with OnReadAnnotations and Insert with OnInsertAnnotations.
class IOPCHDA_AsyncAnnotations : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B7, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT QueryCapabilities(OPCHDA_ANNOTATIONCAPABILITIES* pCapabilities) = 0;
  virtual HRESULT Read(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                       uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT Insert(uint32_t dwTransactionID, uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps,
                         OPCHDA_ANNOTATION* pAnnotationValues, uint32_t* pdwCancelID, HRESULT** ppErrors) = 0;
  virtual HRESULT Cancel(uint32_t dwCancelID) = 0;
};

// Playback reads report through IOPCHDA_DataCallback::OnPlayback. ftUpdateDuration and
// ftUpdateInterval are FILETIME spans in 100-ns units.
class IOPCHDA_Playback : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B8, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT ReadRawWithUpdate(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                                    uint32_t dwNumValues, FILETIME ftUpdateDuration, FILETIME ftUpdateInterval,
                                    uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                                    HRESULT** ppErrors) = 0;
  virtual HRESULT ReadProcessedWithUpdate(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime,
                                          OPCHDA_TIME* htEndTime, FILETIME ftResampleInterval,
                                          uint32_t dwNumIntervals, FILETIME ftUpdateInterval, uint32_t dwNumItems,
                                          OPCHANDLE* phServer, uint32_t* haAggregate, uint32_t* pdwCancelID,
                                          HRESULT** ppErrors) = 0;
  virtual HRESULT Cancel(uint32_t dwCancelID) = 0;
};

// Implemented by the client and called by the server. Each data method gets back the transaction
// ID the client passed to the asynchronous call, an overall hrStatus and per-item errors.
class IOPCHDA_DataCallback : public IUnknown {
 public:
  ZORVU_OPC_IID(0x1F1217B9, 0xDEE0, 0x11D2, 0xA5, 0xE5, 0x00, 0x01, 0x04, 0x33, 0x9A, 0x4B);
  virtual HRESULT OnDataChange(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwNumItems,
                               OPCHDA_ITEM* pItemValues, HRESULT* phrErrors) = 0;
  virtual HRESULT OnReadComplete(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwNumItems,
                                 OPCHDA_ITEM* pItemValues, HRESULT* phrErrors) = 0;
  virtual HRESULT OnReadModifiedComplete(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwNumItems,
                                         OPCHDA_MODIFIEDITEM* pItemValues, HRESULT* phrErrors) = 0;
  virtual HRESULT OnReadAttributeComplete(uint32_t dwTransactionID, HRESULT hrStatus, OPCHANDLE hClient,
                                          uint32_t dwNumItems, OPCHDA_ATTRIBUTE* pAttributeValues,
                                          HRESULT* phrErrors) = 0;
  virtual HRESULT OnReadAnnotations(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwNumItems,
                                    OPCHDA_ANNOTATION* pAnnotationValues, HRESULT* phrErrors) = 0;
  virtual HRESULT OnInsertAnnotations(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwCount,
                                      OPCHANDLE* phClients, HRESULT* phrErrors) = 0;
  // Takes OPCHDA_ITEM**, a different shape from the single record array the other data callbacks
  // receive, so code filling it must build that form.
  virtual HRESULT OnPlayback(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwNumItems,
                             OPCHDA_ITEM** ppItemValues, HRESULT* phrErrors) = 0;
  virtual HRESULT OnUpdateComplete(uint32_t dwTransactionID, HRESULT hrStatus, uint32_t dwCount,
                                   OPCHANDLE* phClients, HRESULT* phrErrors) = 0;
  // Receives the cancel ID, not a transaction ID.
  virtual HRESULT OnCancelComplete(uint32_t dwCancelID) = 0;
};

// The server list (OpcEnum): which classes implement which OPC categories.
class IOPCEnumGUID : public IUnknown {
 public:
  // A COM enumerator of GUIDs: Next copies up to celt entries and sets *pceltFetched, Skip and
  // Reset move the position, and Clone copies the enumerator.
  ZORVU_OPC_IID(0x55C382C8, 0x21C7, 0x4E88, 0x96, 0xC1, 0xBE, 0xCF, 0xB1, 0xE3, 0xF4, 0x83);
  virtual HRESULT Next(uint32_t celt, GUID* rgelt, uint32_t* pceltFetched) = 0;
  virtual HRESULT Skip(uint32_t celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IOPCEnumGUID** ppenum) = 0;
};

// Lists class IDs by implemented and required category, each array preceded by its count, and maps
// between class IDs and ProgIDs.
class IOPCServerList2 : public IUnknown {
 public:
  ZORVU_OPC_IID(0x9DD0B56C, 0xAD9E, 0x43EE, 0x83, 0x05, 0x48, 0x7F, 0x31, 0x88, 0xBF, 0x7A);
  virtual HRESULT EnumClassesOfCategories(uint32_t cImplemented, CATID* rgcatidImpl, uint32_t cRequired,
                                          CATID* rgcatidReq, IOPCEnumGUID** ppenumClsid) = 0;
  virtual HRESULT GetClassDetails(const CLSID& clsid, LPWSTR* ppszProgID, LPWSTR* ppszUserType,
                                  LPWSTR* ppszVerIndProgID) = 0;
  virtual HRESULT CLSIDFromProgID(LPCWSTR szProgId, CLSID* clsid) = 0;
};

// Built at compile time by MakeGuid. It is the class passed to CoCreateInstance to get the server
// list.
constexpr CLSID CLSID_OpcServerList = MakeGuid(0x13486D51, 0x4821, 0x11D2, 0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00);

}  // namespace zorvu
