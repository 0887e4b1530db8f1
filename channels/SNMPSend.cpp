/*
 * Wraps net-snmp as a blocking client that makes one request at a time. Open checks the target,
 * builds a v1/v2c session or a v3 USM session with keys derived from the passwords, and opens a
 * UDP transport whose send and receive functions are hooked so every datagram is recorded.
 * SendRequest turns the query into a PDU, sends it asynchronously and polls the socket and an
 * abort eventfd until ResponseCallback fills the reply, the deadline passes or Abort is called
 * from another thread. Each library call is serialized by one process-wide mutex, which also
 * guards the hook map. A bandwidth limit delays the next request by the bytes of the previous
 * exchange.
 */
#include "channels/SNMPSend.h"

// net-snmp's headers come in this order.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/Clock.h"

// Exported by the library, not declared in its headers: the SNMPv3 engine discovery that
// opening a session runs, here run by the first exchange instead.
extern "C" int snmpv3_engineID_probe(struct session_list* slp, netsnmp_session* in_session);

namespace zorvu {

namespace {

// Every call into net-snmp holds this lock.
std::mutex& LibraryLock() {
  // One lock for all clients, since the library's state, such as its user table, and the hook map
  // are shared across the process.
  static std::mutex lock;
  return lock;
}

// The client that records the datagrams, plus the transport's own receive and send functions,
// which the hooks call first.
struct THookedTransport {
  TSNMPSend* Client = nullptr;
  int (*Recv)(netsnmp_transport*, void*, int, void**, int*) = nullptr;
  int (*Send)(netsnmp_transport*, const void*, int, void**, int*) = nullptr;
};

// Transports whose datagrams are recorded (under the library lock).
std::unordered_map<netsnmp_transport*, THookedTransport>& Hooks() {
  static std::unordered_map<netsnmp_transport*, THookedTransport> hooks;
  return hooks;
}

// Runs inside the library's read, so the library lock is held; a transport not in the map gives
// -1, and only positive byte counts are recorded as incoming.
int HookRecv(netsnmp_transport* t, void* buf, int size, void** opaque, int* olength) {
  auto it = Hooks().find(t);
  if (it == Hooks().end()) return -1;
  int n = it->second.Recv(t, buf, size, opaque, olength);
  if (n > 0) it->second.Client->RecordDatagram(buf, n, false);
  return n;
}

int HookSend(netsnmp_transport* t, const void* buf, int size, void** opaque, int* olength) {
  auto it = Hooks().find(t);
  if (it == Hooks().end()) return -1;
  int n = it->second.Send(t, buf, size, opaque, olength);
  if (n > 0) it->second.Client->RecordDatagram(buf, n, true);
  return n;
}

// The library calls this during send, read or time-out processing; magic is the client passed to
// snmp_sess_async_send, and 1 is returned after the response is handed on.
int ResponseCallback(int op, netsnmp_session*, int reqid, netsnmp_pdu* pdu, void* magic) {
  static_cast<TSNMPSend*>(magic)->SetResponse(op, reqid, pdu);
  return 1;
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No configuration files, no MIBs, nothing written to disk: the channel gives all
    // settings, and the persistent state of the library is of no use to us.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // The channel reports failures itself. The library's own messages (MIB parser warnings
    // and the like) go to its logging callbacks, of which there are none: dropped. With no
    // handler at all it would print them to stderr.
    snmp_disable_log();
    snmp_enable_calllog();
    init_snmp("zorvu");
  });
}

std::string LibraryErrorText(int snmpErrno) {
  const char* text = snmp_api_errstring(snmpErrno);
  // Falls back to a numbered text when the library has none for that code.
  return text ? text : fmt::format("SNMP error {}", snmpErrno);
}

std::string OidText(const oid* name, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += (i ? "." : "") + std::to_string(name[i]);
  return text;
}

