#pragma once
// TSetCounter: the SET-4TM, PSCh-4TM and SEB-1TM meters on the electricity-meter base. The
// frames and decoders for the base's session, the service tags the decoders need,
// the settings, and the power profiles served as history (SetPlanner.cpp). Sixteen model
// classes fix the kind; SetModels.cpp holds their table and the factory.
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/set/SetCodec.h"

namespace zorvu {

class TSetCounter : public TElectricCounter {
 public:
  // ---- settings
  uint32_t ID() const { return FID; }
  void SetID(uint32_t AValue) { FID = AValue; }
  bool ExtendedID() const { return FExtendedID; }
  void SetExtendedID(bool AValue) { FExtendedID = AValue; }
  const std::string& UserPassword() const { return FUserPassword; }
  void SetUserPassword(const std::string& AValue) { FUserPassword = AValue; }
  // Kept enciphered as loaded: it is never sent, so never deciphered.
  const std::string& AdminPasswordCipher() const { return FAdminPassword; }
  uint8_t UseKoef() const { return FUseKoef; }
  void SetUseKoef(uint8_t AValue) { FUseKoef = AValue; }
  double Ki() const { return FKi; }
  void SetKi(double AValue) { FKi = AValue; }
  double Ku() const { return FKu; }
  void SetKu(double AValue) { FKu = AValue; }
  double Kc() const { return FKc; }
  double Ci() const { return FCi; }
  bool EnergyMistake(int AArray) const { return FEnergyMistake[AArray % 3]; }
  bool EnergyOverflow(int AArray) const { return FEnergyOverflow[AArray % 3]; }
  uint16_t MaxRowsCount() const { return FMaxRowsCount; }
  TMercuryBlock* ArchiveBlock() const { return FArchiveReadBlock; }
  TMercuryBlock* KnKiBlock() const { return FKnKiBlock; }
  // The power-threshold blocks A(+), A(-), R(+), R(-); nullptr for a kind without them.
  TMercuryBlock* PowerThresh(int AIndex) const { return FPowerThresh[AIndex % 4]; }
  TMercuryBlock* TiBlock(int AArray) const { return FTiBlock[AArray % 3]; }

  // ---- TDevice
  const TMercuryCatalogue& Catalogue() const override;
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { TSystemTagSet set;
    set.IDType = varLongWord;
    return set; }
  Value IDTagInitial() const override { return Value(FID); }
  void Assign(const TDevice& ASource) override;
  void InitDefaults() override;
  void InitParams() override;
  void CreateHistoryTags() override;
  void Start(bool AManual) override;
  void LoadCounterSettings(const pugi::xml_node& ANode) override;
  void SaveCounterSettings(INode& ANode) const override;

  void CreateServiceTags() override;
  void ResetServiceTags() override;
  bool AreServiceTagsRead() const override;
  void PrepareServiceBlocks(bool AEnable) override;
  void EnableServiceBlocks(bool AEnable, uint8_t AIndex) override;

  // ---- the session
  TMeterRequest SessionRequest(TMeterState AState, const TMercuryBlock& ABlock) override;
  TAnswerKind CheckFrame(const std::vector<uint8_t>& AAnswer, const TMercuryBlock* ABlock, TMeterState AState,
                         std::vector<uint8_t>& ABody) const override;
  std::string StatusText(uint8_t AStatus) const override;
  uint16_t DecodeData(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) override;
  // Energies wait for the constant and the ratios, power thresholds for the constant and
  // the first array's integration time.
  bool AwaitsScale(const TMercuryBlock* ABlock) const override;
  void CorrectionDone(const std::string& AText) override;
  void CorrectionRefused(uint8_t AStatus) override;
  bool LogsCorrectionStartBare() const override { return true; }
  // A service block's failure, or a good answer short of a value, spoils the array's pass.
  void HistoryBlockDone(TMercuryBlock* ABlock, bool AGood) override;
  void ProcessHistory() override;

 protected:
  explicit TSetCounter(TDeviceType AKind, uint16_t AMaxRows, uint16_t AMaxInSize);
  // The history tags of one profile array.
  virtual void AddProfileParams(TGroup* AGroup, uint8_t AArray);
  TSetAddress Address() const;
  TSetScale Scale() const;

  double FKc = 0.0, FCi = 0.0;
  TMercuryTag *FKnTag = nullptr, *FKiTag = nullptr;

 private:
  size_t ExpectedData(const TMercuryBlock* ABlock, TMeterState AState) const;
  uint16_t DecodeParamAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength);
  uint16_t DecodeEnergyAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength);
  uint16_t DecodeJournalAnswer(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength);
  // Power profile (SetPlanner.cpp).
  uint16_t DecodeArchiveAnswer(const uint8_t* AData, size_t ALength);
  void PlanPass();
  void PlanRead();
  bool FailPass(const char* AWhy);

  uint16_t FDefaultMaxInSize;
  uint8_t FArrNum = 0;
  uint8_t FUseKoef = 1;
  double FKi = 1.0, FKu = 1.0;
  uint32_t FID = 1;
  bool FExtendedID = false;
  std::string FUserPassword;
  std::string FAdminPassword;  // enciphered
  TMercuryTag* FATag = nullptr;
  TMercuryBlock* FABlock = nullptr;
  TMercuryBlock* FKnKiBlock = nullptr;
  TMercuryTag* FTi0Tag = nullptr;
  TMercuryTag* FTiTag[3] = {};
  TMercuryBlock* FTiBlock[3] = {};
  TMercuryTag* FEnergyTime[3] = {};
  TMercuryTag* FEnergyOffsetTag[3] = {};
  TMercuryBlock* FEnergyOffestBlock[3] = {};
  bool FEnergyOverflow[3] = {};
  bool FEnergyMistake[3] = {};
  TMercuryBlock* FPowerThresh[4] = {};
  uint32_t FPassBudget = 0;  // bytes a profile pass may still read: one trip round the ring
};

// A new device of the model of a kind 25..40; nullptr for any other kind.
std::unique_ptr<TDevice> CreateSetCounter(TDeviceType AKind);

// The model table: kind, caption, profile memory in 8-byte units, "maxinsize" default.
struct TSetModel {
  TDeviceType Kind;
  const char* Caption;
  uint16_t MaxRowsCount;
  uint16_t MaxInSize;
};
const TSetModel* SetModel(TDeviceType AKind);

}  // namespace zorvu
