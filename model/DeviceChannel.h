#pragma once
// What a device needs of a channel and of the configuration that holds it. The model
// binds devices to channels through these interfaces: the channel base implements
// IDeviceChannel, the configuration implements IDeviceConfiguration and registers itself
// with SetDeviceConfiguration while it is the current one.
#include <cstdint>
#include <string>

#include "foundation/Guid.h"
#include "model/ChannelTaskUnit.h"
#include "platform/SerialPort.h"

namespace zorvu {

class TDevicesList;
class TGroupList;
class TTagsList;

enum TChanConnectState : uint8_t {
  csDisconnected = 0,  // line closed, or never opened
  csPending = 1,       // released because it was idle; opened again when a poll is due
  csConnected = 2,     // line open
};

class IDeviceChannel {
 public:
  virtual ~IDeviceChannel() = default;
  virtual const std::string& Name() const = 0;
  virtual const TGUID& ChannelGuid() const = 0;
  virtual TChanConnectState ConnectedState() const = 0;
  // The worker has tried the line since the start: it opened it, failed to, or began a
  // connect. Until then a closed line has not failed: a device does not leave it yet.
  virtual bool LineTried() const { return true; }
  // The queues a device puts its channel tasks on: writes on the write queue, everything
  // else on the read queue.
  virtual TTasksQueue& ReadQueue() = 0;
  virtual TTasksQueue& WriteQueue() = 0;
  // A device's planned execution time (a tick; 0 = due now), once per pass.
  virtual void AddExecuteTime(int64_t time) = 0;
  // Reply time-out, ms.
  virtual uint32_t Timeout() const = 0;
  // The channel's setting that allows polling of its devices.
  virtual bool EnableDevices() const = 0;
  // A serial channel's current port settings (line parameters, RTS/DTR modes, CTS/DSR
  // flags); nullptr for every other kind.
  virtual const TComPortSettings* SerialPortSettings() const = 0;
  // A copy of a serial channel's line settings, safe from any thread (a running channel's
  // port settings belong to its own thread); false for every other kind.
  virtual bool CopySerialLineSettings(TComPortSettings& ATo) const {
    const TComPortSettings* port = SerialPortSettings();
    if (port) ATo.Assign(*port);
    return port != nullptr;
  }
};

class IDeviceConfiguration {
 public:
  virtual ~IDeviceConfiguration() = default;
  virtual IDeviceChannel* FindChannelByName(const std::string& AName) const = 0;
  virtual IDeviceChannel* FindChannelByGuid(const TGUID& AGuid) const = 0;
  // The channel is still in the configuration's channel list.
  virtual bool HasChannel(const IDeviceChannel* AChannel) const = 0;
  // The device group tree; nullptr when there is none.
  virtual TGroupList* DeviceGroups() const = 0;
  // The flat list of all tags whose order fixes the OPC DA item handles.
  virtual TTagsList* GlobalTags() const = 0;
  virtual TDevicesList* Devices() const = 0;
  // A broker of that identifier is configured.
  virtual bool HasMQTTBroker(const TGUID& AGuid) const = 0;
};

// The configuration the devices see now (nullptr when none is registered).
IDeviceConfiguration* DeviceConfiguration();
void SetDeviceConfiguration(IDeviceConfiguration* AConfiguration);

}  // namespace zorvu
