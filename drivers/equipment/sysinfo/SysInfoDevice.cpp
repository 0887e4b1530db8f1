// TSysInfoDevice: catalogue, bindings, the hardware-list check and the reads.
#include "drivers/equipment/sysinfo/SysInfoDevice.h"

#include <fmt/format.h>

#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// Percentages stay as they are whatever unit the tag has.
bool IsPercentage(TSysInfoParamType AIndex) {
  // StoreValue skips the unit division for these three indexes, so a tag set to a unit still shows
  // the raw percentage.
  return AIndex == siptCPULoad || AIndex == siptMemoryLoad || AIndex == siptFreeSpacePerc;
}

}  // namespace

// The registry's list is what the last finished task found. When that list is empty (no device
// started yet, or no task taken yet), the host is asked directly and at once, so a tag being
// created can still be offered names. The result can be empty.
std::vector<std::string> SysInfoAdapterNames() {
  std::vector<std::string> names = AdapterRegistry().Names();
  if (!names.empty()) return names;
  for (const TAdapterFacts& facts : AdapterRegistry().Host()->NetworkAdapters()) names.push_back(facts.Name);
  return names;
}

// ---------------------------------------------------------------- parameter and tag

TSysInfoParam::TSysInfoParam(const TSysInfoRow& ARow)
    : TParam(ARow.Name, ARow.Group, ARow.Description, ARow.Type, ARow.Index, true, ARow.Once),
      FInfoType(ARow.InfoType),
      FValueUnit(ARow.ValueUnit) {}

void TSysInfoTag::BindParam(const TParam& AParam, bool ANewTag) {
  TParamTag::BindParam(AParam, ANewTag);
  const auto* param = dynamic_cast<const TSysInfoParam*>(&AParam);
  // Only a newly created tag bound to an adapter parameter is adjusted; disk and host tags keep
  // their name as it is.
  if (!ANewTag || !param || param->InfoType() != itNetInfo) return;
  const std::vector<std::string> names = SysInfoAdapterNames();
  if (names.empty()) return;
  for (const std::string& name : names)
    if (name == FDiskChar) return;
  // A name that matches a listed adapter is kept. Otherwise the tag is pointed at the first listed
  // adapter instead of a name that matches none, such as the default "/".
  FDiskChar = names.front();
}

// Only the disk or adapter name and the unit are copied. The bound disk and adapter objects are
// not copied; the copy gets them at the device's next hardware check.
void TSysInfoTag::Assign(const TTag& ASource) {
  TParamTag::Assign(ASource);
  if (const auto* source = dynamic_cast<const TSysInfoTag*>(&ASource)) {
    FDiskChar = source->FDiskChar;
    FValueUnit = source->FValueUnit;
  }
}

std::unique_ptr<TTag> TSysInfoTag::CloneSelf() const {
  auto tag = std::make_unique<TSysInfoTag>();
  tag->Assign(*this);
  return tag;
}

void TSysInfoTag::SaveSettings(INode& ANode) const {
  TParamTag::SaveSettings(ANode);
  // The "drive" attribute holds the mount point for disk tags and the adapter name for adapter
  // tags; both live in FDiskChar.
  ANode.AppendString("drive", FDiskChar);
  ANode.AppendNumber("unit", Value(static_cast<int32_t>(FValueUnit)));
}

void TSysInfoTag::LoadSettings(const pugi::xml_node& ANode) {
  TParamTag::LoadSettings(ANode);
  FDiskChar = GetXmlAttribute(ANode, "drive", std::string("/"));
  // The unit is read with default 0 and bounds 0 and vuGByte.
  FValueUnit = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "unit", 0, 0, vuGByte));
  // Old bindings are dropped so that a reloaded name is not read through the previous disk or
  // adapter; the next hardware check binds them again.
  FDiskInfo.reset();
  FNetworkAdpater.reset();
}

// ---------------------------------------------------------------- device

TSysInfoDevice::~TSysInfoDevice() {
  // Start and Stop keep FRegistryStarted, so the registry's user count drops exactly once for each
  // count this device added.
  if (FRegistryStarted) AdapterRegistry().Stop();
}

void TSysInfoDevice::InitDefaults() {
  TParamsDevice::InitDefaults();
  FDeviceType = dtSysInfo;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | CHANGE_TAGS_GROUP_SETTINGS;
}

