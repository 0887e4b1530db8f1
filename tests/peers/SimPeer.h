#pragma once
// The simulator kit: one peer that serves a protocol's request → answer function over a
// pseudo-terminal pair (openpty; the device opens Path()) or over TCP on 127.0.0.1, keeps
// every request it received, and misbehaves on request: silent, late, split, truncated,
// with a broken check, from another address, or plain junk; or it holds one answer back until
// the test releases it. A protocol's simulator is a small TProtocol; the peer does the line,
// the timing and the faults on its own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvu::sim {

enum class TFault : uint8_t {
  None,      // answers as the protocol says
  Silent,    // reads, never answers
  Late,      // answers after the fault's delay
  Split,     // the first half, a pause of the fault's delay, the rest
  Truncate,  // only the first half of the answer
  BadCheck,  // the answer with its check spoiled
  Foreign,   // the answer of a device with another address
  Junk,      // bytes that are no answer at all
};

// "none", "silent", "late" ...; false for an unknown name.
const char* FaultName(TFault AFault);
bool FaultFromName(std::string_view AName, TFault& AFault);
// The faults that hand the device a reply it must refuse.
inline bool IsHostile(TFault AFault) {
  return AFault == TFault::Truncate || AFault == TFault::BadCheck || AFault == TFault::Foreign || AFault == TFault::Junk;
}

// What a protocol's simulator supplies. Called on the peer's thread only.
class TProtocol {
 public:
  virtual ~TProtocol() = default;
  // The length of the whole request at the front of the bytes; 0 while it is incomplete.
  virtual size_t RequestLength(std::string_view ABytes) const = 0;
  // The answer to a request; empty: the device would not answer it.
  virtual std::string Answer(std::string_view ARequest) = 0;
  // The answer with its check spoiled; by default the last byte changed.
  virtual std::string BreakCheck(std::string AAnswer) const;
  // The answer a device at another address would give; empty when the protocol's answers
  // carry no address.
  virtual std::string Foreign(std::string_view /*ARequest*/) { return {}; }
};

class TSimPeer {
 public:
  // The device's end of a fresh pseudo-terminal pair is Path(): a symlink, ALink or one in
  // a temporary folder of its own (removed again by the destructor).
  static std::unique_ptr<TSimPeer> OnPty(std::shared_ptr<TProtocol> AProtocol, const std::string& ALink = {});
  // Listens on 127.0.0.1:APort (0: a free port), one connection at a time.
  static std::unique_ptr<TSimPeer> OnTcp(std::shared_ptr<TProtocol> AProtocol, uint16_t APort = 0);
  ~TSimPeer();
  TSimPeer(const TSimPeer&) = delete;
  TSimPeer& operator=(const TSimPeer&) = delete;

  const std::string& Path() const { return FPath; }
  uint16_t Port() const { return FPort; }

  // How every answer from now on goes out; ADelayMs is the delay of Late and the pause of
  // Split. ATimes > 0 limits the fault to that many answers, then the peer behaves again.
  // AMeets, when given, narrows the fault to the answers of the requests it takes: a fault
  // meant for one exchange of a session is not spent on another one (a sign-on, a break).
  using TRequestFilter = std::function<bool(std::string_view ARequest)>;
  void SetFault(TFault AFault, int ADelayMs = 0, int ATimes = 0, TRequestFilter AMeets = {});
  TFault Fault() const;
  // A dead line: TCP drops the connection and stops listening; a pseudo-terminal is closed
  // on both ends and its link removed. Restore listens again on the same port, or makes a
  // new pseudo-terminal under the same link. Both return once the line is so.
  void Drop();
  void Restore();

  std::vector<std::string> Requests() const;
  size_t RequestCount() const;
  // Answers that went out spoiled by a hostile fault.
  size_t HostileAnswers() const;
  // Waits until at least ACount requests came.
  bool WaitRequests(size_t ACount, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) const;
  // The answer to the next request AMeets takes is made at once, as the device is then, but
  // held back until ReleaseHeld: the device waits with an exchange on the line meanwhile.
  void HoldAnswer(TRequestFilter AMeets);
  // Waits until an answer is held.
  bool WaitHeld(std::chrono::milliseconds ALimit = std::chrono::seconds(10)) const;
  void ReleaseHeld();
  // Called on the peer's thread with each request and what went out for it.
  void SetObserver(std::function<void(const std::string& ARequest, const std::string& ASent)> AObserver);

 private:
  struct TPending {
    std::chrono::steady_clock::time_point Due;
    std::string Bytes;
  };
  explicit TSimPeer(std::shared_ptr<TProtocol> AProtocol);
  void Start();
  void Run();
  void Listen();
  void OpenPty();
  void CloseFd(int& AFd);
  void Wake();
  void SetDropped(bool AValue);
  void OnBytes(const char* AData, size_t ASize);
  void Serve(const std::string& ARequest);
  void Flush();

  std::shared_ptr<TProtocol> FProtocol;
  bool FTcp = false;
  std::string FPath, FLinkDir;
  uint16_t FPort = 0;
  int FMaster = -1, FSlave = -1;       // pty
  int FListener = -1, FClient = -1;    // tcp
  int FWake = -1;                      // eventfd that cuts the poll short
  std::string FInput;
  std::vector<TPending> FOutput;       // peer thread only
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  TFault FFault = TFault::None;
  int FDelayMs = 0;
  int FTimesLeft = 0;
  TRequestFilter FMeets;
  TRequestFilter FHoldMeets;
  bool FHolding = false, FReleaseAsked = false;
  std::vector<std::string> FHeld;      // peer thread only
  bool FDropped = false;
  uint64_t FLineAsked = 0, FLineDone = 0;  // Drop/Restore asked, and taken by the thread
  bool FStop = false;
  std::vector<std::string> FRequests;
  size_t FHostile = 0;
  std::function<void(const std::string&, const std::string&)> FObserver;
  std::thread FThread;
};

}  // namespace zorvu::sim
