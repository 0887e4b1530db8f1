/*
 * Sends one ICMP echo request per Start and finds its answer by polling Wait, which never blocks.
 * Start resolves the host, opens a datagram or raw socket through OpenIcmpSocket, builds a 40-byte
 * request with a process-wide identifier and sequence number, and sends it. The socket stays open
 * while the request is pending. Wait reads every queued reply and accepts only one with the right
 * type, sequence, sender and, on raw sockets, identifier; otherwise it reports a time-out once the
 * limit has passed. Every finished outcome closes the socket.
 */
#include "platform/Icmp.h"

#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/MonotonicClock.h"
#include "platform/SystemError.h"

namespace zorvu {

namespace {

constexpr size_t HeaderSize = 8;
constexpr size_t DataSize = 32;      // the echo data: 32 zero bytes
constexpr size_t ReplySize = 1024;   // room for one reply with its IP header

// These are process-wide counters shared by every request. They are atomic, so concurrent Starts
// get distinct values, and both wrap at 65536.
std::atomic<uint16_t> NextSequence{1};
// The start value comes from the process id, with the product truncated to 16 bits.
std::atomic<uint16_t> NextIdentifier{static_cast<uint16_t>(getpid() * 7919)};

// Without an ICMP socket every ping of every channel fails the same way: said once.
struct TIcmpUnavailable {
  std::atomic<bool> Logged{false};
};

// This is the one's-complement sum of big-endian 16-bit words, where an odd last byte counts as
// the high byte of a zero-padded word. Carries are folded back in until the sum fits in 16 bits,
// and then the sum is inverted. The checksum bytes must be zero while summing, as they are in
// Start's packet.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The first address of the host, of either family, as the resolver gives it.
int Resolve(const std::string& host, TSocketAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM only narrows the resolver's answers; the port and socket type of the result are
  // never used.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // A resolver failure other than EAI_SYSTEM carries no errno, so it is reported as EHOSTUNREACH.
  if (rc != 0 || !list) return rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
  int error = 0;
  if (list->ai_family == AF_INET || list->ai_family == AF_INET6)
    address = TSocketAddress::FromSockaddr(list->ai_addr, list->ai_addrlen);
  else
    error = EAFNOSUPPORT;
  freeaddrinfo(list);
  return error;
}

}  // namespace

int OpenIcmpSocket(int family, int& fd, bool& raw) {
  const int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  raw = false;
  if (fd >= 0) return 0;
  const int datagramError = errno;
  fd = socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return datagramError;  // what the unprivileged way said is the useful text
  raw = true;
  // This applies only to raw IPv6: the filter lets nothing but echo replies reach the socket.
  if (family == AF_INET6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  return 0;
}

TAsyncPing::TAsyncPing() = default;

TAsyncPing::~TAsyncPing() { CloseSocket(); }

void TAsyncPing::CloseSocket() {
  if (FSocket >= 0) close(FSocket);
  FSocket = -1;
  FPending = false;
}

void TAsyncPing::Cancel() { FCancelled = true; }

bool TAsyncPing::Start(const std::string& host, uint32_t timeoutMs) {
  // A second Start while a request is in flight fails with EBUSY and leaves that request
  // untouched.
  if (FPending) {
    errno = EBUSY;
    return false;
  }
  CloseSocket();
  // The result is preset to a general failure, so each early return below leaves a non-pending
  // result that has a status.
  FResult = {TPingState::psError, PingStatusGeneralFailure, 0};
  FCancelled = false;

  TSocketAddress destination;
  if (int error = Resolve(host, destination)) {
    FResult.Status = static_cast<uint32_t>(error);
    return false;
  }
  FIPv6 = destination.Family() == AF_INET6;
  FDestination = destination;
  // Cancel may have come while the resolver blocked. FCancelled is atomic, so Cancel can be called
  // from another thread.
  if (FCancelled) {
    FResult = {TPingState::psCancelled, PingStatusCancelled, 0};
    return false;
  }
  if (int error = OpenIcmpSocket(destination.Family(), FSocket, FRaw)) {
    // exchange lets only the first failing request in this runtime write the log line, while each
    // request still gets its own error status.
    if (!Runtime().Service<TIcmpUnavailable>().Logged.exchange(true))
      AddLog(fmt::format("Пинг невозможен: ICMP-сокет не открывается ({}); нужен доступ к ICMP-сокетам "
                         "(net.ipv4.ping_group_range) или право CAP_NET_RAW",
                         SystemErrorText(error)));
    FResult.Status = static_cast<uint32_t>(error);
    return false;
  }

  // The layout is big-endian: type at byte 0, code 0 at byte 1, checksum at 2-3, identifier at
  // 4-5, sequence at 6-7, then 32 zero data bytes, for 40 bytes in all.
  uint8_t packet[HeaderSize + DataSize] = {};
  FIdentifier = NextIdentifier++;
  FSequence = NextSequence++;
  packet[0] = FIPv6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  packet[4] = static_cast<uint8_t>(FIdentifier >> 8);
  packet[5] = static_cast<uint8_t>(FIdentifier);
  packet[6] = static_cast<uint8_t>(FSequence >> 8);
  packet[7] = static_cast<uint8_t>(FSequence);
  if (!FIPv6) {  // the kernel sums ICMPv6 itself
    uint16_t sum = Checksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
  }
  FTimeoutMs = timeoutMs;
  // The time is taken before sendto, so the round trip includes the send call.
  FSentMs = MonotonicMs();
  if (sendto(FSocket, packet, sizeof packet, 0, destination.Sockaddr(), destination.Length()) < 0) {
    FResult = {TPingState::psError, static_cast<uint32_t>(errno), 0};
    CloseSocket();
    return false;
  }
  FPending = true;
  FResult = {TPingState::psPending, PingStatusPending, 0};
  return true;
}

bool TAsyncPing::ReadReplies() {
  uint8_t buffer[ReplySize];
  for (;;) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT and the loop drain every queued packet, so foreign replies ahead of ours are
    // skipped within one look.
    ssize_t n = recvfrom(FSocket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;  // nothing more waits (or the socket failed: the time-out decides)
    const uint8_t* icmp = buffer;
    size_t size = static_cast<size_t>(n);
    if (FRaw && !FIPv6) {  // raw IPv4 sockets deliver the IP header too
      if (size < sizeof(iphdr)) continue;
      // The low nibble of the first byte counts 32-bit words; for example, 0x45 gives 5 * 4 = 20
      // bytes.
      size_t headerLength = static_cast<size_t>(buffer[0] & 0x0F) * 4;
      if (headerLength < sizeof(iphdr) || headerLength > size) continue;
      icmp += headerLength;
      size -= headerLength;
    }
    if (size < HeaderSize) continue;
    const uint8_t replyType = FIPv6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
    if (icmp[0] != replyType) continue;
    const uint16_t identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    const uint16_t sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    // Datagram sockets get their own replies only (the kernel sets the identifier);
    // raw sockets see every echo reply of the host.
    if (sequence != FSequence || (FRaw && identifier != FIdentifier)) continue;
    TSocketAddress sender = TSocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength);
    // A matching sequence from another address is not our answer.
    if (sender.HostText() != FDestination.HostText()) continue;
    return true;
  }
}

TPingResult TAsyncPing::Wait() {
  if (FResult.State != TPingState::psPending) return FResult;
  if (FCancelled) {
    FResult = {TPingState::psCancelled, PingStatusCancelled, 0};
    CloseSocket();
    return FResult;
  }
  // Elapsed time is measured before reading, so a reply found now is timed at this look, and the
  // round trip is only as precise as the caller's polling.
  const int64_t elapsed = MonotonicMs() - FSentMs;
  if (ReadReplies()) {
    FResult = {TPingState::psSuccess, PingStatusSuccess, static_cast<uint32_t>(std::max<int64_t>(0, elapsed))};
    CloseSocket();
  } else if (elapsed >= static_cast<int64_t>(FTimeoutMs)) {
    FResult = {TPingState::psError, PingStatusTimedOut, 0};
    CloseSocket();
  }
  return FResult;
}

}  // namespace zorvu