void TSysInfoDevice::CreateSystemTags() {
  TParamsDevice::CreateSystemTags();
  // Reads go to the local host and there is no link to lose, so InitSystemTags sets this tag to
  // true.
  FConnectedTag = CreateSystemTag("Connected", "Наличие связи с устройством", varBoolean, Value(false), atRead);
}

void TSysInfoDevice::InitSystemTags() {
  TParamsDevice::InitSystemTags();
  if (FConnectedTag) FConnectedTag->InitValues(Value(true));
}

// Each row gets its own read block named after it, so Once and PolledOnce apply to each parameter
// on its own. The write blocks stay empty and every parameter is read-only.
void TSysInfoDevice::CreateParams() {
  TParamsDevice::CreateParams();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  for (const TSysInfoRow& row : SysInfoRows()) {
    auto block = std::make_unique<TSysInfoBlock>();
    block->SetName(row.Name);
    TParam* param = AddParam(std::make_unique<TSysInfoParam>(row));
    param->SetReadBlock(block.get());
    FReadBlocks->Add(std::move(block));
  }
}

std::unique_ptr<TDevice> TSysInfoDevice::CloneSelf() const {
  auto device = MakeDevice<TSysInfoDevice>();
  device->Assign(*this);
  return device;
}

void TSysInfoDevice::Start(bool AManual) {
  TParamsDevice::Start(AManual);
  // The host is captured once per start; a later SetHost on the registry reaches this device only
  // after a restart.
  FHost = AdapterRegistry().Host();
  FDisks.Refresh(FHost->Roots(), false);
  // Clearing the previous CPU times means the first CPU load is measured from zero times.
  FPrevSystemTimes = {};
  // The registry is counted once however many times Start is called without a Stop.
  if (!FRegistryStarted) AdapterRegistry().Start();
  FRegistryStarted = true;
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TSysInfoTag*>(FTags->GetItem(i))) {
      // With the bindings cleared, disk and adapter tags read as not connected until the first
      // hardware check binds them.
      tag->SetDiskInfo(nullptr);
      tag->SetNetworkAdpater(nullptr);
    }
}

void TSysInfoDevice::Stop() {
  TParamsDevice::Stop();
  // Without a host, ProcessQueue stops reading.
  FHost.reset();
  if (FRegistryStarted) AdapterRegistry().Stop();
  FRegistryStarted = false;
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TSysInfoTag*>(FTags->GetItem(i))) {
      tag->SetDiskInfo(nullptr);
      tag->SetNetworkAdpater(nullptr);
    }
}

// Polling is never switched off. The call exists for the throttled hardware check it runs as a
// side effect.
bool TSysInfoDevice::IsPollEnabled() {
  UpdateHardwareList();
  return true;
}

bool TSysInfoDevice::ProcessQueue() {
  // Writes are processed first. The parameters are read-only, so this does not change any value
  // read below.
  ProcessWriteTasks();
  if (!FHost || !IsPollEnabled()) return false;
  // Every block due is read in one pass. A block's fail flag is cleared before the read because
  // failures are marked on tags, never on the block. The method always returns false.
  while (TBlock* block = GetNextBlock()) {
    block->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
    block->SetFail(false);
    ReadBlock(block);
    ++FBlockIndex;
  }
  return false;
}

void TSysInfoDevice::UpdateHardwareList() {
  const int64_t now = static_cast<int64_t>(GetTickCountMs());
  // The check runs at most once per SYSINFO_HARDWARE_CHECK_MS. A call one millisecond short of the
  // period returns at once, and the time is recorded only after a full check.
  if (now - FLastPollTime < static_cast<int64_t>(SYSINFO_HARDWARE_CHECK_MS)) return;
  UpdateDiskBindings();
  // Check only takes a task that has already finished, so adapter bindings follow the list of a
  // task started at an earlier check. A new adapter is therefore bound one or more periods after
  // it appears.
  AdapterRegistry().Check(static_cast<uint64_t>(now));
  UpdateAdapterBindings();
  FLastPollTime = now;
}