std::string ValueText(const netsnmp_variable_list* v) {
  switch (v->type) {
    case ASN_INTEGER:
      return v->val.integer ? std::to_string(*v->val.integer) : std::string();
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      // Masked to 32 bits because long may be 64 bits wide; a null value pointer gives the empty
      // text.
      return v->val.integer ? std::to_string(static_cast<unsigned long>(*v->val.integer) & 0xFFFFFFFFul)
                            : std::string();
    case ASN_COUNTER64:
      // The two halves are joined: high 1 and low 2 give 4294967298.
      return v->val.counter64 ? std::to_string((static_cast<uint64_t>(v->val.counter64->high) << 32) |
                                               (v->val.counter64->low & 0xFFFFFFFFul))
                              : std::string();
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
      return v->val.string ? std::string(reinterpret_cast<const char*>(v->val.string), v->val_len) : std::string();
    case ASN_OBJECT_ID:
      // val_len counts bytes, so it is divided by the size of one sub-identifier.
      return v->val.objid ? OidText(v->val.objid, v->val_len / sizeof(oid)) : std::string();
    case ASN_IPADDRESS:
      if (v->val.string && v->val_len == 4)
        return fmt::format("{}.{}.{}.{}", v->val.string[0], v->val.string[1], v->val.string[2], v->val.string[3]);
      return {};
    default:
      return {};
  }
}

// Parses a whole decimal text no larger than max and throws invalid_argument otherwise; a leading
// '-' is refused up front because stoull would accept it and wrap the value.
uint64_t ParseUnsigned(const std::string& text, uint64_t max) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    if (text.empty() || text[0] == '-') throw std::invalid_argument("sign");
    value = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // Trailing characters fail ("12a" uses 2 of 3), and so does a value above max: "4294967296" with
  // max 0xFFFFFFFF.
  if (used == 0 || used != text.size() || value > max) throw std::invalid_argument("number");
  return value;
}

// One binding of a SetRequest, typed as the query says.
void AddTypedVariable(netsnmp_pdu* pdu, const oid* name, size_t length, const TSNMPMib& mib) {
  const std::string& text = mib.Value;
  try {
    switch (mib.ValueType) {
      case ASN1_INT: {
        size_t used = 0;
        long long value = std::stoll(text, &used, 10);
        // INTEGER must fit 32 signed bits: "2147483648" and "12x" are both refused.
        if (used != text.size() || value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument("int");
        long v = static_cast<long>(value);
        snmp_pdu_add_variable(pdu, name, length, ASN_INTEGER, &v, sizeof(v));
        return;
      }
      case ASN1_COUNTER:
      case ASN1_GAUGE:
      case ASN1_TIMETICKS: {
        u_long v = static_cast<u_long>(ParseUnsigned(text, 0xFFFFFFFFull));
        snmp_pdu_add_variable(pdu, name, length, mib.ValueType, &v, sizeof(v));
        return;
      }
      case ASN1_COUNTER64: {
        uint64_t value = ParseUnsigned(text, UINT64_MAX);
        // Split into high and low halves: 4294967298 becomes high 1, low 2.
        counter64 v{static_cast<u_long>(value >> 32), static_cast<u_long>(value & 0xFFFFFFFFull)};
        snmp_pdu_add_variable(pdu, name, length, ASN_COUNTER64, &v, sizeof(v));
        return;
      }
      case ASN1_OCTSTR:
      case ASN1_OPAQUE:
        // The bytes are passed with the text's length, so embedded zero bytes are kept.
        snmp_pdu_add_variable(pdu, name, length, mib.ValueType, text.data(), text.size());
        return;
      case ASN1_OBJID: {
        std::vector<uint32_t> parts;
        if (!ParseSNMPOid(text, parts)) throw std::invalid_argument("oid");
        std::vector<oid> value(parts.begin(), parts.end());
        snmp_pdu_add_variable(pdu, name, length, ASN_OBJECT_ID, value.data(), value.size() * sizeof(oid));
        return;
      }
      case ASN1_IPADDR: {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) throw std::invalid_argument("ip");
        snmp_pdu_add_variable(pdu, name, length, ASN_IPADDRESS, &address, 4);
        return;
      }
      default:
        // A type with no case here is sent as a NULL value.
        snmp_add_null_var(pdu, name, length);
        return;
    }
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(
        fmt::format("значение \"{}\" не подходит к типу 0x{:02X} (OID {})", text, mib.ValueType, mib.OID));
  } catch (const std::out_of_range&) {
    throw std::runtime_error(
        fmt::format("значение \"{}\" не подходит к типу 0x{:02X} (OID {})", text, mib.ValueType, mib.OID));
  }
}

