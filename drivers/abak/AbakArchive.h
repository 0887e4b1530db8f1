#pragma once
// ABAK+ archives: the history tags of the fixed archive tree and the record times. One
// archive record (archive number, period, time) holds up to 22 values; a history tag is one
// value (its offset) of the records of one archive.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/TimeUtils.h"
#include "model/TagsUnit.h"

namespace zorvu {

// The numbers are written to the device.
enum TAbakPeriod : uint16_t { apHour = 0, ap2Hour = 1, apDay = 2, apParty = 3, apShift = 4, apMonth = 5 };
enum TAbakArchiveType : uint8_t {
  atProtocol,
  atJournal,
  atLine,
  atSostav,
  atDensity,
  atGygro,
  atStation,
  atProve,
  atVisco
};
enum TAbakHistOperation : uint8_t { ahoNone, ahoCmd, ahoData };

// Archive registers (0-based wire addresses).
constexpr uint16_t ABAK_ARCH_CMD_START = 10800;  // day, month, year, hour, number, period, 3 more, read flag
constexpr uint16_t ABAK_ARCH_READFLAG = 10809;
constexpr uint16_t ABAK_ARCH_VALID = 10811;
constexpr uint16_t ABAK_ARCH_PARAMS = 10812;  // 22 doubles, 4 registers each
constexpr uint16_t ABAK_ARCH_ANSWER_END = 10899;

class TAbakHistoryTag : public THistoryTag {
 public:
  TAbakPeriod ArchivePeriod() const { return FArchivePeriod; }
  TAbakArchiveType ArchiveType() const { return FArchiveType; }
  uint16_t ArchiveNum() const { return FArchiveNum; }
  uint16_t Offset() const { return FAddrOffset; }
  void Setup(TAbakPeriod APeriod, TAbakArchiveType AType, uint16_t ANum, uint16_t AOffset) {
    FArchivePeriod = APeriod;
    FArchiveType = AType;
    FArchiveNum = ANum;
    FAddrOffset = AOffset;
  }
  std::unique_ptr<TTag> CloneSelf() const override;
  void Assign(const TTag& ASource) override;

 private:
  TAbakPeriod FArchivePeriod = apHour;
  TAbakArchiveType FArchiveType = atLine;
  uint16_t FArchiveNum = 0;
  uint16_t FAddrOffset = 0;
};

// The caption of a period ("Почасовые архивы" ...); empty for other values.
std::string GetArchivePeriodCaption(int APeriod);

// The time of the record that holds ATime: the hour for hourly records; for two-hourly the
// hour of the contract hour's parity at or before it; for daily the contract hour of that day,
// or of the day before when ATime is earlier than the contract hour (a daily record closes at
// the contract hour).
TDateTime GetArchiveRecordTime(TAbakPeriod APeriod, TDateTime ATime, int AContractHour);
// ATime moved by AN records of the period.
TDateTime StepArchiveTime(TDateTime ATime, int AN, TAbakPeriod APeriod);

}  // namespace zorvu
