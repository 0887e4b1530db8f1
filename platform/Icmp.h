#pragma once
// ICMP echo (ping) over IPv4 and IPv6 without blocking: a request is started, and later
// looks tell whether its answer has come. It uses ICMP datagram sockets (no privilege
// needed where net.ipv4.ping_group_range admits the process) and falls back to raw ICMP
// sockets (CAP_NET_RAW). A request owns its socket; destroying it closes the socket,
// so nothing is left for the system to write into.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/Sockets.h"

namespace zorvu {

enum class TPingState { psIdle, psPending, psSuccess, psError, psCancelled };

// Status codes of a ping result: 0 for an answer, else an errno value.
constexpr uint32_t PingStatusSuccess = 0;
constexpr uint32_t PingStatusPending = EINPROGRESS;
constexpr uint32_t PingStatusBusy = EBUSY;
constexpr uint32_t PingStatusGeneralFailure = EIO;
constexpr uint32_t PingStatusTimedOut = ETIMEDOUT;
constexpr uint32_t PingStatusCancelled = ECANCELED;

struct TPingResult {
  TPingState State = TPingState::psIdle;
  uint32_t Status = 0;
  uint32_t RoundTripTime = 0;  // ms
};

// One asynchronous echo request at a time. The interface lets the pinger's rules be
// tested with scripted answers.
class IAsyncPing {
 public:
  virtual ~IAsyncPing() = default;
  // True when a request was sent (State psPending, or its answer already in PingResult);
  // false when nothing is in flight (PingResult says why).
  virtual bool Start(const std::string& host, uint32_t timeoutMs) = 0;
  // Looks, without waiting, whether the pending request has finished.
  virtual TPingResult Wait() = 0;
  virtual void Cancel() = 0;
  virtual bool Pending() const = 0;
  virtual TPingResult PingResult() const = 0;
};

class TAsyncPing : public IAsyncPing {
 public:
  TAsyncPing();
  ~TAsyncPing() override;
  TAsyncPing(const TAsyncPing&) = delete;
  TAsyncPing& operator=(const TAsyncPing&) = delete;

  bool Start(const std::string& host, uint32_t timeoutMs) override;
  TPingResult Wait() override;
  void Cancel() override;
  bool Pending() const override { return FPending; }
  TPingResult PingResult() const override { return FResult; }

  // The socket of the request in flight (readable when an answer may have come), or -1.
  int Handle() const { return FSocket; }
  bool IPv6() const { return FIPv6; }
  // Whether the request in flight (or the last one) went over a raw socket.
  bool Raw() const { return FRaw; }

 private:
  void CloseSocket();
  bool ReadReplies();  // true when the answer to the request in flight came

  TPingResult FResult;
  bool FIPv6 = false;
  bool FRaw = false;
  bool FPending = false;
  std::atomic<bool> FCancelled{false};
  int FSocket = -1;
  TSocketAddress FDestination;
  uint16_t FIdentifier = 0;
  uint16_t FSequence = 0;
  int64_t FSentMs = 0;
  uint32_t FTimeoutMs = 0;
};

// Opens an ICMP echo socket of the family (AF_INET or AF_INET6): a datagram socket
// when allowed, else a raw one (raw set). Non-blocking. Returns 0 or the errno.
int OpenIcmpSocket(int family, int& fd, bool& raw);

}  // namespace zorvu