// A BER length at data[pos]; false when it does not fit the datagram.
bool ReadBerLength(const uint8_t* data, size_t size, size_t& pos, size_t& length) {
  if (pos >= size) return false;
  uint8_t first = data[pos++];
  if (first < 0x80) {
    length = first;
  } else {
    size_t count = first & 0x7F;
    if (count == 0 || count > 4 || pos + count > size) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
  }
  return length <= size - pos;
}

}  // namespace

// Text containing a colon must parse as an IPv6 literal; otherwise only letters, digits, '-', '.'
// and '_' are allowed, not leading with '-' or '.', at most 253 characters in all.
bool IsValidHostText(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  in6_addr v6{};
  if (host.find(':') != std::string::npos) return inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  if (host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Walks the outer SEQUENCE, a one-byte version INTEGER and the following OCTET STRING, and gives
// the offset and length of the community bytes within the datagram; false for v3, any other
// version or a malformed header.
bool FindSNMPCommunity(const uint8_t* data, size_t size, TSNMPSpan& span) {
  size_t pos = 0, length = 0;
  if (!data || size < 2 || data[pos++] != 0x30) return false;
  if (!ReadBerLength(data, size, pos, length)) return false;
  // version INTEGER: 0 (v1) or 1 (v2c) carry a community; 3 carries none.
  if (pos >= size || data[pos++] != 0x02) return false;
  if (!ReadBerLength(data, size, pos, length) || length != 1) return false;
  const uint8_t version = data[pos++];
  if (version != 0 && version != 1) return false;
  if (pos >= size || data[pos++] != 0x04) return false;
  if (!ReadBerLength(data, size, pos, length)) return false;
  span.Offset = static_cast<uint32_t>(pos);
  span.Count = static_cast<uint32_t>(length);
  return true;
}

// Session and Transport are set together by Open and cleared together by Close; the remaining
// fields describe the one exchange SendRequest is waiting for and are read by SetResponse under
// the library lock.
struct TSNMPSend::TImpl {
  void* Session = nullptr;  // net-snmp's session list entry
  netsnmp_transport* Transport = nullptr;
  bool Probed = false;
  // The exchange in progress.
  int RequestId = 0;
  bool Done = false;
  int Op = 0;
  TSNMPRec* Reply = nullptr;
};

TSNMPSend::TSNMPSend() : FImpl(std::make_unique<TImpl>()) {
  // On failure the descriptor stays -1, and Abort then only sets the flag.
  FAbortFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TSNMPSend::~TSNMPSend() {
  Close();
  if (FAbortFd >= 0) close(FAbortFd);
}

// The hook entry is erased before the session is closed, so the map never keeps a transport
// pointer the library has closed.
void TSNMPSend::Close() {
  if (!FImpl->Session) return;
  std::lock_guard<std::mutex> lock(LibraryLock());
  Hooks().erase(FImpl->Transport);
  snmp_sess_close(FImpl->Session);
  FImpl->Session = nullptr;
  FImpl->Transport = nullptr;
}

bool TSNMPSend::Open(const TSNMPTarget& target, std::string& error) {
  // Any earlier session is closed first, and Probed is reset so v3 engine discovery runs again on
  // the next exchange.
  Close();
  FTarget = target;
  FImpl->Probed = false;
  if (!IsValidHostText(target.Host)) {
    error = fmt::format("недопустимое имя узла \"{}\"", target.Host);
    return false;
  }
  if (target.Version != SNMP_V1 && target.Version != SNMP_V2C && target.Version != SNMP_V3) {
    error = fmt::format("неизвестная версия SNMP ({})", target.Version);
    return false;
  }
  if (target.Version == SNMP_V3 && target.Level == AuthPriv && target.Priv == Priv3DES) {
    error = "шифрование 3DES протокола SNMPv3 не поддерживается, выберите DES или AES";
    return false;
  }
  if (target.Version == SNMP_V3 && target.Level > AuthPriv) {
    error = fmt::format("неизвестный уровень безопасности SNMPv3 ({})", static_cast<int>(target.Level));
    return false;
  }
  InitLibrary();

  netsnmp_session session;
  snmp_sess_init(&session);
  // No library retries, so each request is one datagram and the deadline in SendRequest decides
  // the time-out.
  session.retries = 0;
  // The library counts the time-out in microseconds: 2000 ms becomes 2000000.
  session.timeout = static_cast<long>(target.TimeoutMs) * 1000L;
  // Engine discovery is left to the first SendRequest, where it runs under the caller's time-out
  // and abort handling.
  session.flags |= SNMP_FLAGS_DONT_PROBE;
  // A local copy so securityName points at live text until snmp_sess_add copies the session.
  std::string user = target.User;
  if (target.Version == SNMP_V3) {
    session.version = SNMP_VERSION_3;
    session.securityModel = SNMP_SEC_MODEL_USM;
    session.securityName = user.data();
    session.securityNameLen = user.size();
    session.securityLevel = target.Level == NoAuthNoPriv ? SNMP_SEC_LEVEL_NOAUTH
                            : target.Level == AuthNoPriv ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                         : SNMP_SEC_LEVEL_AUTHPRIV;
    if (target.Level != NoAuthNoPriv) {
      session.securityAuthProto = target.Auth == AuthSHA1 ? usmHMACSHA1AuthProtocol : usmHMACMD5AuthProtocol;
      session.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
      session.securityAuthKeyLen = USM_AUTH_KU_LEN;
      // The password is turned into a key; the library refuses passwords shorter than
      // USM_LENGTH_P_MIN.
      if (generate_Ku(session.securityAuthProto, session.securityAuthProtoLen,
                      reinterpret_cast<const u_char*>(target.Password.data()), target.Password.size(),
                      session.securityAuthKey, &session.securityAuthKeyLen) != SNMPERR_SUCCESS) {
        error = fmt::format("недопустимый пароль аутентификации SNMPv3 (не короче {} символов)", USM_LENGTH_P_MIN);
        return false;
      }
    }
    if (target.Level == AuthPriv) {
      session.securityPrivProto = target.Priv == PrivAES ? usmAESPrivProtocol : usmDESPrivProtocol;
      session.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
      session.securityPrivKeyLen = USM_PRIV_KU_LEN;
      // The privacy key is derived with the authentication hash, as USM derives both keys.
      if (generate_Ku(session.securityAuthProto, session.securityAuthProtoLen,
                      reinterpret_cast<const u_char*>(target.PrivPassword.data()), target.PrivPassword.size(),
                      session.securityPrivKey, &session.securityPrivKeyLen) != SNMPERR_SUCCESS) {
        error = fmt::format("недопустимый пароль шифрования SNMPv3 (не короче {} символов)", USM_LENGTH_P_MIN);
        return false;
      }
    }
  } else {
    session.version = target.Version == SNMP_V2C ? SNMP_VERSION_2c : SNMP_VERSION_1;
  }

  const std::string peer = target.Host.find(':') != std::string::npos
                               ? fmt::format("udp6:[{}]:{}", target.Host, target.Port)
                               : fmt::format("udp:{}:{}", target.Host, target.Port);
  // Held from transport creation through session add, so the hook map changes while no other
  // client is inside the library.
  std::lock_guard<std::mutex> lock(LibraryLock());
  netsnmp_transport* transport = netsnmp_tdomain_transport(peer.c_str(), 0, "udp");
  if (!transport) {
    error = fmt::format("не удалось открыть сокет к узлу \"{}\" ({})", target.Host, LibraryErrorText(SNMPERR_BAD_ADDRESS));
    return false;
  }
  // The original functions are saved before being replaced, and the map entry lets the hooks find
  // this client from the transport pointer.
  THookedTransport hook{this, transport->f_recv, transport->f_send};
  transport->f_recv = HookRecv;
  transport->f_send = HookSend;
  Hooks()[transport] = hook;
  void* opened = snmp_sess_add(&session, transport, nullptr, nullptr);
  // The session holds copies; the keys in this frame are wiped.
  std::memset(session.securityAuthKey, 0, sizeof(session.securityAuthKey));
  std::memset(session.securityPrivKey, 0, sizeof(session.securityPrivKey));
  if (!opened) {
    // A failed add drops the hook so the map keeps no entry for this transport.
    Hooks().erase(transport);
    error = LibraryErrorText(session.s_snmp_errno);
    return false;
  }
  FImpl->Session = opened;
  FImpl->Transport = transport;
  return true;
}

// Called from the hooks during send and read, which SendRequest starts; FDatagrams therefore
// collects both directions of the current exchange.
void TSNMPSend::RecordDatagram(const void* data, int size, bool outgoing) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  FDatagrams.push_back({std::vector<uint8_t>(bytes, bytes + size), outgoing, Now()});
}

// A second callback for an exchange already done is ignored, so the first matching answer or
// time-out decides the result.
void TSNMPSend::SetResponse(int op, int reqid, void* data) {
  if (FImpl->Done) return;
  // The library hands over only what matches a request still pending: a Report by its
  // message id, as an agent that could not read the request (a wrong v3 key) cannot echo
  // the request id. Any other answer with another id is a late reply to an earlier request.
  const auto* received = op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE ? static_cast<const netsnmp_pdu*>(data) : nullptr;
  const bool report = received && received->command == SNMP_MSG_REPORT;
  if (reqid != FImpl->RequestId && !report) return;
  FImpl->Done = true;
  FImpl->Op = op;
  // Time-outs and other non-message operations only record the operation; the reply stays cleared.
  if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !data || !FImpl->Reply) return;
  const auto* pdu = static_cast<const netsnmp_pdu*>(data);
  TSNMPRec& reply = *FImpl->Reply;
  reply.Version = pdu->version == SNMP_VERSION_3 ? SNMP_V3 : pdu->version == SNMP_VERSION_2c ? SNMP_V2C : SNMP_V1;
  reply.Community =
      pdu->community ? std::string(reinterpret_cast<const char*>(pdu->community), pdu->community_len) : std::string();
  reply.PDUType = static_cast<uint8_t>(pdu->command);
  reply.ID = pdu->reqid;
  reply.ErrorStatus = static_cast<int32_t>(pdu->errstat);
  reply.ErrorIndex = static_cast<int32_t>(pdu->errindex);
  reply.UserName = pdu->securityName ? std::string(pdu->securityName, pdu->securityNameLen) : std::string();
  reply.MIBs.clear();
  for (const netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable)
    reply.MIBs.push_back({OidText(v->name, v->name_length), ValueText(v), static_cast<uint8_t>(v->type)});
}

// The eventfd write wakes a waiting poll at once instead of after its 100 ms slice; the fd is
// never read, so later polls return at once too and see the flag.
void TSNMPSend::Abort() {
  FAborted.store(true, std::memory_order_release);
  if (FAbortFd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FAbortFd, &one, sizeof(one));
  }
}