// The disk list is refreshed from the host's roots, and each disk tag is bound by its mount point.
void TSysInfoDevice::UpdateDiskBindings() {
  FDisks.Refresh(FHost->Roots(), true);
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TSysInfoTag*>(FTags->GetItem(i));
    const auto* param = tag ? dynamic_cast<const TSysInfoParam*>(tag->Param()) : nullptr;
    if (!param || param->InfoType() != itDiskInfo) continue;
    auto disk = FDisks.FindByMountPoint(tag->DiskChar());
    // The binding changed between bound and unbound, in either direction. Clearing PolledOnce
    // makes a Once parameter be read again, so it does not keep a not-connected or stale value. A
    // different disk found at the same mount point does not count as a change.
    const bool appeared = (disk != nullptr) != (tag->DiskInfo() != nullptr);
    tag->SetDiskInfo(std::move(disk));
    if (appeared && param->ReadBlock()) param->ReadBlock()->SetPolledOnce(false);
  }
}

void TSysInfoDevice::UpdateAdapterBindings() {
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TSysInfoTag*>(FTags->GetItem(i));
    const auto* param = tag ? dynamic_cast<const TSysInfoParam*>(tag->Param()) : nullptr;
    if (!param || param->InfoType() != itNetInfo) continue;
    auto adapter = AdapterRegistry().Find(tag->DiskChar());
    // This is the same rule as for disks, with adapters found by name in the registry.
    const bool appeared = (adapter != nullptr) != (tag->NetworkAdpater() != nullptr);
    tag->SetNetworkAdpater(std::move(adapter));
    if (appeared && param->ReadBlock()) param->ReadBlock()->SetPolledOnce(false);
  }
}

// The method dispatches on the first tag's parameter. Every tag in a block shares that parameter,
// since there is one block per row.
void TSysInfoDevice::ReadBlock(TBlock* ABlock) {
  if (!ABlock || ABlock->Tags().IsEmpty()) return;
  auto* first = dynamic_cast<TParamTag*>(ABlock->Tags().GetItem(0));
  const auto* param = first ? dynamic_cast<const TSysInfoParam*>(first->Param()) : nullptr;
  const TSysInfoType type = param ? param->InfoType() : itNone;
  if (type == itDiskInfo)
    ReadDiskBlock(ABlock);
  else if (type == itNetInfo)
    ReadAdapterBlock(ABlock);
  else
    ReadHostBlock(ABlock);
  // Once blocks are marked as polled and are not read again until a binding change clears the
  // mark. Every tag gets UpdateOnChange, including tags whose read failed.
  ABlock->SetPolledOnce(ABlock->PollOnce());
  for (int i = 0; i < ABlock->Tags().Count(); ++i) ABlock->Tags().GetItem(i)->UpdateOnChange();
}

void TSysInfoDevice::StoreValue(TSysInfoTag* ATag, const TSysInfoParam& AParam, Value AValue, uint16_t AQuality) {
  // A unit applies only to a non-null uint64 value that is not a percentage, with unit vuKByte or
  // above. For example, TotalMemory 17,179,869,184 in vuGByte with step 1024 gives 16. An adapter
  // speed of 1,000,000,000 in vuMByte with step 1004 gives 1,000,000,000 / 1,008,016 = 992.
  if (!AValue.IsNull() && !IsPercentage(AParam.InfoParamType()) && ATag->ValueUnit() >= vuKByte &&
      AValue.VarType() == varUInt64)
    AValue = Value(ApplyValueUnit(AValue.AsUInt64(), ATag->ValueUnit(),
                                  AParam.InfoType() == itNetInfo ? kAdapterUnitStep : kHostUnitStep));
  ATag->SetValue(AValue);
  // Only a null with good quality becomes uncertain, as when no case matched. A null stored as not
  // connected keeps that quality.
  ATag->SetQuality(AValue.IsNull() && AQuality == QualityGood ? QualityUncertain : AQuality);
}

// The exception text and the parameter name go to the device's messages, and the tag is marked bad
// and given its fail value.
void TSysInfoDevice::ReadFailed(TTag* ATag, const TParam* AParam, const std::exception& AError) {
  MessageString(fmt::format("\"{}\", при чтении параметра {}", AError.what(), AParam ? AParam->Name() : ""));
  ATag->SetQuality(QualityBad);
  ATag->SetFailValue();
}

