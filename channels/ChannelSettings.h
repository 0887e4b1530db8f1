#pragma once
// The settings of a channel. Each channel keeps three copies of its kind's settings
// class: the configuration copy, the current (run-time) copy and the previous copy that
// the worker compares the current one with to notice changes. The copies are guarded by
// the channel's settings lock; the objects themselves have no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "model/DeviceChannel.h"
#include "platform/SerialPort.h"

namespace zorvu {

enum TChannelType : uint8_t { ctNone = 0, ctSerial = 1, ctEthernet = 2, ctSNMP = 3, ctEthernetServer = 4 };


// What every kind shares.
class TChannelSettings {
 public:
  TChannelSettings() = default;
  virtual ~TChannelSettings() = default;
  TChannelSettings(const TChannelSettings&) = delete;
  TChannelSettings& operator=(const TChannelSettings&) = delete;

  // Copies what both objects have; a copy of another class takes the common part.
  virtual void Assign(const TChannelSettings& source);
  // Equal for the change check: true when nothing the worker cares about differs.
  // Sets NeedReconect of this copy (only the kinds' line identity sets it).
  virtual bool IsSame(const TChannelSettings& other);
  bool NeedReconect() const { return FNeedReconect; }

  uint32_t Timeout() const { return FTimeout; }  // ms: wait for the first byte of a reply
  void SetTimeout(uint32_t value) { FTimeout = value; }
  uint32_t Delay() const { return FDelay; }  // ms: pause after the last data
  void SetDelay(uint32_t value) { FDelay = value; }
  uint32_t Interval() const { return FInterval; }  // ms: silence that ends a reply
  void SetInterval(uint32_t value) { FInterval = value; }
  bool EnableDevices() const { return FEnableDevices; }
  void SetEnableDevices(bool value) { FEnableDevices = value; }
  bool EnableDisconnect() const { return FEnableDisconnect; }
  void SetEnableDisconnect(bool value) { FEnableDisconnect = value; }

 protected:
  bool FNeedReconect = false;

 private:
  uint32_t FTimeout = 0;
  uint32_t FDelay = 0;
  uint32_t FInterval = 0;
  bool FEnableDevices = true;
  bool FEnableDisconnect = false;
};

// The serial kind: the port and its line parameters, kept in the port layer's own settings
// (their timeout and interval are the channel's and go to the port when it is opened).
class TSerialSettings : public TChannelSettings {
 public:
  void Assign(const TChannelSettings& source) override;
  // A different port name needs the port reopened; line parameters reach the open port
  // through the driver.
  bool IsSame(const TChannelSettings& other) override;

  TComPortSettings& Line() { return FLine; }
  const TComPortSettings& Line() const { return FLine; }

 private:
  TComPortSettings FLine;
};

// TCP kinds: the port and the inactivity limit.
class TSocketSettings : public TChannelSettings {
 public:
  void Assign(const TChannelSettings& source) override;
  bool IsSame(const TChannelSettings& other) override;

  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t value) { FPort = value; }
  // Seconds; 0 = no limit. Read by other threads without the settings lock.
  uint32_t InactiveTime() const { return FInactiveTime.load(std::memory_order_acquire); }
  void SetInactiveTime(uint32_t value) { FInactiveTime.store(value, std::memory_order_release); }

 private:
  uint16_t FPort = 0;
  std::atomic<uint32_t> FInactiveTime{0};
};

// TCP client (and SNMP): the host and how to reach it.
class TEthSettings : public TSocketSettings {
 public:
  void Assign(const TChannelSettings& source) override;
  bool IsSame(const TChannelSettings& other) override;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& value) { FHost = value; }
  uint32_t ReconnectPeriod() const { return FReconnectPeriod; }  // ms
  void SetReconnectPeriod(uint32_t value) { FReconnectPeriod = value; }
  bool IPv4() const { return FIPv4; }
  void SetIPv4(bool value) { FIPv4 = value; }
  bool Ping() const { return FPing; }
  void SetPing(bool value) { FPing = value; }

 private:
  std::string FHost;
  uint32_t FReconnectPeriod = 0;
  bool FIPv4 = false;
  bool FPing = false;
};

class TEthServerSettings : public TSocketSettings {};

// An SNMP channel keeps its agent's settings in the channel; of the copies it uses the
// common fields and Ping.
class TSNMPSettings : public TEthSettings {};

}  // namespace zorvu
