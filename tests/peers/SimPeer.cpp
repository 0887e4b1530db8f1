/*
 * Simulates a device for tests: it reads requests from a pseudo-terminal or a loopback TCP socket
 * on its own thread, answers them through a TProtocol, and can spoil, delay, split or hold those
 * answers. Test-thread calls change shared state under FLock and wake the thread through an
 * eventfd. The thread snapshots that state, opens or closes the line, polls, cuts the input into
 * requests, serves them into a time-ordered output queue, then flushes whatever is due. FChanged
 * tells waiting test calls that requests, held answers or line changes have arrived. OnPty and
 * OnTcp set up the line before the thread starts, and the destructor joins the thread before
 * closing any descriptor.
 */
#include "SimPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace zorvu::sim {

namespace {

// FaultName and FaultFromName both convert by array index, so this order must match TFault's
// numeric values.
constexpr const char* kFaultNames[] = {"none", "silent", "late", "split", "truncate", "badcheck", "foreign", "junk"};
// Bytes no protocol of ours takes for an answer; the CR ends it for the line-based ones.
const std::string kJunk("\x13\x37\x00\xFFzz\r", 7);
// A request that never completes is dropped once this much has piled up.
constexpr size_t kMaxPending = 4096;

// Clamped at zero, so an entry already past due gives poll a zero timeout: due 30 ms ago gives
// -30, which becomes 0.
int64_t MsUntil(std::chrono::steady_clock::time_point ADue) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADue - std::chrono::steady_clock::now());
  return std::max<int64_t>(0, left.count());
}

}  // namespace

const char* FaultName(TFault AFault) { return kFaultNames[static_cast<size_t>(AFault)]; }

// Linear search that leaves AFault untouched and returns false on no match; "late" sits at index
// 2, so AFault becomes TFault value 2.
bool FaultFromName(std::string_view AName, TFault& AFault) {
  for (size_t i = 0; i < std::size(kFaultNames); ++i)
    if (AName == kFaultNames[i]) {
      AFault = static_cast<TFault>(i);
      return true;
    }
  return false;
}

std::string TProtocol::BreakCheck(std::string AAnswer) const {
  // XOR with a nonzero mask always changes the last byte, e.g. '0' (0x30) becomes 0x6A; an empty
  // answer stays empty.
  if (!AAnswer.empty()) AAnswer.back() = static_cast<char>(AAnswer.back() ^ 0x5A);
  return AAnswer;
}

// ---------------------------------------------------------------- making

TSimPeer::TSimPeer(std::shared_ptr<TProtocol> AProtocol) : FProtocol(std::move(AProtocol)) {
  // Non-blocking, so neither Wake's write nor the thread's draining read can stall either thread.
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) throw std::runtime_error("eventfd failed");
}

// The line is fully set up before Start, so the thread never sees a half-made peer.
std::unique_ptr<TSimPeer> TSimPeer::OnPty(std::shared_ptr<TProtocol> AProtocol, const std::string& ALink) {
  std::unique_ptr<TSimPeer> peer(new TSimPeer(std::move(AProtocol)));
  // The device opens a link, so the line can be pulled and plugged in again under its name.
  if (ALink.empty()) {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array; the directory is
    // removed in the destructor.
    char dir[] = "/tmp/zorvu-sim-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    peer->FLinkDir = dir;
    peer->FPath = peer->FLinkDir + "/line";
  } else {
    peer->FPath = ALink;
  }
  peer->OpenPty();
  // OpenPty reports failure only by leaving FMaster at -1.
  if (peer->FMaster < 0) throw std::runtime_error("cannot make a pseudo-terminal at " + peer->FPath);
  peer->Start();
  return peer;
}

void TSimPeer::OpenPty() {
  char name[128];
  // name receives the device-side path that the link at FPath will point to.
  if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0) return;
  // Raw both ways; the device's end stays open here too, so the master never reads a
  // hang-up while the device has the line closed.
  termios raw{};
  ::tcgetattr(FSlave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(FSlave, TCSANOW, &raw);
  ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
  ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
  ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  ::unlink(FPath.c_str());
  // On failure both ends are closed, so FMaster < 0 stays the single sign that no line exists.
  if (::symlink(name, FPath.c_str()) != 0) {
    CloseFd(FMaster);
    CloseFd(FSlave);
  }
}

