#pragma once
// TGranElectro (GranElectroUnit): the Gran СС-101/СС-301 meter base on the parameter
// device. Every value is a catalogue parameter read by a TGranBlock (command, code,
// offset, tariff); after every start and loss of the link the firmware version, Kpr/Ke,
// KU and KI are read, in this order, before any other block, since the energies scale by
// them. TGran101 and TGran301 add their instant values and tariff counts. The meter clock is
// corrected, synchronised or set ("CorrectCmd", the set after the password) on command, or
// once a day at a configured time of day.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drivers/meters2/gran/GranCodec.h"
#include "foundation/SettingRange.h"
#include "model/ParamsDevice.h"

namespace zorvu {

class TGranBlock;
using TGranCommandFunction = std::function<uint16_t(TGranBlock& ABlock, const gran::TResponse& AResponse)>;

class TGranBlock : public TParamBlock {
 public:
  TGranBlock(uint8_t ACommand, uint8_t ACode, uint8_t AOffset, uint8_t ATariff, TGranCommandFunction AFunction,
             bool AMandatory = false);
  uint8_t Command() const { return FCommand; }
  uint8_t Code() const { return FCode; }
  void SetCode(uint8_t ACode) { FCode = ACode; }
  uint8_t Offset() const { return FOffset; }
  uint8_t Tariff() const { return FTariff; }
  bool Mandatory() const { return FMandatory; }
  double MinVersion() const { return FMinVersion; }
  void SetMinVersion(double AValue) { FMinVersion = AValue; }
  const TGranCommandFunction& CmdFunction() const { return FCmdFunction; }
  virtual gran::TBytes MakeRequest(uint8_t AId) const;
  // A mandatory block without tags is read once per start.
  void CheckPollOnce() override;

 private:
  uint8_t FCommand, FCode, FOffset, FTariff;
  TGranCommandFunction FCmdFunction;
  double FMinVersion = 0;
  bool FMandatory;
};

// The network address ("id"); 0 is no meter's address.
inline constexpr TSettingRange GRAN_ID_RANGE{1, 255};

class TGranElectro : public TParamsDevice {
 public:
  enum TCurrentStep : uint8_t { stVers, stKpr, stKu, stKi, stOther };
  using TCorrectionMode = gran::TCorrectionMode;

  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  TCurrentStep Step() const { return FCurrentStep; }
  double Version() const { return FVersion; }
  double Ke() const { return FKe; }
  double KI() const { return FKI; }
  double KU() const { return FKU; }
  bool FloatKiKu() const { return FFloatKiKu; }
  // The address answers must carry: the "ID" tag's value, which a client may move; the
  // requests keep the configured address.
  uint8_t AnswerId() const;
  uint8_t AutoCorrectTimeMode() const { return FAutoCorrectTimeMode; }
  void SetAutoCorrectTimeMode(uint8_t AValue) { FAutoCorrectTimeMode = AValue; }
  uint8_t HourCorr() const { return FHourCorr; }
  void SetHourCorr(uint8_t AValue) { FHourCorr = AValue; }
  uint8_t MinCorr() const { return FMinCorr; }
  void SetMinCorr(uint8_t AValue) { FMinCorr = AValue; }
  uint8_t SecondCorr() const { return FSecondCorr; }
  void SetSecondCorr(uint8_t AValue) { FSecondCorr = AValue; }
  TCorrectionMode CorrCmdMode() const { return FCorrCmdMode; }
  TGranBlock* WriteTimeBlock() const { return FWriteTimeBlock; }
  TGranBlock* PasswordBlock() const { return FPasswordBlock; }
  // The clock request of the correction in progress (empty without one).
  gran::TBytes MakeClockRequest(uint8_t AId) const;

  // ---- TSimplePollDevice / TDevice
  void Assign(const TDevice& ASource) override;
  TSystemTagSet SystemTagSet() const override { return {.IDType = varByte}; }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override { return Value(FID); }
  std::string GetIDString() const override { return std::to_string(FID); }
  void InitDefaults() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void ResetConnection() override;
  void InitPollState() override;
  void StartBlocks() override;
  TBlock* GetNextBlock() override;
  TBlock* GetTestBlock() override { return GetChannel(1) ? FVersionBlock : nullptr; }
  bool CheckTestAnswer(int AIndex) override;
  bool IsBlockNeeded(TBlock* ABlock) override;
  void UpdateTagsState(TBlock* ABlock) override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void CreateParams() override;
  bool TakesWriteTasks() const override { return false; }