// Waits until the tick (or an abort); false when aborted.
bool TSNMPSend::WaitUntil(int64_t tick) {
  // Sleeps in slices of at most 100 ms; a poll error other than EINTR ends the wait early, as if
  // the tick had come.
  for (;;) {
    if (FAborted.load(std::memory_order_acquire)) return false;
    const int64_t left = tick - static_cast<int64_t>(GetTickCountMs());
    if (left <= 0) return true;
    pollfd fd{FAbortFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 100))) < 0 && errno != EINTR) return true;
  }
}

// Returns an SNMP_ERROR_* code and throws runtime_error for a bad OID, a value not fitting its
// type, or no memory. The reply is cleared first with PDUType 0, so a failed exchange leaves no
// reply type behind.
int TSNMPSend::SendRequest(TSNMPRec& query, TSNMPRec& reply) {
  FDatagrams.clear();
  FLastErrorText.clear();
  reply.Clear();
  reply.PDUType = 0;
  if (!FImpl->Session) {
    FLastErrorText = "сессия SNMP не открыта";
    return SNMP_ERROR_FAILED;
  }
  if (FAborted.load(std::memory_order_acquire)) return SNMP_ERROR_ABORTED;
  // The bandwidth limit spaces the exchanges by the bytes of the previous one.
  if (FNextSendTick != 0 && !WaitUntil(FNextSendTick)) return SNMP_ERROR_ABORTED;

  // All OIDs are parsed before the lock is taken, so a bad one throws before anything is sent.
  std::vector<std::vector<oid>> names;
  for (const TSNMPMib& mib : query.MIBs) {
    std::vector<uint32_t> parts;
    if (!ParseSNMPOid(mib.OID, parts)) throw std::runtime_error(fmt::format("неверный OID \"{}\"", mib.OID));
    names.emplace_back(parts.begin(), parts.end());
  }

  int sock = -1;
  int64_t deadline = 0;
  {
    std::lock_guard<std::mutex> lock(LibraryLock());
    netsnmp_session* session = snmp_sess_session(FImpl->Session);
    if (FTarget.Version == SNMP_V3 && !FImpl->Probed) {
      // The agent's engine: discovered once per session, within the time-out.
      if (!snmpv3_engineID_probe(static_cast<session_list*>(FImpl->Session), session)) {
        // A time-out, or a failure with no library error, counts as no reply rather than a channel
        // failure.
        if (session->s_snmp_errno == SNMPERR_TIMEOUT || session->s_snmp_errno == 0) return SNMP_ERROR_TIMEDOUT;
        FLastErrorText = LibraryErrorText(session->s_snmp_errno);
        return SNMP_ERROR_FAILED;
      }
      FImpl->Probed = true;
      // The library keeps one user entry per engine and user name, process-wide, and does
      // not update an existing one: an entry made by an earlier session (another password,
      // say) would be used instead of this session's keys. It is made again from them.
      if (struct usmUser* user = usm_get_user(session->securityEngineID, session->securityEngineIDLen,
                                              session->securityName)) {
        usm_remove_user(user);
        usm_free_user(user);
        session->flags &= ~SNMP_FLAGS_USER_CREATED;
        if (create_user_from_session(session) != SNMPERR_SUCCESS) {
          // Probed is reset so the next exchange repeats discovery and user creation.
          FImpl->Probed = false;
          FLastErrorText = LibraryErrorText(SNMPERR_UNKNOWN_USER_NAME);
          return SNMP_ERROR_FAILED;
        }
      }
    }
    netsnmp_pdu* pdu = snmp_pdu_create(query.PDUType);
    if (!pdu) throw std::runtime_error("нет памяти для запроса SNMP");
    // The query's identifier becomes the request id that SetResponse matches answers against.
    pdu->reqid = query.ID;
    if (FTarget.Version != SNMP_V3) {
      // The library frees the community together with the PDU, so it must come from malloc; it is
      // zero-terminated and given its length.
      pdu->community = static_cast<u_char*>(malloc(query.Community.size() + 1));
      if (!pdu->community) {
        snmp_free_pdu(pdu);
        throw std::runtime_error("нет памяти для запроса SNMP");
      }
      std::memcpy(pdu->community, query.Community.data(), query.Community.size());
      pdu->community[query.Community.size()] = 0;
      pdu->community_len = query.Community.size();
    }
    try {
      for (size_t i = 0; i < query.MIBs.size(); ++i) {
        // Only a SetRequest carries typed values; a GetRequest sends each binding with a NULL
        // value.
        if (query.PDUType == PDUSetRequest)
          AddTypedVariable(pdu, names[i].data(), names[i].size(), query.MIBs[i]);
        else
          snmp_add_null_var(pdu, names[i].data(), names[i].size());
      }
    } catch (...) {
      // The PDU has not yet been handed to the library, so it is freed here before the exception
      // goes on.
      snmp_free_pdu(pdu);
      throw;
    }
    FImpl->RequestId = query.ID;
    FImpl->Done = false;
    FImpl->Op = 0;
    FImpl->Reply = &reply;
    // The time-out counts from the moment the request goes out (taken before, as the
    // reply may come before the send call returns).
    deadline = static_cast<int64_t>(GetTickCountMs()) + FTarget.TimeoutMs;
    if (!snmp_sess_async_send(FImpl->Session, pdu, ResponseCallback, this)) {
      FLastErrorText = LibraryErrorText(session->s_snmp_errno);
      // A PDU the library did not accept is still the caller's to free.
      snmp_free_pdu(pdu);
      FImpl->Reply = nullptr;
      return SNMP_ERROR_FAILED;
    }
    // Taken under the lock while the session is known to be open.
    sock = FImpl->Transport->sock;
  }

  int result = SNMP_ERROR_TIMEDOUT;
  for (;;) {
    if (FAborted.load(std::memory_order_acquire)) {
      result = SNMP_ERROR_ABORTED;
      break;
    }
    const int64_t left = deadline - static_cast<int64_t>(GetTickCountMs());
    // The socket and the abort fd are polled together, in slices of at most 100 ms.
    pollfd fds[2] = {{sock, POLLIN, 0}, {FAbortFd, POLLIN, 0}};
    int ready = 0;
    // With no time left, ready stays 0 and control falls to the time-out branch below.
    if (left > 0) {
      ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 100)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        FLastErrorText = std::strerror(errno);
        result = SNMP_ERROR_FAILED;
        break;
      }
      if (ready == 0) continue;  // the next turn sees the deadline
    }
    if (fds[1].revents) continue;  // an abort: seen at the top
    std::lock_guard<std::mutex> lock(LibraryLock());
    if (ready > 0 && fds[0].revents) {
      netsnmp_large_fd_set set;
      netsnmp_large_fd_set_init(&set, sock + 1);
      NETSNMP_LARGE_FD_SET(sock, &set);
      // Reads the datagram and dispatches it to ResponseCallback, which may set Done.
      const int status = snmp_sess_read2(FImpl->Session, &set);
      netsnmp_large_fd_set_cleanup(&set);
      // A read error counts only when no answer came and the socket reports an error or hang-up;
      // otherwise the loop keeps waiting.
      if (status != 0 && !FImpl->Done && (fds[0].revents & (POLLERR | POLLHUP))) {
        FLastErrorText = LibraryErrorText(snmp_sess_session(FImpl->Session)->s_snmp_errno);
        result = SNMP_ERROR_FAILED;
        break;
      }
    } else {
      // The deadline: the library gives up the request too (no retries).
      snmp_sess_timeout(FImpl->Session);
      if (!FImpl->Done) break;  // a time-out all the same
    }
    if (FImpl->Done) {
      switch (FImpl->Op) {
        case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
          result = SNMP_ERROR_NONE;
          break;
        case NETSNMP_CALLBACK_OP_TIMED_OUT:
          result = SNMP_ERROR_TIMEDOUT;
          break;
        default:
          FLastErrorText = LibraryErrorText(snmp_sess_session(FImpl->Session)->s_snmp_errno);
          result = SNMP_ERROR_FAILED;
          break;
      }
      break;
    }
  }
  {
    // After this, a late callback finds no reply to write into and Done set, until the next
    // request resets both.
    std::lock_guard<std::mutex> lock(LibraryLock());
    FImpl->Reply = nullptr;
    FImpl->Done = true;  // nothing more reaches this reply
  }
  if (result != SNMP_ERROR_NONE) {
    // Any result but success returns an empty reply with PDUType 0.
    reply.Clear();
    reply.PDUType = 0;
  }
  if (FTarget.BandwidthLimit > 0) {
    uint64_t bytes = 0;
    for (const TSNMPDatagram& d : FDatagrams) bytes += d.Data.size();
    // Both directions count: 150 bytes out and 350 in at a limit of 1000 bytes per second put the
    // next send 500 ms later.
    FNextSendTick = static_cast<int64_t>(GetTickCountMs()) +
                    static_cast<int64_t>(bytes * 1000 / FTarget.BandwidthLimit);
  }
  return result;
}

}  // namespace zorvu
