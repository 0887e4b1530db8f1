// TSystemInfoDevice: its tags, start and poll step.
#include "drivers/equipment/SystemInfoDevice.h"

#include <filesystem>

#include "foundation/TimeUtils.h"
#include "foundation/VersionInfo.h"
#include "model/AppStateUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceChannel.h"
#include "model/DevicesList.h"
#include "model/Config.h"

namespace zorvu {

namespace {

// Full path of the loaded configuration file; empty when none.
std::string ConfigurationPath() {
  // With no configuration loaded, the path is an empty string.
  if (TConfiguration* config = GetConfiguration()) return config->ConfigPath();
  return std::string();
}

// Local time cut to the whole second: the clock tags then change once per second.
TDateTime LocalNowToSecond() {
  int64_t local = UtcToLocalMs(UnixTimeMsNow());
  // The double modulo keeps the remainder in 0..999 even for times before the epoch: 1234 becomes
  // 1000, and -250 becomes -1000.
  local -= ((local % 1000) + 1000) % 1000;
  return UnixMsToDateTime(local);
}

}  // namespace

void TSystemInfoDevice::InitDefaults() {
  // The device is hidden.
  FPermissions = HIDDEN_DEVICE;
  // The base's "System" group gives way to the device's own "_System" group.
  FSystemGroups = std::make_unique<TGroupList>(true);
  auto group = std::make_unique<TGroup>(true);
  group->SetName(SYSTEM_INFO_DEVICE_NAME);
  FSystemGroup = group.get();
  FSystemGroups->Add(std::move(group));
  // The device takes the same name as its group.
  FName = SYSTEM_INFO_DEVICE_NAME;
  FDeviceType = dtSystemInfo;
  // The tags are created here, so the fields that point at them are set before Start or any poll
  // step uses them.
  CreateInfoTags();
}

TSimpleTag* TSystemInfoDevice::AddInfoTag(const std::string& AName, const std::string& ADescription, uint16_t AType,
                                          const Value& AInitial) {
  // Each tag is read-only, starts with good quality and belongs to the device's group. FSystemTags
  // owns it, and the returned pointer is stored in a field.
  std::unique_ptr<TSystemTag> tag = NewSystemTag();
  tag->SetvType(AType);
  tag->SetDescription(ADescription);
  tag->SetName(AName);
  tag->SetAccessType(atRead);
  tag->InitValues(AInitial);
  tag->SetQuality(QualityGood);
  tag->SetGroup(FSystemGroup);
  TSimpleTag* raw = tag.get();
  FSystemTags->Add(std::move(tag));
  return raw;
}

void TSystemInfoDevice::CreateInfoTags() {
  // The initial clock values come from the same second-rounded time that later updates use.
  const TDateTime now = LocalNowToSecond();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(now, year, month, day, hour, minute, second, ms);
  auto word = [](int AValue) { return Value(static_cast<uint16_t>(AValue)); };
  FDate = AddInfoTag("Date", "Системное время", varDate, Value::FromDate(now));
  FYear = AddInfoTag("Year", "Год", varWord, word(year));
  FMonth = AddInfoTag("Month", "Месяц", varWord, word(month));
  FDay = AddInfoTag("Day", "День", varWord, word(day));
  FHour = AddInfoTag("Hour", "Час", varWord, word(hour));
  FMinute = AddInfoTag("Minute", "Минута", varWord, word(minute));
  FSecond = AddInfoTag("Second", "Секунда", varWord, word(second));
  // The device count and both paths start at zero or empty; Start fills them in.
  FDevicesCount = AddInfoTag("DevicesCount", "Количество устройств", varLongWord, Value(uint32_t{0}));
  FFullPath = AddInfoTag("FullProjectName", "Полный путь к файлу с конфигурацией", varOleStr, Value(std::string()));
  FConfig = AddInfoTag("ProjectName", "Имя файла с конфигурацией", varOleStr, Value(std::string()));
  std::string version;
  bool versionRead = false;
  // If the version cannot be read, or is empty, the tag becomes Null with out-of-service quality
  // instead of showing an empty string.
  try {
    version = VersionInfo().FileVersion();
    versionRead = !version.empty();
  } catch (const std::exception&) {
    versionRead = false;
  }
  FVersion = AddInfoTag("Version", "Версия ПО", varOleStr, Value(version));
  if (!versionRead) {
    FVersion->InitValues(Value::Null());
    FVersion->SetQuality(QualityOutOfService);
  }
  // The tag is created as a Boolean false and then set to the actual service-session state.
  FService = AddInfoTag("IsService", "Работы в режиме системной службы", varBoolean, Value(false));
  FService->InitValues(Value(IsServiceSession()));
}

void TSystemInfoDevice::SaveSettings(INode& ANode) const {
  // Only the device type and the system tags are saved; LoadSettings reads back only the system
  // tags.
  SaveDeviceType(ANode);
  SaveSystemTags(ANode);
}

void TSystemInfoDevice::LoadSettings(const pugi::xml_node& ANode) { LoadSystemTags(ANode); }

void TSystemInfoDevice::Start(bool) {
  uint32_t count = 0;
  std::string path;
  // The count stays 0 when there is no configuration or no device list.
  if (IDeviceConfiguration* config = DeviceConfiguration()) {
    if (TDevicesList* devices = config->Devices()) count = static_cast<uint32_t>(devices->DevicesCount());
  }
  path = ConfigurationPath();
  FDevicesCount->SetValue(Value(count));
  FFullPath->SetValue(Value(path));
  // Keeps only the file name, so "/data/plant.xml" gives "plant.xml" and an empty path gives an
  // empty name.
  FConfig->SetValue(Value(std::filesystem::path(path).filename().string()));
  // Each system tag gets this device as its owner when the device starts.
  for (int i = 0; i < FSystemTags->Count(); ++i) FSystemTags->GetItem(i)->SetOwner(this);
}

void TSystemInfoDevice::UpdateClockTags() {
  // The clock tags are recomputed at every poll step from the current second.
  const TDateTime now = LocalNowToSecond();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(now, year, month, day, hour, minute, second, ms);
  FDate->SetValue(Value::FromDate(now));
  FYear->SetValue(Value(static_cast<uint16_t>(year)));
  FMonth->SetValue(Value(static_cast<uint16_t>(month)));
  FDay->SetValue(Value(static_cast<uint16_t>(day)));
  FHour->SetValue(Value(static_cast<uint16_t>(hour)));
  FMinute->SetValue(Value(static_cast<uint16_t>(minute)));
  FSecond->SetValue(Value(static_cast<uint16_t>(second)));
}

void TSystemInfoDevice::UpdateInfoTags() {
  // UpdateOnChange is called on every system tag, including those Start set.
  for (int i = 0; i < FSystemTags->Count(); ++i) FSystemTags->GetItem(i)->UpdateOnChange();
}

bool TSystemInfoDevice::ProcessQueue() {
  // Pending writes are handled first, then the clock tags are refreshed, and then all system tags
  // are updated.
  ProcessWriteTasks();
  UpdateClockTags();
  UpdateInfoTags();
  return false;
}

}  // namespace zorvu
