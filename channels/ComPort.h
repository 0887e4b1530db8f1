#pragma once
// The serial channel and the worker thread of channels that have one of their own
// (serial and SNMP). The serial worker takes the head task (write queue first), writes
// its request to the port, reads the reply until the task's size or until the line is
// silent for Interval ms, finishes the task empty when nothing came within Timeout ms,
// keeps Delay ms after the last data before the next request, and releases the port
// while the channel is idle.
#include <cstdint>
#include <memory>
#include <string>

#include "channels/Channel.h"
#include "foundation/ThreadUnit.h"
#include "platform/SerialPort.h"

namespace zorvu {

// Runs its channel's worker loop. Named after the channel (the thread registry lists it).
class TChannelThread : public TThreadEx {
 public:
  explicit TChannelThread(TChannel& owner);
  ~TChannelThread() override;

  // Waits up to ms; returns at once when the thread is asked to end.
  void Sleep(uint32_t ms) { FWake.WaitFor(ms); }
  // Terminate, wake the loop, wait for the thread to end.
  void StopThread();

 protected:
  void Execute() override;

 private:
  TChannel& FOwner;
  TEvent FWake{true, false};
};

class TSerialChannel : public TChannel {
 public:
  TSerialChannel();
  ~TSerialChannel() override;

  std::unique_ptr<TUniqueObject> CreateInstance() const override;
  void Assign(const TUniqueObject& source) override;

  // Settings accessors (see TChannel).
  std::string PortName() const;
  void SetPortName(const std::string& value);
  uint32_t BaudRate() const;
  void SetBaudRate(uint32_t value);
  uint8_t ByteSize() const;
  void SetByteSize(uint8_t value);
  uint8_t Parity() const;
  void SetParity(uint8_t value);
  uint8_t StopBits() const;
  void SetStopBits(uint8_t value);
  uint8_t RTSMode() const;
  void SetRTSMode(uint8_t value);
  uint8_t DTRMode() const;
  void SetDTRMode(uint8_t value);
  bool CTSEnable() const;
  void SetCTSEnable(bool value);
  bool DSREnable() const;
  void SetDSREnable(bool value);

  // The port driver. Between Start and Stop only the worker uses it; a device that uses
  // the channel's own settings gives PortSettings() as its tasks' connection settings.
  TComPortDriver& ComPort() { return FComPort; }
  const TComPortSettings* PortSettings() { return &FComPort.Settings(); }
  const TComPortSettings* SerialPortSettings() const override {
    return &const_cast<TComPortDriver&>(FComPort).Settings();
  }
  // The configured line, under the settings lock: the port driver's copy is the worker's.
  bool CopySerialLineSettings(TComPortSettings& ATo) const override;

  std::string GetShortDescription() const override;
  std::string GetAddress() const override;
  std::string GetChannelTypeString() const override { return "SERIAL"; }

  void LoadSettings(TXmlNode node) override;
  void SaveSettings(INode& node) override;

  void Start() override;
  void Stop() override;
  void ProcessQueue() override;

  bool Connect() override;
  void Disconnect() override;
  void CloseConnection() override { FComPort.ClosePort(); }
  void ResetReceiveBuffer() override {}
  bool SendRequest() override;
  bool ReceiveAnswer(uint32_t maxSize) override;
  bool ApplyTaskSettings() override;

 protected:
  std::unique_ptr<TChannelSettings> CreateSettings() const override;
  void SettingsChanged() override { ApplyPortSettings(); }

 private:
  // Copies the channel's settings into the driver's own settings.
  void ApplyPortSettings();
  void SendTaskRequest();
  void ReceiveTaskReply();
  void Pause(uint32_t ms);
  bool Terminated() const;

  std::unique_ptr<TChannelThread> FChannelThread;
  TComPortDriver FComPort;
  bool FSuspend = false;
};

}  // namespace zorvu
