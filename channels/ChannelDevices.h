#pragma once
// Channel pseudo-devices: for the length of a run, every channel that shows itself to OPC
// gets a hidden device "_System.Channels.<channel name>" whose tags show the channel's
// settings (and the ping result of channels that ping their host). A client's write to a
// settings tag changes the channel's setting while the system runs; the channel's worker
// notices the change on its next pass. The devices are never saved, never polled and made
// only by CreateChannelDevice.
//
// A write the device does not apply (a tag no kind handles, a value that cannot be taken,
// a port that is no serial device, a host that is no host name or address) is reported
// as failed.
#include <memory>
#include <string>

#include "model/DevicesUnit.h"
#include "platform/HResult.h"

namespace zorvu {

class TChannel;

class TChannelDevice : public TDevice {
 public:
  using TDevice::SetChannel;

  TChannel* Channel() const { return FChannel; }
  // Binds the channel: the device's name and its tags (once).
  virtual void SetChannel(TChannel* AChannel);
  virtual void CreateChannelTags();

  std::string GetDeviceTypeString() const override { return "Channel settings device"; }
  bool CheckConnection() override { return true; }
  bool CheckTestAnswer(int) override { return false; }
  TBlock* GetTestBlock() override { return nullptr; }
  void ProcessAnswer() override {}
  void SendWriteBlock() override;
  bool IsPollEnabled() override { return false; }
  void SendBlock(TChannelTask*, TBlock*, int, bool) override {}
  void InitDefaults() override;
  void CreateSystemTags() override {}
  void InitSystemTags() override {}
  std::unique_ptr<TTag> CreateTag() override;
  void Start(bool AManual) override;
  void Stop() override;
  bool ProcessQueue() override;
  void ProcessWriteTasks() override;
  void ProcessSystemTags() override {}
  std::unique_ptr<TDevice> CloneSelf() const override;
  // Nothing of it is saved.
  void SaveSettings(INode&) const override {}
  // A client's wait for a write follows the channel's time-out.
  uint32_t TimeoutMs() const override;

 protected:
  TSimpleTag* AddChannelTag(uint16_t AType, const std::string& ADescription, const std::string& AName,
                            TTagAccessType AAccess, const Value& AValue, TGroup* AGroup = nullptr);
  TGroup* AddGroup(const std::string& AName);
  // The kind's part of a write: true when it took the tag (applied or refused; ok tells
  // which); false for a tag it does not handle.
  virtual bool ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) {
    (void)ATag;
    (void)AValue;
    (void)AOk;
    return false;
  }
  // A new pseudo-device of the same kind.
  virtual std::unique_ptr<TChannelDevice> NewSame() const = 0;
  // Logs a refused write.
  void RefuseWrite(TTag* ATag, const std::string& AReason) const;

  TChannel* FChannel = nullptr;

 private:
  bool ApplyCommonTag(TTag* ATag, const Value& AValue);
  // Applies one pending write; the result code for the write task.
  HRESULT ApplyWrite(TTag* ATag);

  std::unique_ptr<TTagsList> FTempList;
};

class TSerialChannelDevice : public TChannelDevice {
 public:
  void CreateChannelTags() override;

 protected:
  bool ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) override;
  std::unique_ptr<TChannelDevice> NewSame() const override;
};

// The TCP client and SNMP kinds share the ping diagnostics.
class TPingChannelDevice : public TChannelDevice {
 public:
  bool ProcessQueue() override;
  TSimpleTag* PingStateTag() const { return FPingStateTag; }
  TSimpleTag* PingRoundTag() const { return FPingRoundTag; }

 protected:
  // The "Diagnostics" group when the channel pings its host.
  void CreatePingTags(bool APing);
  virtual bool ChannelPing() const = 0;
  virtual bool ChannelPingState() const = 0;
  virtual uint32_t ChannelPingTripTime() const = 0;

  TSimpleTag* FPingStateTag = nullptr;
  TSimpleTag* FPingRoundTag = nullptr;
};

class TEthernetChannelDevice : public TPingChannelDevice {
 public:
  void CreateChannelTags() override;

 protected:
  bool ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) override;
  std::unique_ptr<TChannelDevice> NewSame() const override;
  bool ChannelPing() const override;
  bool ChannelPingState() const override;
  uint32_t ChannelPingTripTime() const override;
};

class TSNMPChannelDevise : public TPingChannelDevice {
 public:
  void CreateChannelTags() override;

 protected:
  std::unique_ptr<TChannelDevice> NewSame() const override;
  bool ChannelPing() const override;
  bool ChannelPingState() const override;
  uint32_t ChannelPingTripTime() const override;
};

class TEthernetServerChannelDevice : public TChannelDevice {
 public:
  void CreateChannelTags() override;

 protected:
  bool ApplyKindTag(TTag* ATag, const Value& AValue, bool& AOk) override;
  std::unique_ptr<TChannelDevice> NewSame() const override;
};

// The pseudo-device of a channel by its kind, bound and named; nullptr for ctNone.
std::unique_ptr<TChannelDevice> CreateChannelDevice(TChannel* AChannel);

// A serial port name a client may write: "COMn", /dev/tty..., /dev/serial/...
bool IsClientSerialPortName(const std::string& AName);

}  // namespace zorvu