// Exceptions from the host are passed up to ReadHostBlock.
Value TSysInfoDevice::HostValue(TSysInfoParamType AIndex) {
  const THostInfo& host = *FHost;
  switch (AIndex) {
    case siptCPUName: return Value(host.CPUName());
    case siptCPUVendor: return Value(host.CPUVendor());
    case siptCPUIdentifier: return Value(host.CPUIdentifier());
    case siptCPUArchitecture: return Value(host.CPUArchitecture());
    case siptCPUSpeed: return Value(static_cast<int32_t>(host.CPUSpeed()));
    case siptCPUCount: return Value(static_cast<int32_t>(host.CPUCount()));
    case siptCPULoad: {
      const TCpuTimes now = host.CpuTimes();
      // The load is measured since the previous CPU reading of this device, and that reading's
      // times become the new baseline.
      const uint32_t load = CpuLoadPercent(FPrevSystemTimes, now);
      FPrevSystemTimes = now;
      return Value(static_cast<int32_t>(load));
    }
    case siptTotalMemory: return Value(host.TotalMemory());
    case siptAvailableMemory: return Value(host.AvailableMemory());
    case siptMemoryLoad: return Value(static_cast<int32_t>(host.MemoryLoad()));
    case siptPageFileTotal: return Value(host.PageFileTotal());
    case siptPageFileFree: return Value(host.PageFileFree());
    case siptMainboardManufacturer: return Value(host.MainboardManufacturer());
    case siptMainboardProduct: return Value(host.MainboardProduct());
    case siptBIOSVendor: return Value(host.BIOSVendor());
    case siptBIOSVersion: return Value(host.BIOSVersion());
    case siptBIOSDate: return Value(host.BIOSDate());
    case siptWindowsDirectory: return Value(host.WindowsDirectory());
    case siptSystemDirectory: return Value(host.SystemDirectory());
    case siptTempDirectory: return Value(host.TempDirectory());
    case siptProgramFilesDirectory: return Value(host.ProgramFilesDirectory());
    case siptProgramFilesX86Directory: return Value(host.ProgramFilesX86Directory());
    case siptCommonFilesDirectory: return Value(host.CommonFilesDirectory());
    case siptDesktopDirectory: return Value(host.DesktopDirectory());
    case siptDocumentsDirectory: return Value(host.DocumentsDirectory());
    case siptMusicDirectory: return Value(host.MusicDirectory());
    case siptPicturesDirectory: return Value(host.PicturesDirectory());
    case siptVideosDirectory: return Value(host.VideosDirectory());
    case siptDownloadsDirectory: return Value(host.DownloadsDirectory());
    case siptStartMenuDirectory: return Value(host.StartMenuDirectory());
    case siptStartupDirectory: return Value(host.StartupDirectory());
    case siptAppDataDirectory: return Value(host.AppDataDirectory());
    case siptLocalAppDataDirectory: return Value(host.LocalAppDataDirectory());
    case siptCommonAppDataDirectory: return Value(host.CommonAppDataDirectory());
    case siptUserName: return Value(host.UserName());
    case siptUserDirectory: return Value(host.UserDirectory());
    case siptComputerName: return Value(host.ComputerName());
    case siptUserDomain: return Value(host.UserDomain());
    case siptWindowsVersion: return Value(host.WindowsVersion());
    case siptWindowsBuild: return Value(host.WindowsBuild());
    case siptWindowsProductName: return Value(host.WindowsProductName());
    case siptWindowsEditionID: return Value(host.WindowsEditionID());
    case siptWindowsDisplayVersion: return Value(host.WindowsDisplayVersion());
    // Milliseconds are truncated to whole seconds: 90,500 ms gives 90.
    case siptSystemUptime: return Value(host.SystemUptimeMs() / 1000);
    // The null becomes an uncertain value in StoreValue.
    default: return Value::Null();
  }
}

void TSysInfoDevice::ReadHostBlock(TBlock* ABlock) {
  auto* first = dynamic_cast<TSysInfoTag*>(ABlock->Tags().GetItem(0));
  const auto* param = first ? dynamic_cast<const TSysInfoParam*>(first->Param()) : nullptr;
  if (!param) return;
  Value value;
  try {
    // The host is queried once per block and the value goes to all of its tags. If the query
    // throws, every tag in the block is marked failed.
    value = HostValue(param->InfoParamType());
  } catch (const std::exception& e) {
    for (int i = 0; i < ABlock->Tags().Count(); ++i) ReadFailed(ABlock->Tags().GetItem(i), param, e);
    return;
  }
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TSysInfoTag*>(ABlock->Tags().GetItem(i));
    if (!tag) continue;
    try {
      StoreValue(tag, *param, value, QualityGood);
    } catch (const std::exception& e) {
      ReadFailed(tag, param, e);
    }
  }
}

