#pragma once
// The SNMP channel: the exchanges of SNMP devices with one SNMP agent over UDP. Each
// channel task is one whole exchange: its Data is a TSNMPTaskData (channels/SNMPRecord.h)
// whose query the device has filled with bindings; the channel adds the protocol fields
// (version, community or SNMPv3 security, request identifier, GetRequest or SetRequest),
// lets its client (TSNMPSend) send it and wait for the reply, and finishes the task. A
// time-out is no channel failure: the reply stays empty and the device judges the block.
//
// The agent's settings (host, port, communities, version, SNMPv3 user and protocols) are
// properties of the channel outside the settings copies; they reach the client when it
// is made, which is on the first pass and after a failure. Communities and passwords are
// stored enciphered and never reach the logs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "channels/Channel.h"
#include "channels/ComPort.h"
#include "channels/PingUnit.h"
#include "channels/SNMPRecord.h"
#include "channels/SNMPSend.h"

namespace zorvu {

class TSNMPChannel : public TChannel {
 public:
  static constexpr int32_t MaxRequestID = 0x7FFFFFFE;

  TSNMPChannel();
  ~TSNMPChannel() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  void Assign(const TUniqueObject& source) override;

  // The agent (properties outside the settings copies).
  std::string Host() const;
  void SetHost(const std::string& value);
  uint16_t Port() const;
  void SetPort(uint16_t value);
  std::string ReadCommunity() const;
  void SetReadCommunity(const std::string& value);
  std::string WriteCommunity() const;
  void SetWriteCommunity(const std::string& value);
  std::string User() const;
  void SetUser(const std::string& value);
  std::string Password() const;
  void SetPassword(const std::string& value);
  std::string CryptPassword() const;
  void SetCryptPassword(const std::string& value);
  uint8_t AtrLevel() const;
  void SetAtrLevel(uint8_t value);
  uint8_t AtrType() const;
  void SetAtrType(uint8_t value);
  uint8_t PrivacyType() const;
  void SetPrivacyType(uint8_t value);
  int32_t Version() const;
  void SetVersion(int32_t value);
  // Settings copy (see TChannel).
  bool Ping() const;
  void SetPing(bool value);
  bool PingState() const;
  uint32_t PingTripTime() const;

  // The identifier the next request gets (1 .. MaxRequestID, cycling).
  int32_t RequestID() const { return FRequestID.load(std::memory_order_acquire); }
  void SetRequestID(int32_t value) { FRequestID.store(value, std::memory_order_release); }
  // The client's bandwidth limit while it exists (bytes per second, 0 = none).
  uint32_t ClientBandwidthLimit() const;

  std::string GetShortDescription() const override;
  std::string GetAddress() const override;
  std::string GetChannelTypeString() const override { return "SNMP"; }

  void LoadSettings(TXmlNode node) override;
  void SaveSettings(INode& node) override;

  void Start() override;
  void Stop() override;
  void ProcessQueue() override;

  bool Connect() override;
  void Disconnect() override;
  void ResetReceiveBuffer() override {}
  bool SendRequest() override;
  bool ReceiveAnswer(uint32_t) override { return false; }
  bool ApplyTaskSettings() override { return true; }

 protected:
  std::unique_ptr<TChannelSettings> CreateSettings() const override;
  // A new time-out or interval reaches the agent with the next exchange: the client is
  // made again (the queued tasks stay).
  void SettingsChanged() override { FRenewClient = true; }

 private:
  TSNMPTarget MakeTarget() const;
  void ProcessPing();
  void Pause(uint32_t ms);
  bool Terminated() const;
  void LogTraffic(const TSNMPSend& client);
  // Logs a failure text unless it is the one logged last.
  void ReportFailure(const std::string& format, const std::string& text);

  mutable std::mutex FPropsLock;
  std::string FHost = "localhost";
  std::string FReadCommunity = "gravex";
  std::string FWriteCommunity = "mondoca";
  std::string FUser;
  std::string FPassword;
  std::string FCryptPassword;
  uint16_t FPort = 161;
  uint8_t FAtrLevel = 0;
  uint8_t FAtrType = 0;
  uint8_t FPrivacyType = 0;
  int32_t FVersion = 0;

  std::unique_ptr<TPinger> FPinger;
  std::unique_ptr<TChannelThread> FChannelThread;
  // The client: made and freed by the worker; Stop aborts it from its own thread.
  mutable std::mutex FClientLock;
  std::unique_ptr<TSNMPSend> FSNMPSend;
  std::atomic<bool> FStopping{false};
  std::atomic<int32_t> FRequestID{1};
  uint32_t FPingTripTime = 0;  // under the settings lock
  bool FPingState = false;
  std::string FLastFailure;
  bool FRenewClient = false;  // worker only
};

}  // namespace zorvu
