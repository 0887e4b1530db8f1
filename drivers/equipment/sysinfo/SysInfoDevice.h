#pragma once
// TSysInfoDevice ("sysinfo"): publishes facts of the server's own computer as tags:
// processor, memory, mainboard, system and user folders and names, uptime, one mounted file
// system per tag and one network adapter per tag with its traffic. A parameter device with a
// fixed read-only catalogue, one block per parameter; it has no channel and reads the host
// (platform/HostInfo) on the device thread. Adapters and their rates come from the shared
// TAdapterRegistry, refreshed by a background task.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/equipment/sysinfo/AdapterRegistry.h"
#include "drivers/equipment/sysinfo/SysInfoCatalogue.h"
#include "model/ParamsDevice.h"
#include "platform/HostInfo.h"

namespace zorvu {

// The adapters tags may name: the registry's list, or the host's own while the registry has
// not listed them yet.
std::vector<std::string> SysInfoAdapterNames();

class TSysInfoParam : public TParam {
 public:
  explicit TSysInfoParam(const TSysInfoRow& ARow);
  TSysInfoType InfoType() const { return FInfoType; }
  bool ValueUnit() const { return FValueUnit; }
  TSysInfoParamType InfoParamType() const { return static_cast<TSysInfoParamType>(Index()); }

 private:
  TSysInfoType FInfoType;
  bool FValueUnit;
};

class TSysInfoTag : public TParamTag {
 public:
  // For a drive parameter the mount point; for an adapter parameter the adapter's name.
  const std::string& DiskChar() const { return FDiskChar; }
  void SetDiskChar(const std::string& AValue) { FDiskChar = AValue; }
  uint8_t ValueUnit() const { return FValueUnit; }
  void SetValueUnit(uint8_t AValue) { FValueUnit = AValue; }
  const std::shared_ptr<const TDiskInfo>& DiskInfo() const { return FDiskInfo; }
  void SetDiskInfo(std::shared_ptr<const TDiskInfo> AInfo) { FDiskInfo = std::move(AInfo); }
  const std::shared_ptr<TNetworkAdapter>& NetworkAdpater() const { return FNetworkAdpater; }
  void SetNetworkAdpater(std::shared_ptr<TNetworkAdapter> AAdapter) { FNetworkAdpater = std::move(AAdapter); }

  // A new tag of an adapter parameter whose adapter is not listed takes the first one.
  void BindParam(const TParam& AParam, bool ANewTag) override;
  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FDiskChar = "/";  // the root file system: there are no drive letters here
  std::shared_ptr<const TDiskInfo> FDiskInfo;
  std::shared_ptr<TNetworkAdapter> FNetworkAdpater;
  uint8_t FValueUnit = vuNone;
};

class TSysInfoBlock : public TParamBlock {};

// How often the drive list and the adapter task are looked at, ms.
constexpr uint64_t SYSINFO_HARDWARE_CHECK_MS = 1000;

class TSysInfoDevice : public TParamsDevice {
 public:
  ~TSysInfoDevice() override;

  std::string GetDeviceTypeString() const override { return "Системная информация"; }
  TSystemTagSet SystemTagSet() const override { return {.Standard = TStandardTags::PollAndDescription}; }
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void InitDefaults() override;
  void CreateParams() override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSysInfoTag>(); }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void SavePollOptions(INode&) const override {}
  void LoadPollOptions(const pugi::xml_node&) override {}

  bool IsChannelOpen() override { return true; }
  bool GetConnected() const override { return true; }
  TChanConnectState GetChannelState(int) const override { return csConnected; }
  void SetChannelConnected(int, bool) override {}
  bool CheckConnection() override { return true; }
  bool CheckTestAnswer(int) override { return false; }
  TBlock* GetTestBlock() override { return nullptr; }
  // Nothing is writable: a write task is answered failed at once.
  bool TakesWriteTasks() const override { return false; }
  Value GetIDTagValue() const override { return Value(std::string()); }
  void SendWriteRequest(TChannelTask*, TBlock*, int) override {}
  uint16_t ParseAnswer(TBlock*, const std::vector<uint8_t>&) override { return 0; }

  // The hardware-list check, then true.
  bool IsPollEnabled() override;
  void Start(bool AManual) override;
  void Stop() override;
  // Reads every due block on the device thread; nothing goes to a channel.
  bool ProcessQueue() override;

  // Reads one block (public for the tests).
  void ReadBlock(TBlock* ABlock);

 private:
  void ReadHostBlock(TBlock* ABlock);
  void ReadDiskBlock(TBlock* ABlock);
  void ReadAdapterBlock(TBlock* ABlock);
  Value HostValue(TSysInfoParamType AIndex);
  void UpdateHardwareList();
  void UpdateDiskBindings();
  void UpdateAdapterBindings();
  void StoreValue(TSysInfoTag* ATag, const TSysInfoParam& AParam, Value AValue, uint16_t AQuality);
  void ReadFailed(TTag* ATag, const TParam* AParam, const std::exception& AError);

  std::shared_ptr<const THostInfo> FHost;  // set while started
  TDiskList FDisks;
  TCpuTimes FPrevSystemTimes;
  bool FRegistryStarted = false;
};

}  // namespace zorvu
