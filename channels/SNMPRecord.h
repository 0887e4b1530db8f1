#pragma once
// The records of one SNMP exchange as the SNMP channel and the SNMP devices see them: a
// query (variable bindings, protocol fields, SNMPv3 security) and a reply. A channel task
// of an SNMP channel carries a TSNMPTaskData as its Data: the device fills the query's
// bindings and clears the reply before queueing the task; the channel fills in the
// protocol fields and the reply.
//
// Values are text, whatever their type: INTEGER and the unsigned kinds as decimal
// numbers, OCTET STRING and Opaque as their raw bytes, OBJECT IDENTIFIER as dotted
// numbers, IpAddress as a dotted quad; NULL and the exception kinds as the empty text.
#include <cstdint>
#include <string>
#include <vector>

#include "model/Blocks.h"

namespace zorvu {

// ASN.1 / SNMP value types of a binding.
enum TSNMPValueType : uint8_t {
  ASN1_INT = 0x02,
  ASN1_OCTSTR = 0x04,
  ASN1_NULL = 0x05,
  ASN1_OBJID = 0x06,
  ASN1_IPADDR = 0x40,
  ASN1_COUNTER = 0x41,
  ASN1_GAUGE = 0x42,
  ASN1_TIMETICKS = 0x43,
  ASN1_OPAQUE = 0x44,
  ASN1_COUNTER64 = 0x46,
  ASN1_NOSUCHOBJECT = 0x80,
  ASN1_NOSUCHINSTANCE = 0x81,
  ASN1_ENDOFMIBVIEW = 0x82,
};

// PDU types.
constexpr uint8_t PDUGetRequest = 0xA0;
constexpr uint8_t PDUGetNextRequest = 0xA1;
constexpr uint8_t PDUGetResponse = 0xA2;
constexpr uint8_t PDUSetRequest = 0xA3;
constexpr uint8_t PDUReport = 0xA8;

// Message versions.
constexpr int32_t SNMP_V1 = 0;
constexpr int32_t SNMP_V2C = 1;
constexpr int32_t SNMP_V3 = 3;

// SNMPv3 security level, authentication and privacy protocols (the channel's settings).
enum TV3Flags : uint8_t { NoAuthNoPriv = 0, AuthNoPriv = 1, AuthPriv = 2 };
enum TV3Auth : uint8_t { AuthMD5 = 0, AuthSHA1 = 1 };
enum TV3Priv : uint8_t { PrivDES = 0, Priv3DES = 1, PrivAES = 2 };

struct TSNMPMib {
  std::string OID;  // dotted numbers, a leading dot allowed
  std::string Value;
  uint8_t ValueType = ASN1_NULL;
};

class TSNMPRec {
 public:
  // Protocol fields.
  int32_t Version = SNMP_V1;
  std::string Community;
  uint8_t PDUType = PDUGetRequest;
  int32_t ID = 0;
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;
  // SNMPv3.
  bool FlagReportable = false;
  TV3Flags Flags = NoAuthNoPriv;
  TV3Auth AuthMode = AuthMD5;
  TV3Priv PrivMode = PrivDES;
  std::string UserName;
  std::string Password;
  std::string PrivPassword;

  std::vector<TSNMPMib> MIBs;

  // Drops the bindings and the reply fields (the protocol settings stay).
  void Clear();
  void MIBAdd(const std::string& oid, const std::string& value, uint8_t valueType);
  // The binding of that OID (dotted numbers, a leading dot ignored); nullptr when none.
  const TSNMPMib* MIBByOID(const std::string& oid) const;
};

// A channel task's Data on an SNMP channel: a block with its exchange records (the SNMP
// device's blocks derive from it). A writeable block is a SetRequest with the write
// community; else a GetRequest with the read community.
struct TSNMPTaskData : TBlock {
  TSNMPRec Query;
  TSNMPRec Reply;
};

// Parses dotted numbers ("1.3.6.1.2.1.1.5.0", a leading dot allowed) into sub-identifiers;
// false for anything else, or fewer than two of them.
bool ParseSNMPOid(const std::string& text, std::vector<uint32_t>& oid);

}  // namespace zorvu
