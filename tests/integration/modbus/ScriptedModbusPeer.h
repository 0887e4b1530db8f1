#pragma once
// A Modbus TCP slave on loopback whose answers a test scripts: late, out of order, split over
// two TCP segments, glued together, truncated, with an identifier nobody sent. libmodbus
// always answers at once and in order, so the cases of several devices sharing one
// connection need this peer.
//
// Frames are built here by hand from the Modbus TCP layout (not with the master's codec), so
// a fault in the codec is not mirrored on this side. The script runs on the peer's thread,
// once per request, in the order the requests arrive.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/integration/channels/TcpPeer.h"

namespace zorvu::test {

using TBytes = std::vector<uint8_t>;

struct TPeerRequest {
  size_t Index = 0;       // order of arrival, from 0
  uint8_t IdBytes[2]{};   // bytes 0 and 1 of the frame, echoed in the reply
  uint8_t Unit = 0;
  uint8_t Function = 0;
  uint16_t Start = 0;
  uint16_t Count = 0;     // quantity of 01-04, 15 and 16; the value of 05 and 06
  TBytes Frame;

  // The identifier as the master numbers it (low byte first).
  uint16_t Id() const { return static_cast<uint16_t>(IdBytes[0] | (IdBytes[1] << 8)); }
};

class TScriptedModbusPeer {
 public:
  using TScript = std::function<void(TScriptedModbusPeer& APeer, const TPeerRequest& ARequest)>;

  // What every register of a unit holds unless the test says otherwise.
  static uint16_t DefaultRegister(uint8_t AUnit, uint16_t AAddr) { return static_cast<uint16_t>(AUnit * 1000 + AAddr); }

  // The normal answer to a request: registers of DefaultRegister, coils set at odd
  // addresses, writes echoed.
  static TBytes Answer(const TPeerRequest& ARequest) {
    TBytes pdu{ARequest.Unit, ARequest.Function};
    switch (ARequest.Function) {
      case 1:
      case 2: {
        const size_t bytes = (ARequest.Count + 7u) / 8u;
        pdu.push_back(static_cast<uint8_t>(bytes));
        for (size_t i = 0; i < bytes; ++i) pdu.push_back(0);
        for (uint16_t i = 0; i < ARequest.Count; ++i)
          if ((ARequest.Start + i) % 2 == 1) pdu[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        break;
      }
      case 3:
      case 4:
        pdu.push_back(static_cast<uint8_t>(2 * ARequest.Count));
        for (uint16_t i = 0; i < ARequest.Count; ++i) {
          const uint16_t v = DefaultRegister(ARequest.Unit, static_cast<uint16_t>(ARequest.Start + i));
          pdu.push_back(static_cast<uint8_t>(v >> 8));
          pdu.push_back(static_cast<uint8_t>(v));
        }
        break;
      default:
        pdu.insert(pdu.end(), ARequest.Frame.begin() + 8, ARequest.Frame.begin() + 12);
        break;
    }
    return Frame(ARequest, pdu);
  }
  // An exception answer.
  static TBytes Exception(const TPeerRequest& ARequest, uint8_t ACode) {
    return Frame(ARequest, {ARequest.Unit, static_cast<uint8_t>(ARequest.Function | 0x80), ACode});
  }
  // MBAP header (the request's identifier bytes, protocol 0, length) and the PDU.
  static TBytes Frame(const TPeerRequest& ARequest, const TBytes& APdu) {
    TBytes frame{ARequest.IdBytes[0], ARequest.IdBytes[1], 0, 0, static_cast<uint8_t>(APdu.size() >> 8),
                 static_cast<uint8_t>(APdu.size())};
    frame.insert(frame.end(), APdu.begin(), APdu.end());
    return frame;
  }
  static TBytes Glue(TBytes AFirst, const TBytes& ASecond) {
    AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
    return AFirst;
  }

  explicit TScriptedModbusPeer(TScript AScript = [](TScriptedModbusPeer& APeer, const TPeerRequest& ARequest) {
    APeer.Send(Answer(ARequest));
  })
      : FListener("127.0.0.1"), FScript(std::move(AScript)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedModbusPeer() {
    FStop = true;
    FThread.join();
  }
  TScriptedModbusPeer(const TScriptedModbusPeer&) = delete;
  TScriptedModbusPeer& operator=(const TScriptedModbusPeer&) = delete;

  uint16_t Port() const { return FListener.Port(); }

  // ---- From the script (the peer's thread) ----

  // One write; with Nagle off a small write leaves as one segment.
  void Send(const TBytes& ABytes) {
    if (FClient.Valid()) WriteBytes(FClient.Get(), std::string(ABytes.begin(), ABytes.end()));
  }
  // The first AAt bytes, a pause, then the rest: two segments.
  void SendSplit(const TBytes& ABytes, size_t AAt, std::chrono::milliseconds APause) {
    Send(TBytes(ABytes.begin(), ABytes.begin() + static_cast<long>(AAt)));
    std::this_thread::sleep_for(APause);  // the slow sender the case is about
    Send(TBytes(ABytes.begin() + static_cast<long>(AAt), ABytes.end()));
  }

  // ---- From the test ----

  // Waits until APred holds for the requests seen so far.
  template <class Pred>
  bool WaitFor(Pred APred, std::chrono::seconds ALimit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, ALimit, [&] { return APred(FRequests); });
  }
  std::vector<TPeerRequest> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  int Connections() const { return FConnections; }
  // How often a frame with this identifier was sent.
  int TimesSent(uint16_t AId) {
    std::lock_guard<std::mutex> lock(FMutex);
    int n = 0;
    for (const TPeerRequest& r : FRequests) n += r.Id() == AId;
    return n;
  }

 private:
  void Run() {
    TBytes pending;
    while (!FStop) {
      if (!FClient.Valid()) {
        if (!WaitReadable(FListener.Fd(), 20)) continue;
        FClient = TSocketHolder(accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!FClient.Valid()) continue;
        int one = 1;
        setsockopt(FClient.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pending.clear();
        ++FConnections;
      }
      if (!WaitReadable(FClient.Get(), 20)) continue;
      uint8_t buffer[4096];
      const ssize_t got = recv(FClient.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        FClient.Reset();
        continue;
      }
      pending.insert(pending.end(), buffer, buffer + got);
      // Requests as they come, each by its MBAP length.
      while (pending.size() >= 8) {
        const size_t size = 6u + ((pending[4] << 8) | pending[5]);
        if (pending.size() < size) break;
        TPeerRequest request;
        request.Frame.assign(pending.begin(), pending.begin() + static_cast<long>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        request.IdBytes[0] = request.Frame[0];
        request.IdBytes[1] = request.Frame[1];
        request.Unit = request.Frame[6];
        request.Function = request.Frame[7];
        if (request.Frame.size() >= 12) {
          request.Start = static_cast<uint16_t>((request.Frame[8] << 8) | request.Frame[9]);
          request.Count = static_cast<uint16_t>((request.Frame[10] << 8) | request.Frame[11]);
        }
        {
          std::lock_guard<std::mutex> lock(FMutex);
          request.Index = FRequests.size();
          FRequests.push_back(request);
        }
        FChanged.notify_all();
        FScript(*this, request);
      }
    }
  }

  TPeerListener FListener;
  TScript FScript;
  TSocketHolder FClient;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TPeerRequest> FRequests;
  std::thread FThread;
};

}  // namespace zorvu::test
