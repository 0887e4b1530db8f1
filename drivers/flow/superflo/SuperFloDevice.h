#pragma once
// TSuperFloDevice (SuperFlo21DeviceUnit): the SuperFlo-21B gas flow computer with up to four
// measuring runs, a parameter device. Tags bind to catalogue parameters (SuperFloCatalogue);
// the blocks read flow, run, gas and orifice values, write the gas composition (after
// reading the current one), serve the archives through tags (SuperFloArchive) and read and
// correct the device clock, on command or once a day.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/flow/superflo/SuperFloBlocks.h"
#include "drivers/flow/superflo/SuperFloCatalogue.h"
#include "foundation/SettingRange.h"
#include "foundation/TimeUtils.h"
#include "model/ParamsDevice.h"

namespace zorvu {

constexpr uint16_t SUPERFLO_MAX_CORRECTION = 300;
// The clock is read at least this often while the device compensates a correction, ms.
constexpr uint32_t SUPERFLO_CORRECTION_WAIT_PERIOD = 256000;

// The network number ("id").
inline constexpr TSettingRange SUPERFLO_ID_RANGE{0, 255};

class TSuperFloDevice : public TParamsDevice {
 public:
  enum TState : uint8_t { stPoll, stCorrectTime, stReadArchive };

  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  // The address answers must carry: the "ID" tag's value, which a client may move; the
  // requests keep the configured address.
  uint8_t AnswerId() const;
  uint8_t HourCorr = 3, MinuteCorr = 0, SecondCorr = 0;
  bool EnableCorr = false;
  uint16_t MaxCorrectionTime() const { return FMaxCorrectionTime; }
  uint16_t MinCorrectionTime() const { return FMinCorrectionTime; }
  // At most 300 s.
  void SetMaxCorrectionTime(uint16_t AValue);
  // At most half the maximum.
  void SetMinCorrectionTime(uint16_t AValue);
  // The device clock as last read (local time), advanced by the ticks since.
  TDateTime CurrentTime() const;
  int32_t TimeZone() const { return FTimeZone; }
  TState State() const { return FState; }
  TReadTimeBlock* ReadTimeBlock() const { return FReadTimeBlock; }
  TWriteTimeBlock* CorrectTimeBlock() const { return FCorrectTimeBlock; }
  TSystemTag* CorrectTimeTag() const { return FCorrectTimeTag; }
  TSystemTag* EnableCorrectTag() const { return FEnableCorrectTag; }
  TSystemTag* CorrStatusTag() const { return FCorrStatus; }

  // ---- the answer check and the length test of every block's decoding
  uint16_t CheckAnswer(superflo::TResponse& AResponse, TSuperFlo21BBlock& ABlock, const std::vector<uint8_t>& AReply);
  uint16_t CheckResponseLength(TBlock& ABlock, const superflo::TResponse& AResponse, size_t AMinLength);
  // The signed correction to send: device clock minus computer clock in whole seconds,
  // limited to MaxCorrectionTime.
  int16_t CorrectionSeconds() const;
  void SetCorrStatus(const std::string& AText);
  void StartCorrection();

  // ---- TParamsDevice / TSimplePollDevice / TDevice
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetIDString() const override { return std::to_string(FID); }
  std::string GetDeviceTypeString() const override { return "SuperFlo-21B"; }
  TSystemTagSet SystemTagSet() const override {
    return {.Standard = TStandardTags::All, .IDType = varByte, .IDAnnounced = false, .BlockTags = false, .BlockRules = {}};
  }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override { return Value(FID); }
  void ProcessSystemTag(TSystemTag* ATag) override;
  bool CheckTestAnswer(int AIndex) override;
  bool IsPollEnabled() override;
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  // A gas read answered to a request sent before a write was asked stays due at once.
  void AnswerAccepted(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  // A gas write waiting for its read still holds the write task.
  bool HasWriteBlocks() const override;
  void StartBlocks() override;
  void InitPollState() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Stop() override;
  void CreateParams() override;

 private:
  void SendRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex);
  void CheckCorrection();
  TBlock* GetCorrectionBlock();
  void CorrectionFailed();
  // The daily time of the automatic correction lies in (previous check, now].
  bool AutoCorrectionDue(TDateTime ANow);
  void ReadClock(const superflo::TSuperFlo21BSystemTime& ATime);
  void UpdateTagsByTimeInfo(const superflo::TSuperFlo21BSystemTime& ATime);
  void GenerateSystemTimeParams();
  void DeclareRunGroups();
  TParam* CreateParam(const TSuperFloParamRow& ARow, const std::string& AGroup, TParamBlock* ARead,
                      TParamBlock* AWrite);
  uint16_t FlowResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t OrificeResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t RunPropsResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t GasResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t GasWriteResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  void GasWriteFailed(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t ReadTimeResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  uint16_t WriteTimeResponse(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);
  void TimeFailed(TSuperFlo21BBlock& ABlock, const superflo::TResponse& AResponse);

  std::vector<TBlock*> FActiveBlocks;
  bool FStarted = false;
  TWriteTimeBlock* FCorrectTimeBlock = nullptr;
  TReadTimeBlock* FReadTimeBlock = nullptr;
  TSystemTag* FCorrectTimeTag = nullptr;
  TSystemTag* FEnableCorrectTag = nullptr;
  TSystemTag* FCorrStatus = nullptr;
  TDateTime FCurrentTime = 0;
  int64_t FCurrentTimeStamp = 0;
  int32_t FTimeZone = 0;
  TState FState = stPoll;
  uint16_t FMaxCorrectionTime = SUPERFLO_MAX_CORRECTION;
  uint16_t FMinCorrectionTime = 0;
  uint8_t FID = 1;
  // Local time of the previous correction check; 0 before the first.
  TDateTime FLastCorrectionCheck = 0;
};

namespace superflo {

// The catalogue parameter behind a tag of the device, or null for its other tags.
inline const TParam* ParamOf(TTag* ATag) {
  auto* tag = dynamic_cast<TParamTag*>(ATag);
  return tag ? tag->Param() : nullptr;
}

// A corrector's Unix time as the local date the tags show.
inline Value LocalTimeOf(uint32_t ATime) { return Value::FromDate(UtcToLocal(UnixToDateTime(ATime))); }

}  // namespace superflo

}  // namespace zorvu
