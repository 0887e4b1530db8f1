#pragma once
// The TCP channels. TSocketChannel is what the TCP client and the TCP server channel
// share: one receive buffer that every byte of the line goes into, a reply that is
// complete when bytes came and the line was then silent for Interval ms, and an
// inactivity limit. TEthernetChannel is the TCP client: it connects to one host and port
// and exchanges requests and replies with the device behind it.
//
// All TCP channels are served by one thread, TEthernetThread (channels/EthernetThread.h):
// it connects the client channels, receives their data as reactor events and runs one
// pass of every TCP channel's worker in turn. Sockets never block: a request the kernel
// does not take at once waits in the channel's send buffer and goes out when the socket
// becomes writable.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/Channel.h"
#include "channels/PingUnit.h"
#include "platform/TcpConnection.h"

namespace zorvu {

class TEthernetThread;

class TSocketChannel : public TChannel {
 public:
  static constexpr uint32_t InBuffSize = 65536;
  // The largest request: a longer one is refused with an error, unsent.
  static constexpr uint32_t SendBuffSize = 32768;

  // Seconds; 0 = no limit.
  uint32_t InactiveTime() const;
  void SetInactiveTime(uint32_t value);
  // Tick of the last data received (also refreshed while the channel is idle and when a
  // connection is made).
  int64_t LastReceiveTime() const { return FLastReceiveTime.load(std::memory_order_acquire); }
  void SetLastReceiveTime(int64_t value) { FLastReceiveTime.store(value, std::memory_order_release); }

  // Appends received bytes to the receive buffer; bytes that do not fit are dropped with
  // a message.
  void AddReceivedData(const uint8_t* data, uint32_t count);
  // Bytes held in the receive buffer now.
  uint32_t InSize();
  void ResetReceiveBuffer() override;
  // The reply by silence: complete when the buffer holds bytes and the line has been
  // silent for Interval ms (or the buffer is full). False when no byte came for longer
  // than the inactivity limit: the connection counts as dead.
  bool ReceiveAnswer(uint32_t maxSize) override;
  bool ApplyTaskSettings() override { return true; }

  void Assign(const TUniqueObject& source) override;
  void LoadSettings(TXmlNode node) override;
  void SaveSettings(INode& node) override;
  void Start() override;

  bool NeedsSharedWorker() const override { return true; }
  std::unique_ptr<IChannelsWorker> CreateSharedWorker() const override;

  // The TCP worker hands itself over before the channel starts and takes itself back
  // before it goes; the channel keeps nothing of the worker's afterwards.
  virtual void AttachWorker(TEthernetThread& worker) { FWorker = &worker; }
  virtual void DetachWorker() { FWorker = nullptr; }
  // The connection's socket, -1 when none.
  virtual int GetSocket() const = 0;
  virtual void SetSocket(int) {}
  // The worker's connect step (TCP clients).
  virtual void ConnectChannel() {}

 protected:
  explicit TSocketChannel(TChannelType type);
  void SettingsChanged() override;

  // The steps of a pass with a task. The send step refuses a request longer than the send
  // buffer (the task finishes empty) and otherwise sends it; disconnectOnFailure: a failed
  // send or a dead line closes the connection.
  void SendStep(bool disconnectOnFailure);
  void ReceiveStep(bool disconnectOnFailure);
  // Bytes wait in the receive buffer (a reply has begun).
  bool ReplyStarted();

  TEthernetThread* FWorker = nullptr;
  int64_t FInactiveTime = 0;  // ms while running
  // The receive buffer and FLastByteTime.
  std::mutex FInSizeSect;
  uint32_t FInSize = 0;
  std::vector<uint8_t> FInBuff;
  int64_t FLastByteTime = 0;
  std::atomic<int64_t> FLastReceiveTime{0};
  int64_t FLastInActiveMsgTime = 0;
};

class TEthernetChannel : public TSocketChannel {
 public:
  TEthernetChannel();
  ~TEthernetChannel() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  void Assign(const TUniqueObject& source) override;

  // Settings accessors (see TChannel).
  std::string Host() const;
  void SetHost(const std::string& value);
  uint16_t Port() const;
  void SetPort(uint16_t value);
  uint32_t ReconnectPeriod() const;
  void SetReconnectPeriod(uint32_t value);
  bool IPv4() const;
  void SetIPv4(bool value);
  bool Ping() const;
  void SetPing(bool value);

  // Tick of the last connection attempt, failure or loss; 0 = connect on the next pass.
  int64_t LastConnectionTime() const { return FWasTime.load(std::memory_order_acquire); }
  void SetLastConnectionTime(int64_t value) { FWasTime.store(value, std::memory_order_release); }
  bool PingState() const;
  uint32_t PingTripTime() const;

  std::string GetShortDescription() const override;
  std::string GetAddress() const override;
  std::string GetChannelTypeString() const override { return "TCP client"; }

  void LoadSettings(TXmlNode node) override;
  void SaveSettings(INode& node) override;
  void Start() override;
  void Stop() override;
  void Activate() override;
  void ProcessQueue() override;

  bool Connect() override { return true; }
  void Disconnect() override;
  void CloseConnection() override;
  bool SendRequest() override;

  void AttachWorker(TEthernetThread& worker) override;
  void DetachWorker() override;
  int GetSocket() const override;
  // Connects when the channel is active, not connected, has no socket and the last
  // attempt lies more than ReconnectPeriod ms in the past.
  void ConnectChannel() override;

 protected:
  std::unique_ptr<TChannelSettings> CreateSettings() const override;
  std::string SettingsChangeText() const override;

 private:
  void ProcessPing();
  // The connection ended or failed: wait ReconnectPeriod before the next attempt.
  void ConnectionLost();

  std::unique_ptr<TPinger> FPinger;
  std::atomic<int64_t> FWasTime{0};
  std::unique_ptr<TTcpConnection> FConnection;
  uint32_t FPingTripTime = 0;  // under the settings lock
  bool FPingState = false;
};

}  // namespace zorvu