// APort 0 lets the system choose; Listen then stores the real port in FPort.
std::unique_ptr<TSimPeer> TSimPeer::OnTcp(std::shared_ptr<TProtocol> AProtocol, uint16_t APort) {
  std::unique_ptr<TSimPeer> peer(new TSimPeer(std::move(AProtocol)));
  peer->FTcp = true;
  peer->FPort = APort;
  peer->Listen();
  if (peer->FListener < 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(APort));
  peer->Start();
  return peer;
}

void TSimPeer::Listen() {
  // Non-blocking so accept4 in Run never waits on a connection that has already gone.
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(FPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the listener is closed, leaving FListener at -1, which OnTcp and Run test for.
  if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 4) != 0) {
    CloseFd(FListener);
    return;
  }
  socklen_t length = sizeof address;
  ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
  // Because FPort now holds the bound port, a later Listen after Restore binds the same number,
  // and SO_REUSEADDR lets that rebind happen right after the close.
  FPort = ntohs(address.sin_port);
}

void TSimPeer::Start() {
  // The thread captures this, so the peer must outlive it; the destructor joins it.
  FThread = std::thread([this] { Run(); });
}

TSimPeer::~TSimPeer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // FStop is set under the lock, then Wake breaks the thread out of poll so it sees the flag.
    FStop = true;
  }
  Wake();
  if (FThread.joinable()) FThread.join();
  // Closed only after the join, since the thread uses these descriptors.
  for (int* fd : {&FClient, &FListener, &FMaster, &FSlave, &FWake}) CloseFd(*fd);
  if (!FTcp) ::unlink(FPath.c_str());
  if (!FLinkDir.empty()) ::rmdir(FLinkDir.c_str());
}

void TSimPeer::CloseFd(int& AFd) {
  // Setting -1 makes a repeated close do nothing; the rest of the code treats -1 as a closed line.
  if (AFd >= 0) ::close(AFd);
  AFd = -1;
}

void TSimPeer::Wake() {
  const uint64_t one = 1;
  // Adds one to the eventfd counter; the thread reads the counter and discards it.
  [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
}

// ---------------------------------------------------------------- from the test

void TSimPeer::SetFault(TFault AFault, int ADelayMs, int ATimes, TRequestFilter AMeets) {
  std::lock_guard<std::mutex> lock(FLock);
  FFault = AFault;
  FDelayMs = ADelayMs;
  // ATimes above zero ends the fault after that many faulted answers; zero or less keeps it until
  // the next SetFault. A null AMeets applies the fault to every request.
  FTimesLeft = ATimes;
  FMeets = std::move(AMeets);
}

TFault TSimPeer::Fault() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFault;
}

void TSimPeer::Drop() { SetDropped(true); }

void TSimPeer::Restore() { SetDropped(false); }

void TSimPeer::SetDropped(bool AValue) {
  std::unique_lock<std::mutex> lock(FLock);
  FDropped = AValue;
  // Each call takes a ticket; the thread copies the ticket into FLineDone once it has opened or
  // closed the line.
  const uint64_t asked = ++FLineAsked;
  lock.unlock();
  Wake();
  // Done when the peer's thread has taken it.
  lock.lock();
  // Returns after at most 5 s even if the thread never catches up, or at once when the peer is
  // stopping.
  FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FLineDone >= asked || FStop; });
}

std::vector<std::string> TSimPeer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

size_t TSimPeer::RequestCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests.size();
}

size_t TSimPeer::HostileAnswers() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FHostile;
}

bool TSimPeer::WaitRequests(size_t ACount, std::chrono::milliseconds ALimit) const {
  std::unique_lock<std::mutex> lock(FLock);
  // True once at least ACount requests have been recorded; Serve notifies after each one.
  return FChanged.wait_for(lock, ALimit, [&] { return FRequests.size() >= ACount; });
}

