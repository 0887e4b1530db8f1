#pragma once
// TPulsarModbusCounter: the Pulsar pulse counter read over Modbus (RTU or TCP). Its tags are
// Modbus registers bound to rows of a fixed register catalogue by "intname"; its hourly, daily
// and monthly archives per channel are served as history by a clock read, an archive command
// (function 16 over registers 3..9) and a read of the values from register 0x100, chunk by
// chunk (PulsarModbusArchive.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/flow/pulsar/PulsarModbusCatalogue.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/ParamCatalogue.h"
#include "model/DeviceTries.h"

namespace zorvu {

using pulsar::TPulsarModbusParam;

enum TPulsarPeriod : uint8_t { ppHour, ppDay, ppMonth };
enum TPulsarModbusOperation : uint8_t { pmoNone, pmoDate, pmoCmd, pmoData };
enum TPulsarModbusType : uint8_t { pmtCH10, pmtCH16 };

class TPulsarModbusTag : public TModbusRegister {
 public:
  const std::string& InternalName() const { return FInternalName; }
  void SetInternalName(const std::string& AName) { FInternalName = AName; }
  // Address, area, type, bit field and access from the row; a new tag also its name and text.
  void BindParam(const TPulsarModbusParam& AParam, bool ANewTag);

  bool GetOnlyForRead() const override { return FOnlyForRead; }
  std::unique_ptr<TTag> CloneSelf() const override;
  void Assign(const TTag& ASource) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FInternalName;
  bool FOnlyForRead = false;
};

class TPulsarModbusHistTag : public THistoryTag {
 public:
  TPulsarPeriod ArchivePeriod() const { return FArchivePeriod; }
  uint8_t ChannelNum() const { return FChannelNum; }
  void Setup(TPulsarPeriod APeriod, uint8_t AChannel) {
    FArchivePeriod = APeriod;
    FChannelNum = AChannel;
  }
  std::unique_ptr<TTag> CloneSelf() const override;
  void Assign(const TTag& ASource) override;

 private:
  TPulsarPeriod FArchivePeriod = ppHour;
  uint8_t FChannelNum = 1;
};

// The record of the pass being served.
struct TPulsarPassTime {
  TDateTime Cursor = 0;  // the next record to store
  TPulsarPeriod Period = ppHour;
  uint8_t Channel = 1;
  TDateTime DeviceTime = 0;
  TDateTime Start = 0;
  TDateTime End = 0;
  TDateTime ChunkEnd = 0;
};

// The record time that holds ATime: the hour, the day at 00:00, or the month's first day.
TDateTime TruncatePulsarTime(TDateTime ATime, TPulsarPeriod APeriod);
// ATime moved by AN records of the period.
TDateTime StepPulsarTime(TDateTime ATime, int AN, TPulsarPeriod APeriod);
// The records the counter keeps of a period: 696/1080 hours (16/10 channels), 180 days, 60 months.
int PulsarArchiveDepth(TPulsarPeriod APeriod, TPulsarModbusType AType);
// The command registers 3..9 as they go on the wire (14 bytes).
std::vector<uint8_t> PulsarArchiveCommand(TDateTime AStart, TDateTime AEnd, TPulsarPeriod APeriod, uint8_t AChannel);

// Registers per request ("maxregs"): one archive value takes two, so fewer read nothing.
inline constexpr TSettingRange PULSAR_MODBUS_REGS_COUNT_RANGE{2, MODBUS_REGS_COUNT_RANGE.Max};

class TPulsarModbusCounter : public TModbusDevice, public TDeviceTries {
 public:
  TPulsarModbusCounter();
  ~TPulsarModbusCounter() override;

  TPulsarModbusType CounterType() const { return FCounterType; }
  // Rebuilds the catalogue for the other channel count and binds the tags again.
  void SetCounterType(TPulsarModbusType AType);
  int Channels() const { return FCounterType == pmtCH10 ? 10 : 16; }

  const TPulsarModbusParam* FindParam(const std::string& AFullName) const;
  const TPulsarModbusParam* GetParam(int AIndex) const;
  std::vector<std::pair<std::string, const TPulsarModbusParam*>> GetParamsList(const std::string& AGroup) const;
  const std::vector<std::string>& ParamsGroups() const { return FCatalogue.Groups(); }
  size_t ParamsCount() const { return FParams.size(); }

  // ---- TDevice
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "Счётчик импульсов Пульсар (Modbus)"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TTag> CreateTag() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Start(bool AManual) override;
  void Stop() override;
  bool CheckConnection() override;
  void AnswerAccepted(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;

  // ---- archives (PulsarModbusArchive.cpp)
  void CreateHistoryTags() override;
  void ProcessHistory() override;
  TPulsarModbusOperation HistOperation() const { return FHistOperation; }
  TModbusBlock* DateTimeBlock() const { return FDateTimeBlock; }
  TModbusBlock* ArchiveCmdBlock() const { return FArchiveCmdBlock; }
  TModbusBlock* ArchiveReadBlock() const { return FArchiveReadBlock; }

  void RebindTags();

 private:
  void CreateParams();
  void RemoveUnboundTags();
  void CreateArchiveBlocks();
  // Sets up the pass of the head operation once the device clock was read.
  void StartPass();
  void SendArchiveCommand();
  void StoreArchiveValues();
  void CompleteHistOperation();
  void FinishHistOperation(bool ASuccess);
  void FailAllHistory();
  void DisableArchiveBlocks();
  bool ExpectedArchiveBlock(const TBlock* ABlock) const;
  // The clock registers as a time truncated to APeriod; 0 when they make no date.
  TDateTime ReadDeviceTime(TPulsarPeriod APeriod) const;

  TPulsarModbusType FCounterType = pmtCH16;
  std::vector<TPulsarModbusParam> FParams;
  ParamCatalogue<TPulsarModbusParam> FCatalogue;
  TPulsarModbusOperation FHistOperation = pmoNone;
  std::vector<TPulsarModbusHistTag*> FOperTags;
  TPulsarPassTime FCurrTime;
  bool FSortAsc = true;
  uint64_t FCommandTime = 0;
  TModbusBlock* FDateTimeBlock = nullptr;
  TModbusBlock* FArchiveCmdBlock = nullptr;
  TModbusBlock* FArchiveReadBlock = nullptr;
};

}  // namespace zorvu
