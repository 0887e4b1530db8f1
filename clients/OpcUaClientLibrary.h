#pragma once
// The client half of the OPC UA library as the program sees it: the records the OPC UA
// connections hand to the library and receive from it, the node-id helpers, the type-code
// table, the status-to-quality rule, and IOpcUaClient, whose methods keep the library's
// client function names and call order. Plain C++ types: nothing outside the process reads
// them. The endpoint URL is UTF-8 like every other text.
//
// Call order: AddOPCUAClient and AddOPCUAClientItem per connection and tag, then
// SetOnClientTagUpdateEvent, SetOnClientWriteComplete, StartOPCUAClients; while polling
// WriteValuesToServer and GetConnectedState; at the stop StopOPCUAClients and the two
// callbacks cleared. No client callback arrives after StopOPCUAClients has returned.
// Browsing (SetOnBrowseEvent, SetOnUntrustedCertificateEvent, BrowseOPCUAClient,
// CancelBrowseOPCUAClient) needs no registered client.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "servers/opcua/OpcUaLibrary.h"

namespace zorvu {

constexpr uint64_t UA_INVALID_HANDLE = UINT64_MAX;

struct TUaString {
  int64_t Length = 0;  // bytes
  std::string Data;
};

struct TUaGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};

// Identifier types of a node id (also the browse document's "idtype").
constexpr uint32_t UA_NODEID_NUMERIC = 0;
constexpr uint32_t UA_NODEID_STRING = 3;
constexpr uint32_t UA_NODEID_BYTESTRING = 5;

struct TUaNodeId {
  uint16_t NamespaceIndex = 0;
  uint32_t IdentifierType = UA_NODEID_NUMERIC;
  uint32_t Numeric = 0;
  TUaString Str;
  TUaGuid Guid;
  TUaString ByteStr;
};

void ClearNodeId(TUaNodeId& ANodeId);
void ReleaseNodeId(TUaNodeId& ANodeId);
TUaNodeId MakeNumericNodeId(uint16_t ANamespace, uint32_t ANumber);
TUaNodeId MakeStringNodeId(uint16_t ANamespace, const std::string& AText);

// Security policy mask bits are those of the server half (OPCUA_POLICY_*).
constexpr uint32_t UA_POLICY_AUTO = 0x3E;  // every policy but None

struct TUaClientParams {
  std::string EndpointUrl;  // UTF-8
  std::string SessionName;
  std::string UserName;
  std::string Password;  // plain text: never logged
  std::string CertificateFile;
  std::string PrivateKeyFile;
  std::string ConnectionName;
  uint32_t ReinitPeriod = 60000;
  uint32_t Timeout = 5000;
  uint32_t SessionTimeout = 300000;
  uint32_t CheckPeriod = 30000;
  uint32_t SecurityPolicy = 1;  // mask
  uint32_t MaxMonItemsPerRead = 100;
  uint32_t MaxItemsPerRead = 100;
  uint8_t UserToken = 0;     // TUserToken ordinal
  uint8_t SecurityMode = 0;  // TSecurityMode ordinal
};

struct TUaItemParams {
  double DeadbandValue = 0;
  std::string IdentText;    // string identifiers only
  int32_t IdentNumeric = 0; // numeric identifiers only
  uint32_t SamplingInterval = 1000;
  uint16_t NameSpace = 0;
  uint16_t QueueSize = 1;
  uint8_t IdentType = 1;     // 0 numeric, 1 string
  uint8_t DeadbandType = 0;
  uint8_t ChangeTrigger = 1;
  uint8_t DiscardOldest = 1;
  uint8_t EnableFilter = 0;
};

// One value: an update from the library (Value Null: none) or a value to write.
struct TItemValue {
  uint64_t Tag = 0;       // item handle
  zorvu::Value Value = zorvu::Value::Null();
  uint64_t Timestamp = 0; // Unix seconds
  uint32_t DataType = 0;  // type code
  uint32_t Status = 0;    // OPC UA status code
};
using TItemValues = std::vector<TItemValue>;

struct TUaWriteRequest {
  TItemValues Values;
};

// The tag type (variant type code) an update of a type code becomes, and the browse item's
// data type; none for an unknown code.
std::optional<uint16_t> UaUpdateVarType(uint32_t ATypeCode);
std::optional<uint16_t> UaBrowseVarType(int64_t ATypeCode);
// The type code a tag of the variant type is written as; none when it is not written.
std::optional<uint32_t> UaWriteTypeCode(uint16_t AVarType);
// The top four bits of the status: 0 → 192, 4 → 64, anything else → 0.
uint16_t UaStatusToQuality(uint32_t AStatus);
// An update's value as the tag takes it (Float widened to Double, texts as strings); Null
// for no value or an unknown code.
Value UaUpdateValue(const TItemValue& AValue);

class IOpcUaClient {
 public:
  // The update with the sub-second part of its time (0..999 ms) carried beside it.
  using TTagUpdateEvent = std::function<void(const TItemValue& AValue, uint16_t AMilliseconds)>;
  using TWriteCompleteEvent = std::function<void(uint64_t AClient, uint64_t AOperation)>;
  // The per-value form: one status per written value, in the request's order.
  using TWriteResultsEvent =
      std::function<void(uint64_t AClient, uint64_t AOperation, const std::vector<uint32_t>& AStatuses)>;
  using TBrowseEvent = std::function<int32_t(const std::string& AErrorText)>;
  using TUntrustedCertificateEvent = std::function<bool(const std::string& ACertificateName)>;

  virtual ~IOpcUaClient() = default;

  // The client's handle, unique in the process; UA_INVALID_HANDLE when refused.
  virtual uint64_t AddOPCUAClient(const TUaClientParams& AParams) = 0;
  // The item's handle, unique across all clients; UA_INVALID_HANDLE when refused.
  virtual uint64_t AddOPCUAClientItem(uint64_t AClient, const TUaItemParams& AParams) = 0;
  virtual bool GetConnectedState(uint64_t AClient) = 0;
  virtual void StartOPCUAClients() = 0;
  virtual void StopOPCUAClients() = 0;
  // The operation's handle (completed later through the callbacks); UA_INVALID_HANDLE when
  // the request cannot be sent.
  virtual uint64_t WriteValuesToServer(uint64_t AClient, const TUaWriteRequest& ARequest) = 0;
  // Runs on the calling thread. AStart nullptr: the server's Objects folder. AXml receives
  // the document; release it with FreeBrowseText.
  virtual bool BrowseOPCUAClient(const TUaClientParams& AParams, const TUaNodeId* AStart, uint64_t ABrowseHandle,
                                 int AOneLevel, char*& AXml) = 0;
  virtual void CancelBrowseOPCUAClient(uint64_t ABrowseHandle) = 0;
  virtual void SetOnClientTagUpdateEvent(TTagUpdateEvent AEvent) = 0;
  virtual void SetOnClientWriteComplete(TWriteCompleteEvent AEvent) = 0;
  virtual void SetOnClientWriteResults(TWriteResultsEvent AEvent) = 0;
  virtual void SetOnBrowseEvent(TBrowseEvent AEvent) = 0;
  virtual void SetOnUntrustedCertificateEvent(TUntrustedCertificateEvent AEvent) = 0;
};

// The browse text's own release (it is not the process heap's).
void FreeBrowseText(char* AXml);

// The process's OPC UA client half (a runtime service), or the one a test put in its place
// (nullptr puts the runtime's own back).
IOpcUaClient& OpcUaClientLibrary();
void SetOpcUaClientLibrary(IOpcUaClient* ALibrary);

}  // namespace zorvu