 protected:
  virtual uint16_t ProcessVersion(TGranBlock& ABlock, const gran::TResponse& AResponse);
  virtual void AddInstantParams() = 0;
  virtual uint8_t GetTariffCount() const = 0;

  // Builders for the catalogues.
  TGranBlock* AddBlock(std::unique_ptr<TGranBlock> ABlock);
  TGranBlock* CreateReadMixedDataBlock(uint8_t ACommand, uint8_t ACode, size_t ASize);
  TParam* AddGranParam(const std::string& AName, const std::string& AGroup, const std::string& ADescription,
                       uint16_t AType, int32_t AIndex, TGranBlock* ABlock, bool APollOnce = false);
  // Data of the expected length: 192; else the failure quality (and a log line).
  uint16_t CheckResponse(TGranBlock& ABlock, const gran::TResponse& AResponse, size_t ALength);

  TGranBlock* FVersionBlock = nullptr;
  TGranBlock* FKprBlock = nullptr;
  TGranBlock* FKiBlock = nullptr;
  TGranBlock* FKuBlock = nullptr;
  double FVersion = 0;
  bool FFloatKiKu = false;

 private:
  void AddConstantParams();
  void AddEnergyParams();
  void AddDateTimeParams();
  void CreateWriteBlocks();
  void ProcessCorrectionCommand();
  // Arms a pending or due correction; true when its first request goes next.
  bool CheckTimeCorrection();
  bool AutoCorrectionDue();
  void ClearCorrectionCommand();
  void SetCorrStatus(const std::string& AText);
  uint16_t ProcessPasswordAnswer(TGranBlock& ABlock, const gran::TResponse& AResponse);
  uint16_t ProcessClockAnswer(TGranBlock& ABlock, const gran::TResponse& AResponse);
  // The bytes of a request the traffic log hides: the password of the password block.
  std::vector<TChannelTask::TSecretBytes> PasswordMask(const TBlock* ABlock) const;

  std::string FPassword;
  int64_t FCorrectionStamp = 0;
  int64_t FCorrectionCmdStamp = 0;
  // Local time of the previous automatic-correction check (0: none since the start).
  TDateTime FLastAutoCheck = 0;
  uint8_t FAutoCorrectTimeMode = 0;
  uint8_t FHourCorr = 0, FMinCorr = 0, FSecondCorr = 0;
  TCorrectionMode FCorrCmdMode = gran::cmNone;
  TGranBlock* FWriteTimeBlock = nullptr;
  TGranBlock* FPasswordBlock = nullptr;
  TSystemTag* FCorrSecond = nullptr;
  TSystemTag* FCorrMin = nullptr;
  TSystemTag* FCorrHour = nullptr;
  TSystemTag* FCorrDay = nullptr;
  TSystemTag* FCorrMonth = nullptr;
  TSystemTag* FCorrYear = nullptr;
  TSystemTag* FCorrCmd = nullptr;
  TSystemTag* FCorrStatus = nullptr;
  TSystemTag* FAutoCorrectTimeModeTag = nullptr;
  double FKe = 0, FKI = 0, FKU = 0;
  TCurrentStep FCurrentStep = stVers;
  uint8_t FID = 1;
};

class TGran101 : public TGranElectro {
 public:
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "Гран СС-101"; }
  void InitDefaults() override;

 protected:
  void AddInstantParams() override;
  uint8_t GetTariffCount() const override { return 4; }
};

class TGran301 : public TGranElectro {
 public:
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "Гран СС-301"; }
  void InitDefaults() override;

 protected:
  void AddInstantParams() override;
  uint8_t GetTariffCount() const override { return 8; }
  uint16_t ProcessVersion(TGranBlock& ABlock, const gran::TResponse& AResponse) override;
};

}  // namespace zorvu
