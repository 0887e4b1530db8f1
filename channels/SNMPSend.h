#pragma once
// TSNMPSend: the SNMP client of an SNMP channel, on net-snmp. One UDP socket to one agent;
// one exchange at a time (a GetRequest or SetRequest and its reply), waiting at most the
// time-out; SNMP versions 1, 2c and 3 (USM: MD5/SHA authentication, DES/AES privacy).
// It keeps the datagrams of the last exchange, as sent and as received, with their times,
// for the channel's traffic log. Abort, from any thread, ends a wait at once.
//
// net-snmp keeps process-wide state (the USM user list, engine times) and is not built
// reentrant here, so every call into it is made under one lock; the lock is released
// while an exchange waits for its reply.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/SNMPRecord.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

// Error codes of an exchange, as the channel judges them.
constexpr int SNMP_ERROR_NONE = 0;
constexpr int SNMP_ERROR_ABORTED = 10004;
constexpr int SNMP_ERROR_TIMEDOUT = 10060;
// A failure of the socket or the library (reported in LastErrorText).
constexpr int SNMP_ERROR_FAILED = 10050;

struct TSNMPDatagram {
  std::vector<uint8_t> Data;
  bool Outgoing = false;
  TDateTime Time = 0;
};

// Where and how the client talks.
struct TSNMPTarget {
  std::string Host = "localhost";
  uint16_t Port = 161;
  uint32_t TimeoutMs = 5000;
  // Bytes per second; 0 = no limit.
  uint32_t BandwidthLimit = 0;
  int32_t Version = SNMP_V1;
  TV3Flags Level = NoAuthNoPriv;
  TV3Auth Auth = AuthMD5;
  TV3Priv Priv = PrivDES;
  std::string User;
  std::string Password;
  std::string PrivPassword;
};

// A host name or address as a channel takes it: letters, digits, '-', '.', '_' (names)
// or an IPv6 address; nothing that could select another transport or service.
bool IsValidHostText(const std::string& host);

// The bytes of the community string inside an SNMPv1/v2c message (for masking in the
// traffic log); none for SNMPv3 or a datagram that is not a well-formed message start.
struct TSNMPSpan {
  uint32_t Offset = 0;
  uint32_t Count = 0;
};
bool FindSNMPCommunity(const uint8_t* data, size_t size, TSNMPSpan& span);

class TSNMPSend {
 public:
  TSNMPSend();
  ~TSNMPSend();
  TSNMPSend(const TSNMPSend&) = delete;
  TSNMPSend& operator=(const TSNMPSend&) = delete;

  // Makes the socket and the session; no datagram goes out (an SNMPv3 agent's engine is
  // discovered by the first exchange). False with the reason in `error`.
  bool Open(const TSNMPTarget& target, std::string& error);
  const TSNMPTarget& Target() const { return FTarget; }

  // One exchange: the query as it stands (its version, community or SNMPv3 fields, PDU
  // type, request identifier and bindings) and its reply into `reply`. The result is an
  // SNMP_ERROR_* code; the reply stays empty unless it is SNMP_ERROR_NONE.
  int SendRequest(TSNMPRec& query, TSNMPRec& reply);
  const std::string& LastErrorText() const { return FLastErrorText; }
  // The datagrams of the last exchange, in order (an SNMPv3 engine discovery included).
  const std::vector<TSNMPDatagram>& Datagrams() const { return FDatagrams; }

  // Any thread: a wait in progress ends with SNMP_ERROR_ABORTED, as does every later
  // exchange of this client.
  void Abort();

  // Library side (the transport hooks).
  void RecordDatagram(const void* data, int size, bool outgoing);
  void SetResponse(int op, int reqid, void* pdu);

 private:
  struct TImpl;
  bool WaitUntil(int64_t tick);
  void Close();

  std::unique_ptr<TImpl> FImpl;
  TSNMPTarget FTarget;
  std::string FLastErrorText;
  std::vector<TSNMPDatagram> FDatagrams;
  std::atomic<bool> FAborted{false};
  int FAbortFd = -1;
  int64_t FNextSendTick = 0;
};

}  // namespace zorvu