// Each tag is read on its own because each tag may name a different drive.
void TSysInfoDevice::ReadDiskBlock(TBlock* ABlock) {
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TSysInfoTag*>(ABlock->Tags().GetItem(i));
    const auto* param = tag ? dynamic_cast<const TSysInfoParam*>(tag->Param()) : nullptr;
    if (!param) continue;
    try {
      const std::shared_ptr<const TDiskInfo> disk = tag->DiskInfo();
      if (!disk) {
        // An unbound tag gets a null with not-connected quality.
        StoreValue(tag, *param, Value::Null(), QualityNotConnected);
        continue;
      }
      Value value;
      switch (param->InfoParamType()) {
        case siptVolumeLabel: value = Value(disk->VolumeLabel); break;
        case siptFileSystem: value = Value(disk->FileSystem); break;
        case siptDriveType: value = Value(disk->DriveType); break;
        case siptTotalSpace: value = Value(disk->TotalSpace); break;
        case siptFreeSpace: value = Value(disk->FreeSpace); break;
        case siptFreeSpacePerc:
          // The total is checked first so the division below is never by zero; the throw marks
          // only this tag as bad.
          if (disk->TotalSpace == 0) throw std::runtime_error("полная емкость диска равна 0");
          // Multiplying before dividing keeps whole-percent precision: 25,000 free of 100,000
          // gives 25.
          value = Value(disk->FreeSpace * 100 / disk->TotalSpace);
          break;
        case siptSerialNumber: value = Value(disk->SerialNumber); break;
        default: value = Value::Null(); break;
      }
      StoreValue(tag, *param, value, QualityGood);
    } catch (const std::exception& e) {
      ReadFailed(tag, param, e);
    }
  }
}

void TSysInfoDevice::ReadAdapterBlock(TBlock* ABlock) {
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TSysInfoTag*>(ABlock->Tags().GetItem(i));
    const auto* param = tag ? dynamic_cast<const TSysInfoParam*>(tag->Param()) : nullptr;
    if (!param) continue;
    try {
      // The copy keeps the adapter alive even if the registry's task drops it from the list
      // meanwhile. The facts are those from when the adapter was first listed; the traffic values
      // are the atomics the task last stored.
      const std::shared_ptr<TNetworkAdapter> adapter = tag->NetworkAdpater();
      if (!adapter) {
        StoreValue(tag, *param, Value::Null(), QualityNotConnected);
        continue;
      }
      const TAdapterFacts& facts = adapter->Facts();
      Value value;
      switch (param->InfoParamType()) {
        case siptAdapterName: value = Value(facts.Name); break;
        case siptAdapterDesc: value = Value(facts.Description); break;
        case siptAdapterProduct: value = Value(facts.ProductName); break;
        case siptAdapterMAC: value = Value(facts.MacAddress); break;
        case siptAdapterManuf: value = Value(facts.Manufacturer); break;
        case siptAdapterService: value = Value(facts.ServiceName); break;
        case siptAdapterNetAddresses: value = Value(facts.NetworkAddresses); break;
        case siptAdapterSpeed: value = Value(facts.Speed); break;
        case siptAdapterMaxSpeed: value = Value(facts.MaxSpeed); break;
        case siptAdapterPhAdapter: value = Value(facts.Physical); break;
        case siptAdapterBytesPerSecIn: value = Value(adapter->BytesPerSecIn()); break;
        case siptAdapterBytesPerSecOut: value = Value(adapter->BytesPerSecOut()); break;
        case siptAdapterPacketsPerSecIn: value = Value(adapter->PacketsPerSecIn()); break;
        case siptAdapterPacketsPerSecOut: value = Value(adapter->PacketsPerSecOut()); break;
        case siptAdapterErrorsPerSecIn: value = Value(adapter->ErrorsIn()); break;
        case siptAdapterErrorsPerSecOut: value = Value(adapter->ErrorsOut()); break;
        default: value = Value::Null(); break;
      }
      StoreValue(tag, *param, value, QualityGood);
    } catch (const std::exception& e) {
      ReadFailed(tag, param, e);
    }
  }
}

}  // namespace zorvu
