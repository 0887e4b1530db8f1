#pragma once
// TSystemInfoDevice: the hidden "_System" device every configuration holds. It has no
// channel and no user tags; its read-only tags publish the server's own values: the
// computer's local date and time (refreshed every poll step), the number of visible
// devices, the configuration file, the program version and whether it runs as the service.
#include <memory>
#include <string>

#include "model/DevicesUnit.h"

namespace zorvu {

constexpr const char* SYSTEM_INFO_DEVICE_NAME = "_System";

class TSystemInfoDevice : public TDevice {
 public:
  // Ignores what it is given: the built-in device takes no settings from another.
  void Assign(const TDevice&) override {}
  void ClearSettings() override { RemoveAllGroups(); }
  std::unique_ptr<TDevice> CloneSelf() const override { return nullptr; }
  std::unique_ptr<TTag> CreateTag() override { return nullptr; }
  bool IsPollEnabled() override { return false; }
  std::string GetDeviceTypeString() const override { return "System Info Device"; }
  // Its tags are made by the kind itself (InitDefaults), none of the standard set.
  TSystemTagSet SystemTagSet() const override { return {.Standard = TStandardTags::None}; }
  bool CheckConnection() override { return true; }
  // Writes to these tags change nothing.
  void ProcessSystemTags() override {}
  // Queued write tasks are answered with a failure at once: nothing here is writable.
  bool TakesWriteTasks() const override { return false; }
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Start(bool AManual) override;
  void Stop() override {}
  bool ProcessQueue() override;

  TSimpleTag* DateTag() const { return FDate; }
  TSimpleTag* YearTag() const { return FYear; }
  TSimpleTag* MonthTag() const { return FMonth; }
  TSimpleTag* DayTag() const { return FDay; }
  TSimpleTag* HourTag() const { return FHour; }
  TSimpleTag* MinuteTag() const { return FMinute; }
  TSimpleTag* SecondTag() const { return FSecond; }
  TSimpleTag* DevicesCountTag() const { return FDevicesCount; }
  TSimpleTag* FullPathTag() const { return FFullPath; }
  TSimpleTag* ConfigTag() const { return FConfig; }
  TSimpleTag* VersionTag() const { return FVersion; }
  TSimpleTag* ServiceTag() const { return FService; }

 private:
  void CreateInfoTags();
  TSimpleTag* AddInfoTag(const std::string& AName, const std::string& ADescription, uint16_t AType,
                         const Value& AInitial);
  void UpdateClockTags();
  void UpdateInfoTags();

  TSimpleTag* FDate = nullptr;
  TSimpleTag* FYear = nullptr;
  TSimpleTag* FMonth = nullptr;
  TSimpleTag* FDay = nullptr;
  TSimpleTag* FHour = nullptr;
  TSimpleTag* FMinute = nullptr;
  TSimpleTag* FSecond = nullptr;
  TSimpleTag* FDevicesCount = nullptr;
  TSimpleTag* FFullPath = nullptr;
  TSimpleTag* FConfig = nullptr;
  TSimpleTag* FVersion = nullptr;
  TSimpleTag* FService = nullptr;
};

}  // namespace zorvu
