#pragma once
// Finding OPC DA servers: whether a host name means this computer, the servers installed
// (from the registry's classes view, or from the server-list service on the COM layer),
// and the CLSID, description and vendor of a ProgID.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "platform/com/ComBase.h"

namespace zorvu {

// The client component's failure: the server's or the standard text of a code, or the
// component's own text.
class EOpcClient : public std::runtime_error {
 public:
  explicit EOpcClient(const std::string& AText, HRESULT ACode = E_FAIL) : std::runtime_error(AText), FCode(ACode) {}
  HRESULT ErrorCode() const { return FCode; }

 private:
  HRESULT FCode;
};

enum TOpcDataAccessType { opcDA1, opcDA2, opcDA3 };
// The OPC DA specifications a server implements: a set, one bit per TOpcDataAccessType.
using TOpcDataAccessTypes = uint8_t;
constexpr TOpcDataAccessTypes DaBit(TOpcDataAccessType AType) { return static_cast<TOpcDataAccessTypes>(1u << AType); }

struct TOpcServerInfo {
  CLSID Clsid{};
  std::string ProgID;
  std::string UserType;
  std::string VerIndProgID;
  std::string Vendor;  // registry route only
  TOpcDataAccessTypes DaTypes = 0;
};
using TOpcServerList = std::vector<TOpcServerInfo>;

// Flags of the enumeration: also the servers registered by ProgID only (DA 1.0 manner,
// registry route); the server-list service instead of the registry.
constexpr unsigned OPC_ENUM_PROGID_SERVERS = 1;
constexpr unsigned OPC_ENUM_SERVER_LIST = 2;

class EOpcEnum : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Empty, "localhost", or this computer's name (cut to 15 characters), case ignored.
bool IsLocalHost(const std::string& AHost);
// The server's CLSID and description; raises EOpcClient ("Could not connect to registry on
// %s" for another host, the COM error of an unknown ProgID).
void GetServerClsid(const std::string& AProgID, const std::string& AHost, CLSID& AClsid, std::string& ADescription);

// Appends the servers found on the host; the entries already in the list stay, and a class
// listed again only adds its specifications. Raises ERegistryException for a host whose
// registry cannot be reached, EOleError when the server-list object cannot be made or a
// category cannot be enumerated.
void GetOpcServers(const std::string& AHost, TOpcServerList& AList, unsigned AFlags);
// One server's CLSID, description and vendor (empty through the service). Raises EOpcEnum
// "Cannot find server %s" / "Class not registered", with " on <host>" for a named host.
void GetServerClsid(const std::string& AHost, const std::string& AProgID, CLSID& AClsid, std::string& ADescription,
                    std::string& AVendor, unsigned AFlags);

// The in-process server-list class (CLSID_OpcServerList, IOPCServerList2 from the
// registry's classes view), registered with the class registry while the runtime lives.
void RegisterOpcServerListClass();

}  // namespace zorvu
