#pragma once
// The OPC UA library: the fixed set of functions, records and callbacks through which
// the program serves its tags over OPC UA. The records keep their byte layouts (checked
// below); texts cross as zero-terminated UTF-16 owned by the side that passes them, for
// the duration of the call.
//
// Behind this boundary the protocol runs in a Node.js child process (node-opcua) that
// this side starts, watches and restarts (OpcUaBridge.h). The functions are thin wrappers
// over the runtime's TOpcUaLibrary service.
//
// Call order (server side): SetOnLogEvent at process start; CreateSertificate; then per
// start of polling SetOnTagWriteEvent / SetOnActivateSessionEvent / SetOnCloseSessionEvent,
// InitServer, AddOPCTag per tag, StartServers; UpdateTagValue while running; StopServers,
// DeinitServers and the callbacks cleared at the stop. No server callback arrives after
// StopServers has returned; none of a kind arrives after its setter was given nullptr.
// Callbacks run on the library's own threads, several possibly at once.
#include <cstddef>
#include <cstdint>

namespace zorvu {

// Library value types: the type code of a tag, of an update and of a written value.
enum TOpcUaTypeCode : uint32_t {
  uaBoolean = 0,    // 1 byte, 0 or 1 (non-zero reads as true)
  uaSByte = 1,      // 1 byte
  uaByte = 2,       // 1 byte
  uaInt16 = 3,      // 2 bytes
  uaUInt16 = 4,     // 2 bytes
  uaInt32 = 5,      // 4 bytes
  uaUInt32 = 6,     // 4 bytes
  uaInt64 = 7,      // 8 bytes
  uaUInt64 = 8,     // 8 bytes
  uaFloat = 9,      // 4 bytes
  uaDouble = 10,    // 8 bytes
  uaString = 11,    // the pointer points at zero-terminated UTF-16 text
  uaDateTime = 12,  // 8 bytes, signed Unix time in seconds (UTC)
  uaLocalizedText = 20,  // zero-terminated UTF-16 text
  uaUnixTime = 130,      // 8 bytes, signed Unix time in seconds (UTC)
};

// True for the codes above.
bool IsOpcUaTypeCode(uint32_t ACode);

// Status codes of values and of write results.
constexpr uint32_t OPCUA_STATUS_GOOD = 0;
constexpr uint32_t OPCUA_STATUS_UNCERTAIN = 0x40000000;
constexpr uint32_t OPCUA_STATUS_BAD = 0x80000000;
constexpr uint32_t OPCUA_STATUS_BAD_TYPE_MISMATCH = 0x80740000;
constexpr uint32_t OPCUA_STATUS_BAD_NOT_WRITABLE = 0x803B0000;

// Policy mask bits (InitServer's PolicyMask). Every policy but None is offered in the
// Sign and in the SignAndEncrypt mode.
constexpr uint32_t OPCUA_POLICY_NONE = 0x01;
constexpr uint32_t OPCUA_POLICY_BASIC128RSA15 = 0x02;
constexpr uint32_t OPCUA_POLICY_BASIC256 = 0x04;
constexpr uint32_t OPCUA_POLICY_BASIC256SHA256 = 0x08;
constexpr uint32_t OPCUA_POLICY_AES128SHA256RSAOAEP = 0x10;
constexpr uint32_t OPCUA_POLICY_AES256SHA256RSAPSS = 0x20;

// Authentication mask bits (InitServer's AuthMask).
constexpr uint32_t OPCUA_AUTH_ANONYMOUS = 0x01;
constexpr uint32_t OPCUA_AUTH_PASSWORD = 0x02;
constexpr uint32_t OPCUA_AUTH_CERTIFICATE = 0x04;

// Tag access (AddOPCTag's Access).
constexpr uint8_t OPCUA_ACCESS_READ = 1;
constexpr uint8_t OPCUA_ACCESS_READ_WRITE = 3;

// One user-name account: the login and the password in clear text.
struct TOpcUaAccountPair {
  const char16_t* Login;
  const char16_t* Password;
};
static_assert(sizeof(TOpcUaAccountPair) == 16);

struct TOpcUaInitServerRecord {
  uint64_t LinkTimeStamp;          // time stamp of the program's executable
  const char16_t* FileVersion;     // the program's file version text
  const char16_t* PKIFolder;       // data folder + "/PKI/opcua"
  const char16_t* CertificatesPath;  // extra folder of trusted client certificates, or none
  const char16_t* RootNodeName;    // browse name of the root folder under Objects
  uint32_t PolicyMask;
  uint32_t AuthMask;
  uint32_t AccountCount;           // 0 when user-name login is off or there are no accounts
  uint32_t Padding1;
  const TOpcUaAccountPair* Accounts;  // AccountCount pairs, or none
  uint16_t Port;
  uint8_t AcceptAllCertificates;   // 0 or 1
  uint8_t IdentsSaved;             // 1: the tags' saved identifiers are to be kept
  uint8_t Reserved[12];
};
static_assert(sizeof(TOpcUaInitServerRecord) == 80);
static_assert(offsetof(TOpcUaInitServerRecord, PolicyMask) == 40);
static_assert(offsetof(TOpcUaInitServerRecord, AccountCount) == 48);
static_assert(offsetof(TOpcUaInitServerRecord, Accounts) == 56);
static_assert(offsetof(TOpcUaInitServerRecord, Port) == 64);
static_assert(offsetof(TOpcUaInitServerRecord, AcceptAllCertificates) == 66);
static_assert(offsetof(TOpcUaInitServerRecord, IdentsSaved) == 67);

struct TOpcUaAddTagRecord {
  const char16_t* Name;         // display and browse name of the variable
  const char16_t* FullPath;     // "Device.Group.Subgroup": the folders that hold it
  const char16_t* Description;  // the description, or the name when it is empty
  int64_t ServerHandle;         // what InitServer returned
  void* Context;                // handed back in write items (the tag)
  uint32_t TypeCode;            // TOpcUaTypeCode
  uint32_t SavedIdentifier;     // the identifier the tag kept from before; 0 = none
  uint8_t Access;               // OPCUA_ACCESS_READ or OPCUA_ACCESS_READ_WRITE
  uint8_t UpdateWithoutChanges; // 1: every update reaches subscribers, even an equal value
  uint8_t Padding[6];
};
static_assert(sizeof(TOpcUaAddTagRecord) == 56);
static_assert(offsetof(TOpcUaAddTagRecord, ServerHandle) == 24);
static_assert(offsetof(TOpcUaAddTagRecord, Context) == 32);
static_assert(offsetof(TOpcUaAddTagRecord, TypeCode) == 40);
static_assert(offsetof(TOpcUaAddTagRecord, SavedIdentifier) == 44);
static_assert(offsetof(TOpcUaAddTagRecord, Access) == 48);
static_assert(offsetof(TOpcUaAddTagRecord, UpdateWithoutChanges) == 49);

struct TOpcUaUpdateRecord {
  int64_t Handle;       // the tag's handle from AddOPCTag
  const void* Value;    // the value in the layout of the tag's type code, or none
  uint8_t Zero[12];
  uint32_t Status;      // OPCUA_STATUS_GOOD / _UNCERTAIN / _BAD
};
static_assert(sizeof(TOpcUaUpdateRecord) == 32);
static_assert(offsetof(TOpcUaUpdateRecord, Value) == 8);
static_assert(offsetof(TOpcUaUpdateRecord, Status) == 28);

// One written value. The library fills Status with OPCUA_STATUS_GOOD before the call; the
// write callback may set another code (OPCUA_STATUS_BAD, OPCUA_STATUS_BAD_NOT_WRITABLE ...),
// which the writing client receives as the result of that item.
struct TOpcUaWriteItem {
  void* Context;        // what AddOPCTag was given
  const void* Value;    // the written value in the layout of TypeCode, or none
  int64_t Handle;       // the tag's handle
  uint32_t TypeCode;
  uint32_t Status;      // the result, set by the callback
};
static_assert(sizeof(TOpcUaWriteItem) == 32);
static_assert(offsetof(TOpcUaWriteItem, Value) == 8);
static_assert(offsetof(TOpcUaWriteItem, TypeCode) == 24);
static_assert(offsetof(TOpcUaWriteItem, Status) == 28);

// Callbacks: plain functions; nullptr removes one.
using TOpcUaTagWriteEvent = void (*)(uint32_t ACount, TOpcUaWriteItem* AItems);
using TOpcUaSessionEvent = void (*)(const char16_t* ASessionName);
using TOpcUaLogEvent = void (*)(const char16_t* ASourceName, const char16_t* AText);

// Server side.
// Takes the server's settings; returns the server handle (> 0), or -1 when the settings
// are unusable (no policy, no login method, port 0).
int64_t InitServer(const TOpcUaInitServerRecord* ARecord);
// Adds one tag's variable; returns its handle (>= 0) and writes its numeric node
// identifier to *AIdentifier, or returns -1 (bad handle, type code, name or path).
int64_t AddOPCTag(const TOpcUaAddTagRecord* ARecord, uint32_t* AIdentifier);
// Starts serving: the bridge process, then in the background the address space and the
// endpoint (a failure there is logged). False when the server cannot run at all (no
// InitServer, no certificate, no node or node-opcua).
bool StartServers();
// Queues one tag's new value; cheap, never blocks on the protocol.
void UpdateTagValue(const TOpcUaUpdateRecord* ARecord);
// Closes the endpoint and its sessions; no server callback runs after it returns.
void StopServers();
// Forgets the settings and the tags.
void DeinitServers();
// Makes the server's application certificate and key under APKIFolder ("own/certs",
// "own/private"): A2048 1 = a 2048-bit key, 0 = a 4096-bit key. AForce 0 keeps a usable
// existing certificate, 1 always makes a new one. True on success.
bool CreateSertificate(const char16_t* APKIFolder, int32_t AForce, int32_t A2048);
void SetOnTagWriteEvent(TOpcUaTagWriteEvent AEvent);
void SetOnActivateSessionEvent(TOpcUaSessionEvent AEvent);
void SetOnCloseSessionEvent(TOpcUaSessionEvent AEvent);
void SetOnLogEvent(TOpcUaLogEvent AEvent);

}  // namespace zorvu