void TSimPeer::HoldAnswer(TRequestFilter AMeets) {
  std::lock_guard<std::mutex> lock(FLock);
  // Only the first matching request that has a non-empty answer is held, because Serve clears the
  // filter when it matches. Later answers still go out normally.
  FHoldMeets = std::move(AMeets);
}

bool TSimPeer::WaitHeld(std::chrono::milliseconds ALimit) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, ALimit, [&] { return FHolding; });
}

void TSimPeer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Clearing the filter means a hold that has not happened yet is cancelled too.
    FHoldMeets = nullptr;
    FReleaseAsked = true;
  }
  Wake();
}

void TSimPeer::SetObserver(std::function<void(const std::string&, const std::string&)> AObserver) {
  std::lock_guard<std::mutex> lock(FLock);
  FObserver = std::move(AObserver);
}

// ---------------------------------------------------------------- the peer's thread

void TSimPeer::Run() {
  // Each pass snapshots shared state, applies drop or restore, acknowledges it, waits on poll,
  // handles input, then flushes due output.
  for (;;) {
    bool dropped;
    uint64_t asked;
    bool release;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStop) return;
      dropped = FDropped;
      asked = FLineAsked;
      release = FReleaseAsked;
      FReleaseAsked = false;
      if (release) FHolding = false;
    }
    if (release) {
      // Released answers are made due at once.
      for (std::string& held : FHeld) FOutput.push_back({std::chrono::steady_clock::now(), std::move(held)});
      FHeld.clear();
    }
    // Closing the listener as well makes new connections fail while dropped; queued answers for
    // the old client are discarded.
    if (FTcp && dropped && FListener >= 0) {
      CloseFd(FClient);
      CloseFd(FListener);
      FOutput.clear();
      FHeld.clear();
    } else if (FTcp && !dropped && FListener < 0) {
      Listen();
    } else if (!FTcp && dropped && FMaster >= 0) {
      // Both ends go: the device's reads and writes fail, its port cannot be opened again.
      CloseFd(FMaster);
      CloseFd(FSlave);
      ::unlink(FPath.c_str());
      FInput.clear();
      FOutput.clear();
      FHeld.clear();
    } else if (!FTcp && !dropped && FMaster < 0) {
      // Reopening recreates the link at the same path, so the device can reopen its port under the
      // same name.
      OpenPty();
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Acknowledged even if reopening failed; the 50 ms retry below keeps trying.
      FLineDone = asked;
    }
    FChanged.notify_all();
    const int line = FTcp ? FClient : FMaster;
    std::vector<pollfd> fds{{FWake, POLLIN, 0}};
    if (line >= 0) fds.push_back({line, POLLIN, 0});
    if (FTcp && FListener >= 0) fds.push_back({FListener, POLLIN, 0});
    int timeout = -1;
    // Wait until the earliest due answer, or forever (-1) when nothing is queued: entries due in
    // 12 and 40 ms give 12.
    for (const TPending& out : FOutput) timeout = static_cast<int>(timeout < 0 ? MsUntil(out.Due) : std::min<int64_t>(timeout, MsUntil(out.Due)));
    // A line that cannot be had again is retried now and then.
    if (!dropped && (FTcp ? FListener : FMaster) < 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    // Any poll error other than an interrupt ends the thread.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == FWake) {
        uint64_t count;
        // Reading resets the counter, so the eventfd does not stay readable.
        [[maybe_unused]] const ssize_t n = ::read(FWake, &count, sizeof count);
      } else if (p.fd == FListener) {
        const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        // One connection at a time: a new one replaces the old.
        CloseFd(FClient);
        FClient = client;
        int one = 1;
        ::setsockopt(FClient, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A new connection starts fresh, with no partial request or answer left from the old one.
        FInput.clear();
        FOutput.clear();
        FHeld.clear();
      } else {
        char buffer[4096];
        const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
        if (got > 0) {
          OnBytes(buffer, static_cast<size_t>(got));
        } else if (FTcp && (got == 0 || (errno != EAGAIN && errno != EINTR))) {
          CloseFd(FClient);
          FOutput.clear();
          FHeld.clear();
        }
      }
    }
    Flush();
  }
}

