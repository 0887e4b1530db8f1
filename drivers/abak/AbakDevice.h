#pragma once
// TAbakDevice: the ABAK+ flow computer, a Modbus device whose tags name entries of its
// register map ("abaktagname") instead of registers. Only tags in use are polled: those an
// OPC DA client added as items, the built-in clock tags, and every tag with
// "enablepollwithoutopc"; the read blocks are planned again whenever that set changes.
// The device's archives are read as history (AbakArchive.cpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/abak/AbakArchive.h"
#include "drivers/abak/XParams.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceTries.h"

namespace zorvu {

class TAbakDevice;

// The device's factory FTP account.
constexpr const char* ABAK_DEFAULT_FTP_USER = "ftpincomsystem";
constexpr const char* ABAK_DEFAULT_FTP_PASSWORD = "mwqzryn5";

class TAbakTag : public TModbusRegister {
 public:
  const std::string& AbakTagname() const { return FAbakTagname; }
  // Stores the name and binds the owning device's map entry of that name (or none).
  void SetAbakTagname(const std::string& AName);
  TXParam* Param() const { return FParam; }
  // Stores the entry; the name becomes its full tag name (empty for none).
  void SetParam(TXParam* AParam);
  void SetAbakOwner(TAbakDevice* ADevice) { FAbakOwner = ADevice; }

  std::unique_ptr<TTag> CloneSelf() const override;
  void Assign(const TTag& ASource) override;
  std::string GetPropertyText(const std::string& AName) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::string GetCSVFields() const override { return ""; }
  std::string MakeCSVTagFields() const override;
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;

 private:
  // Type, byte order, register and bit from the entry.
  void ApplyParam();

  std::string FAbakTagname;
  TXParam* FParam = nullptr;
  TAbakDevice* FAbakOwner = nullptr;
};

// The contract hour ("contracthour"): the hour the device closes its daily records.
inline constexpr TSettingRange ABAK_CONTRACT_HOUR_RANGE = HOUR_OF_DAY_RANGE;

class TAbakDevice : public TModbusDevice, public TDeviceTries {
 public:
  TAbakDevice();
  ~TAbakDevice() override;

  uint16_t BaseNum() const { return FBaseNum; }
  // The map version the device uses; Assign on the configuration's device binds it.
  void SetBaseNum(uint16_t AValue) { FBaseNum = AValue; }
  bool EnableOPC() const { return FEnableOPC; }
  void SetEnableOPC(bool AValue) { FEnableOPC = AValue; }
  // The poll periods of the main (0) and reserve (1) channel, ms (the blocks' default too).
  uint32_t AbakPeriod(int AIndex) const { return FPeriods[AIndex == 1 ? 1 : 0]; }
  void SetAbakPeriod(int AIndex, uint32_t AValue) {
    FPeriods[AIndex == 1 ? 1 : 0] = AValue;
    SetPeriod(AIndex, AValue);
  }
  bool EnablePollWithoutOPC() const { return FEnablePollWithoutOPC; }
  void SetEnablePollWithoutOPC(bool AValue) { FEnablePollWithoutOPC = AValue; }
  uint16_t ContractHour() const { return FContractHour; }
  void SetContractHour(uint16_t AValue) { FContractHour = AValue; }
  uint32_t ArchiveTime() const { return FArchiveTime; }
  void SetArchiveTime(uint32_t AValue) { FArchiveTime = AValue; }
  TXParams* XParams() const { return FXParams; }
  // The account the map loader logs into the device's FTP server with.
  const std::string& FtpUser() const { return FFtpUser; }
  void SetFtpUser(const std::string& AValue) { FFtpUser = AValue; }
  const std::string& FtpPassword() const { return FFtpPassword; }
  void SetFtpPassword(const std::string& AValue) { FFtpPassword = AValue; }
  // The device clock as last read; 0 when it does not form a date.
  double AbakDateTime() const { return FAbakDateTime; }
  TAbakTag* ClockTag(int AIndex) const;
  // Used by a client, a clock tag, or every tag with "enablepollwithoutopc".
  bool TagInUse(const TTag* ATag) const;

