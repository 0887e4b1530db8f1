#pragma once
// TMercury, TMercury230: the Mercury 230 three-phase meter on the electricity-meter base.
// Its frames and decoders for the base's session (open with level and password, the load
// switch), the service tags and blocks the decoders need, the transformer ratios and the
// power profile served as history (Mercury230Profile.cpp).
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury230/Mercury230Codec.h"

namespace zorvu {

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
  void InitParams() override;
  void LoadCounterSettings(const pugi::xml_node& ANode) override;
  void SaveCounterSettings(INode& ANode) const override;

  // ---- service tags and blocks
  void CreateServiceTags() override;
  void ResetServiceTags() override;
  void PrepareServiceBlocks(bool AEnable) override;
  void EnableServiceBlocks(bool AEnable, uint8_t AIndex) override;

  // ---- the session
  TMeterRequest SessionRequest(TMeterState AState, const TMercuryBlock& ABlock) override;
  TAnswerKind CheckFrame(const std::vector<uint8_t>& AAnswer, const TMercuryBlock* ABlock, TMeterState AState,
                         std::vector<uint8_t>& ABody) const override;
  std::string StatusText(uint8_t AStatus) const override;
  uint16_t DecodeData(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) override;
  // Energies wait for the ratios read from the meter.
  bool AwaitsScale(const TMercuryBlock* ABlock) const override;
  void CorrectionDone(const std::string& AText) override;
  void CorrectionRefused(uint8_t AStatus) override;
  // The load switch asked for.
  bool CommandDue() override;
  TMercuryBlock* CommandBlock() const override { return FPowerCmdBlock; }
  void HistoryBlockDone(TMercuryBlock* ABlock, bool AGood) override;
  // A meter without loss accounting does not stop the pass.
  bool SparesHistory(const TMercuryBlock* ABlock) const override { return ABlock == FPowerLossBlock; }
  void ProcessHistory() override;

  TMercuryBlock* ArchiveBlock() const { return FArchiveReadBlock; }

 private:
  TMerc230Ratios Ratios() const;
  uint16_t DecodeValues(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength);
  std::vector<size_t> ExpectedFrames(const TMercuryBlock* ABlock, TMeterState AState) const;
  // Power profile (Mercury230Profile.cpp).
  uint16_t DecodeMemory(const uint8_t* AData, size_t ALength);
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
  uint32_t FPassBudget = 0;           // records a profile pass may still examine
};

// Registers the Mercury 230 kind with the device factory.
void RegisterMercury230DeviceKind();

}  // namespace zorvu
