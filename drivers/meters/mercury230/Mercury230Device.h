#pragma once
// TMercury, TMercury230: the Mercury 230 three-phase meter on the electricity-meter base.
// The session (test, open with level and password, fix, clock correction, load switching,
// polling), the service tags and blocks the decoders need, the transformer ratios and the
// power profile served as history (Mercury230Profile.cpp).
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury230/Mercury230Codec.h"

namespace zorvu {

enum TMercuryState : uint8_t { msTest = 0, msOpenSession = 1, msFix = 2, msPoll = 3, msCorrectTime = 4, msPower = 5 };
enum TMerc230KoeffType : uint8_t { ktNone = 0, ktDevice = 1, ktManual = 2 };

class TMercury : public TElectricCounter {
 public:
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  uint8_t UserLevel() const { return FUserLevel; }
  void SetUserLevel(uint8_t AValue) { FUserLevel = AValue > 1 ? 0 : AValue; }
  const std::string& UserPassword() const { return FUserPassword; }
  void SetUserPassword(const std::string& AValue) { FUserPassword = AValue; }
  bool HexPassword() const { return FHexPassword; }
  void SetHexPassword(bool AValue) { FHexPassword = AValue; }
  TMercuryState State() const { return FState; }

  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varByte}; }
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;

 protected:
  // The address of the next request: the ID tag's value.
  uint8_t Address() const;

  uint8_t FID = 1;
  uint8_t FUserLevel = 0;
  std::string FUserPassword;
  bool FHexPassword = true;
  TMercuryState FState = msTest;
};

class TMercury230 : public TMercury {
 public:
  TMerc230KoeffType UseKoef() const { return FUseKoef; }
  void SetUseKoef(TMerc230KoeffType AValue) { FUseKoef = AValue; }
  double Ki() const { return FKi; }
  void SetKi(double AValue) { FKi = AValue; }
  double Ku() const { return FKu; }
  void SetKu(double AValue) { FKu = AValue; }
  uint32_t Version() const { return FVersion; }
  bool EnergyMistake() const { return FEnergyMistake; }

  const TMercuryCatalogue& Catalogue() const override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  void Assign(const TDevice& ASource) override;
  std::string GetDeviceTypeString() const override { return "Меркурий 230"; }
  void InitDefaults() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void CreateHistoryTags() override;
  void Start(bool AManual) override;
  void Stop() override;
  void InitParams() override;
  void LoadCounterSettings(const pugi::xml_node& ANode) override;
  void SaveCounterSettings(INode& ANode) const override;

  // ---- service tags and blocks
  void CreateServiceTags() override;
  void ResetServiceTags() override;
  void PrepareServiceBlocks(bool AEnable) override;
  void EnableServiceBlocks(bool AEnable, uint8_t AIndex) override;

  // ---- the exchange
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override;
  bool CheckTestAnswer(int AIndex) override;
  void ProcessHistory() override;

  TMercuryBlock* ArchiveBlock() const { return FArchiveReadBlock; }

 private:
  TMerc230Ratios Ratios() const;
  uint16_t DecodeValues(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength);
  std::vector<size_t> ExpectedFrames(const TMercuryBlock* ABlock, TMercuryState AState) const;
  // Power profile (Mercury230Profile.cpp).
  uint16_t DecodeMemory(const uint8_t* AData, size_t ALength);
  void HistoryBlockDone(TMercuryBlock* ABlock, bool AGood);
  bool PlanPass();
  void PlanRead();
  double TagNumber(TMercuryTag* ATag) const;

  TMerc230KoeffType FUseKoef = ktNone;
  TSystemTag* FUseKoefTag = nullptr;
  double FKi = 1.0, FKu = 1.0;
  TMercuryTag *FKiTag = nullptr, *FKuTag = nullptr;
  TMercuryBlock* FKiKuBlock = nullptr;
  TMercuryTag *FATag = nullptr, *FEnableArchiveTag = nullptr, *FMemory3Tag = nullptr;
  TMercuryBlock* FABlock = nullptr;
  uint32_t FVersion = 0;
  TMercuryTag* FVersionTag = nullptr;
  TMercuryBlock* FVersionBlock = nullptr;
  TMercuryTag *FTiTag = nullptr, *FEnergyTime = nullptr, *FEnergyOffsetTag = nullptr, *FEnergyOverflowTag = nullptr;
  TMercuryBlock* FEnergyOffestBlock = nullptr;
  TMercuryTag* FPowerLossTag = nullptr;
  TMercuryBlock* FPowerLossBlock = nullptr;
  TMercuryTag* FCurrTimeTag = nullptr;
  TMercuryBlock* FCurrTimeBlock = nullptr;
  bool FEnergyMistake = false;
  bool FPowerLoss = false;
  uint8_t FPowerCmd = 0;
  TSystemTag* FPowerCmdTag = nullptr;
  TMercuryBlock* FPowerCmdBlock = nullptr;
  TMercuryState FSentState = msTest;  // the state the exchange in hand was sent in
  bool FStatusError = false;          // the exchange in hand ended with an error status
  uint32_t FPassBudget = 0;           // records a profile pass may still examine
};

// Registers the Mercury 230 kind with the device factory.
void RegisterMercury230DeviceKind();

}  // namespace zorvu