  // ---- TDevice
  void InitDefaults() override;
  void CreateDefaultBlocks() override;
  std::string GetDeviceTypeString() const override { return "ИВК АБАК+"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TTag> CreateTag() override;
  void AddTag(std::unique_ptr<TTag> ATag) override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void UpdateGlobalTagsList() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void AddItemFromOPC(TTag* ATag) override;
  void RemoveItemFromOPC(TTag* ATag) override;
  bool IsPollEnabled() override;
  void Start(bool AManual) override;
  void Stop() override;
  void ProcessEnableTag() override;
  bool CheckConnection() override;
  void ProcessAnswer() override;
  void UpdateTagsFromSpace(TBlock* ABlock) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;

  // ---- archives (AbakArchive.cpp)
  void CreateHistoryTags() override;
  void ProcessHistory() override;
  TAbakHistOperation HistOperation() const { return FHistOperation; }
  TModbusBlock* ArchiveReadBlock() const { return FArchiveReadBlock; }
  TModbusBlock* ArchiveCmdBlock() const { return FArchiveCmdBlock; }

  // ---- CSV
  std::string GetTagsCSVHeader() const override { return "name;type;group;desc;access;pollonce;tagname"; }
  bool CheckImportedTag(TTag* ATag) override;
  void FinishImport() override;
  void ImportBlock(const std::vector<std::string>&, const std::vector<std::string>&, bool&) override {}
  std::string GetBlocksCSVHeader() const override { return ""; }

  // Binds every tag to the map entry of its name.
  void BindTags();

 protected:
  bool LeavesOutOfPlan(const TModbusRegister& ATag) const override { return !TagInUse(&ATag); }

 private:
  void CreateDateTimeTags();
  // The archive command block among the write blocks and the answer block among the read ones.
  void CreateArchiveBlocks();
  void SendArchiveCommand();
  void ArchiveAnswer();
  bool RecordSetComplete() const;
  void CompleteOperTags();
  void FinishHistOperation(bool ASuccess);
  void DropHistory();
  void UpdateAbakDateTime();
  // Plans the read blocks again from the tags in use (under FCalcReadBlocksSection).
  void RebuildReadBlocks();

  std::mutex FCalcReadBlocksSection;
  std::atomic<bool> FCalcReadBlocks{false};
  bool FEnablePollWithoutOPC = false;
  bool FEnableOPC = false;
  uint32_t FPeriods[2] = {1000, 1000};
  uint16_t FContractHour = 0;
  uint32_t FArchiveTime = 500;
  std::string FFtpUser = ABAK_DEFAULT_FTP_USER;
  std::string FFtpPassword = ABAK_DEFAULT_FTP_PASSWORD;
  double FAbakDateTime = 0;
  TAbakTag* FClockTags[7] = {};
  TGroup* FDateTimeGroup = nullptr;
  TSystemTag* FTryDelayTag = nullptr;
  TSystemTag* FTryCountTag = nullptr;
  TSystemTag* FPeriodTag = nullptr;
  TSystemTag* FResPeriodTag = nullptr;
  TSystemTag* FContractHourTag = nullptr;
  TXParams* FXParams = nullptr;
  uint16_t FBaseNum = 0;
  // Archive reading.
  TAbakHistOperation FHistOperation = ahoNone;
  std::vector<TAbakHistoryTag*> FOperTags;
  TDateTime FCurrTime = 0;
  int FTimeShift = 1;
  uint32_t FReadCounter = 0;
  int64_t FCurrentArchiveTime = 0;
  TModbusBlock* FArchiveCmdBlock = nullptr;
  TModbusBlock* FArchiveReadBlock = nullptr;
};

}  // namespace zorvu