void TSimPeer::OnBytes(const char* AData, size_t ASize) {
  FInput.append(AData, ASize);
  for (;;) {
    const size_t length = FProtocol->RequestLength(FInput);
    // A length of 0, or one longer than the buffer, means the request is not complete yet; the
    // loop serves every whole request in one chunk.
    if (length == 0 || length > FInput.size()) break;
    const std::string request = FInput.substr(0, length);
    FInput.erase(0, length);
    Serve(request);
  }
  // Checked after extraction, so only a leftover tail over 4096 bytes is thrown away.
  if (FInput.size() > kMaxPending) FInput.clear();
}

void TSimPeer::Serve(const std::string& ARequest) {
  // Computed outside the lock, since the protocol does not touch the peer's state.
  const std::string answer = FProtocol->Answer(ARequest);
  TFault fault;
  int delay;
  std::function<void(const std::string&, const std::string&)> observer;
  std::string sent;
  bool hold = false;
  {
    // The request, the fault it meets and the count of spoiled answers change together, so
    // a test that reads them never sees one without the other.
    std::lock_guard<std::mutex> lock(FLock);
    FRequests.push_back(ARequest);
    fault = !FMeets || FMeets(ARequest) ? FFault : TFault::None;
    delay = FDelayMs;
    observer = FObserver;
    // Requests with an empty answer spoil nothing and do not use up FTimesLeft.
    if (!answer.empty()) {
      switch (fault) {
        case TFault::None:
        case TFault::Late:
        case TFault::Split: sent = answer; break;
        case TFault::Silent: break;
        // Keeps half, but at least one byte: 9 bytes become 4, and a 1-byte answer goes out whole.
        case TFault::Truncate: sent = answer.substr(0, std::max<size_t>(1, answer.size() / 2)); break;
        case TFault::BadCheck: sent = FProtocol->BreakCheck(answer); break;
        case TFault::Foreign: sent = FProtocol->Foreign(ARequest); break;
        case TFault::Junk: sent = kJunk; break;
      }
      if (IsHostile(fault) && !sent.empty()) ++FHostile;
      // With ATimes 2, the second faulted answer resets the fault to None.
      if (fault != TFault::None && FTimesLeft > 0 && --FTimesLeft == 0) FFault = TFault::None;
    }
    // Silent answers are never held, because sent is empty.
    if (!sent.empty() && FHoldMeets && FHoldMeets(ARequest)) {
      FHoldMeets = nullptr;
      FHolding = hold = true;
    }
  }
  FChanged.notify_all();
  const auto now = std::chrono::steady_clock::now();
  const auto later = now + std::chrono::milliseconds(delay);
  // Holding takes precedence over Late and Split.
  if (hold) {
    FHeld.push_back(sent);
  } else if (fault == TFault::Late && !sent.empty()) {
    FOutput.push_back({later, sent});
  } else if (fault == TFault::Split && sent.size() > 1) {
    FOutput.push_back({now, sent.substr(0, sent.size() / 2)});
    FOutput.push_back({later, sent.substr(sent.size() / 2)});
  } else if (!sent.empty()) {
    FOutput.push_back({now, sent});
  }
  // A stable sort keeps answers with equal due times in the order they were served.
  std::stable_sort(FOutput.begin(), FOutput.end(), [](const TPending& A, const TPending& B) { return A.Due < B.Due; });
  // Called outside the lock with the bytes actually sent, which are empty when the answer is
  // silent.
  if (observer) observer(ARequest, sent);
}

void TSimPeer::Flush() {
  const int line = FTcp ? FClient : FMaster;
  const auto now = std::chrono::steady_clock::now();
  // Sends every due entry in queue order; later entries wait for the next pass.
  while (!FOutput.empty() && FOutput.front().Due <= now) {
    const std::string bytes = std::move(FOutput.front().Bytes);
    FOutput.erase(FOutput.begin());
    size_t done = 0;
    // With no line open, the entry is dropped unsent.
    while (line >= 0 && done < bytes.size()) {
      // A client that hung up while an answer was due is no reason for the test to die.
      const ssize_t n = FTcp ? ::send(line, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                             : ::write(line, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      // On a full buffer, waits up to 100 ms for room before trying again.
      pollfd p{line, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

}  // namespace zorvu::sim
