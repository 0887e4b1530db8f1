#pragma once
// TCE303Device (CE30xUnit): the CE303 three-phase meter over IEC 61107. Its catalogue
// (identification, date and time, network values, seven energy registers by tariff), the
// archive reads of the previous day and month, and the clock correction on command
// ("Correct") or once a day at a configured hour and minute ("Auto").
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/meters2/ce303/Ce303Catalogue.h"
#include "drivers/meters2/iec61107/Iec61107Device.h"

namespace zorvu {

class TCE303Device;

// A read whose argument is a month: "%2u.%2u" of month and year - 2000.
class TReadMonthDataBlock : public TReadWriteBlock {
 public:
  using TReadWriteBlock::TReadWriteBlock;
  void BuildMonthRequest(unsigned AMonth, unsigned AYear);
};

class TReadPrevMonthBlock : public TReadMonthDataBlock {
 public:
  using TReadMonthDataBlock::TReadMonthDataBlock;
  void BuildRequest() override;
  void BeforeSend() override { BuildRequest(); }
};

// A read whose argument is a day: "%2u.%2u.%2u" of day, month and year - 2000.
class TReadDayDataBlock : public TReadWriteBlock {
 public:
  using TReadWriteBlock::TReadWriteBlock;
  void BuildDayRequest(unsigned ADay, unsigned AMonth, unsigned AYear);
};

class TReadPrevDayBlock : public TReadDayDataBlock {
 public:
  using TReadDayDataBlock::TReadDayDataBlock;
  void BuildRequest() override;
  void BeforeSend() override { BuildRequest(); }
};

// Reads "TIME_", then writes "CTIME(n)" with the difference to the computer's clock.
class TCorrectTimeBlock : public TReadWriteBlock {
 public:
  enum TStep : uint8_t { stepRead, stepCorrect };
  // The mark of a difference that could not be computed.
  static constexpr int64_t NoDiff = 134217728;

  explicit TCorrectTimeBlock(TCE303Device& ADevice);
  TStep Step() const { return FCurrentStep; }
  int64_t DiffTime() const { return FDiffTime; }

  uint32_t GetWriteBuffSize() const override;
  void GetWriteBuff(uint8_t* ADest, uint32_t ASize) const override;
  const uint8_t* GetWriteBuffPointer() const override;
  void Reset() override { FCurrentStep = stepRead; }
  TIEC61107Result ProcessIncomingData(const uint8_t* AData, size_t ASize, uint16_t& AQuality) override;

 private:
  void SetStatus(const std::string& AText);
  void BuildCorrectRequest();
  TCE303Device& FOwner;
  TStep FCurrentStep = stepRead;
  iec61107::TBytes FCorrectBuff;
  int64_t FDiffTime = NoDiff;
};

class TCE303Device : public TIEC61107Device {
 public:
  bool AutoCorrectTime() const { return FAutoCorrectTime; }
  void SetAutoCorrectTime(bool AValue) { FAutoCorrectTime = AValue; }
  uint8_t HourCorr() const { return FHourCorr; }
  void SetHourCorr(uint8_t AValue) { FHourCorr = AValue; }
  uint8_t MinCorr() const { return FMinCorr; }
  void SetMinCorr(uint8_t AValue) { FMinCorr = AValue; }
  uint8_t MaxCorrection() const { return FMaxCorrection; }
  void SetMaxCorrection(uint8_t AValue) { FMaxCorrection = AValue; }
  TSystemTag* CorrStatus() const { return FCorrStatus; }
  bool CorrectionRequested() const { return FCorrCmdFlag; }
  bool WasCorrection() const { return FWasCorrection; }
  TCorrectTimeBlock* CorrectTimeBlock() const { return FCorrectTimeBlock; }

  // Decoders of this model.
  static TDataProcessMethod ProcessDateMethod();
  static TDataProcessMethod ProcessTimeMethod();
  static TDataProcessMethod ProcessTRSUMMethod();

  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "CE303"; }
  bool GetExclusiveAccess() const override { return true; }
  void InitSystemTags() override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  TBlock* GetNextBlock() override;
  void InitDefaults() override;
  void Start(bool AManual) override;

 protected:
  bool HasDueBlock() override;
  void FillParamsList() override;
  void CreateInternalBlocks() override;
  void CreateCommandTags() override;
  TIEC61107Block* GetCorrectTimeBlock() override { return FCorrectTimeBlock; }

 private:
  void CheckTimeCorrection();
  void AddTariffParams(const std::string& AGroup, const std::string& AKind, TIEC61107Block* ABlock);

  bool FCorrCmdFlag = false;
  TSystemTag* FCorrCmd = nullptr;
  TSystemTag* FCorrStatus = nullptr;
  bool FAutoCorrectTime = false;
  TSystemTag* FAutoCorrectTimeTag = nullptr;
  uint8_t FHourCorr = 0;
  uint8_t FMinCorr = 0;
  uint8_t FMaxCorrection = 29;
  bool FWasCorrection = false;
  int64_t FLastCorrCheckTime = 0;
  TCorrectTimeBlock* FCorrectTimeBlock = nullptr;
};

}  // namespace zorvu
