#pragma once
// The OPC UA library as the program sees it: one C++ interface (IOpcUaServer) whose methods
// keep the library's function names and call order. Values cross as `Value`, texts as UTF-8
// `std::string`, a tag's state as its quality and time; nothing here is laid out for another
// process. The server half is served by node-opcua in a child process (OpcUaServerSide, over
// platform/opcua's bridge); the client half of the library is a sibling interface of its own.
//
// Call order (server side): SetOnLogEvent at process start; CreateSertificate; then per
// start of polling SetOnTagWriteEvent / SetOnActivateSessionEvent / SetOnCloseSessionEvent,
// InitServer, AddOPCTag per tag, StartServers; UpdateTagValue while running; StopServers,
// DeinitServers and the callbacks cleared at the stop. No server callback arrives after
// StopServers has returned; none of a kind arrives after its setter was given an empty one
// (the setter waits for calls under way). Callbacks run on the library's own threads,
// several possibly at once.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Value.h"

namespace zorvu {

// Library value types: the type code of a tag and of a written value (the variable's
// built-in type).
enum TOpcUaTypeCode : uint32_t {
  uaBoolean = 0,
  uaSByte = 1,
  uaByte = 2,
  uaInt16 = 3,
  uaUInt16 = 4,
  uaInt32 = 5,
  uaUInt32 = 6,
  uaInt64 = 7,
  uaUInt64 = 8,
  uaFloat = 9,
  uaDouble = 10,
  uaString = 11,
  uaDateTime = 12,       // a UTC date-time
  uaLocalizedText = 20,
  uaUnixTime = 130,      // a UTC date-time, shown as a DateTime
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

// What InitServer takes.
struct TOpcUaServerSettings {
  uint64_t LinkTimeStamp = 0;       // time stamp of the program's executable
  std::string FileVersion;          // the program's file version text
  std::string PKIFolder;            // data folder + "/PKI/opcua"
  std::string CertificatesPath;     // extra folder of trusted client certificates; empty: none
  std::string RootNodeName;         // browse name of the root folder under Objects
  uint32_t PolicyMask = 0;
  uint32_t AuthMask = 0;
  // User-name accounts (login, password in clear text); empty when that login is off.
  std::vector<std::pair<std::string, std::string>> Accounts;
  uint16_t Port = 0;
  bool AcceptAllCertificates = false;
  bool IdentsSaved = false;         // the tags' saved identifiers are to be kept
};

// What AddOPCTag takes for one tag's variable.
struct TOpcUaTagInfo {
  std::string Name;         // display and browse name of the variable
  std::string FullPath;     // "Device.Group.Subgroup": the folders that hold it
  std::string Description;  // empty: the name
  int64_t ServerHandle = 0; // what InitServer returned
  void* Context = nullptr;  // opaque to the library, handed back in write items (the tag)
  uint32_t TypeCode = uaDouble;
  uint32_t SavedIdentifier = 0;  // the identifier the tag kept from before; 0 = none
  uint8_t Access = OPCUA_ACCESS_READ;
  bool UpdateWithoutChanges = false;  // every update reaches subscribers, even an equal value
};

// One value a client wrote. The library sets Status to OPCUA_STATUS_GOOD before the call;
// the write callback may set another code, which the client receives for that item.
struct TOpcUaWriteItem {
  void* Context = nullptr;  // what AddOPCTag was given
  int64_t Handle = -1;      // the tag's handle
  uint32_t TypeCode = 0;    // the variable's type; Value holds the written value in it
  zorvu::Value Value = zorvu::Value::Null();  // Null when none came or it did not convert
  uint32_t Status = OPCUA_STATUS_GOOD;
};

class IOpcUaServer {
 public:
  using TTagWriteEvent = std::function<void(std::vector<TOpcUaWriteItem>& AItems)>;
  using TSessionEvent = std::function<void(const std::string& ASessionName)>;
  using TLogEvent = std::function<void(const std::string& ASourceName, const std::string& AText)>;

  virtual ~IOpcUaServer() = default;

  // Takes the server's settings; returns the server handle (> 0), or -1 when they are
  // unusable (no PKI folder, no policy, no login method, port 0) or a server runs.
  virtual int64_t InitServer(const TOpcUaServerSettings& ASettings) = 0;
  // Adds one tag's variable; returns its handle (>= 0) and its numeric node identifier in
  // AIdentifier, or -1 (no InitServer, wrong server handle, unknown type code, no name, a
  // second variable of the name in its folder, or the server already started).
  virtual int64_t AddOPCTag(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier) = 0;
  // Starts serving: the bridge process, then in the background the address space and the
  // endpoint (a failure there is logged). False when the server cannot run at all.
  virtual bool StartServers() = 0;
  // One tag's new value, its quality (Good, Uncertain or Bad as the OPC quality word says)
  // and its time (Unix ms; 0: now). Null sends the status alone and keeps the shown value.
  // Cheap: only the latest value of a tag waits for the protocol; never blocks on it.
  virtual void UpdateTagValue(int64_t AHandle, const Value& AValue, uint16_t AQuality, int64_t ATimeMs) = 0;
  // Closes the endpoint and its sessions; no server callback runs after it returns.
  virtual void StopServers() = 0;
  // Forgets the settings and the tags.
  virtual void DeinitServers() = 0;
  // Makes the server's application certificate and key under APKIFolder: A2048 1 = a
  // 2048-bit key, 0 = a 4096-bit key. AForce 0 keeps a usable existing certificate, 1
  // always makes a new one. True on success.
  virtual bool CreateSertificate(const std::string& APKIFolder, int32_t AForce, int32_t A2048) = 0;
  // Each setter takes a callback or an empty one, which removes it.
  virtual void SetOnTagWriteEvent(TTagWriteEvent AEvent) = 0;
  virtual void SetOnActivateSessionEvent(TSessionEvent AEvent) = 0;
  virtual void SetOnCloseSessionEvent(TSessionEvent AEvent) = 0;
  virtual void SetOnLogEvent(TLogEvent AEvent) = 0;
};

// The process's OPC UA server (a runtime service).
IOpcUaServer& OpcUaLibrary();

}  // namespace zorvu
