#pragma once
// TIEC61107Device (IEC61107Unit): the abstract driver of meters read in IEC 61107 mode C.
// It runs the meter session as a state machine on the poll engine: sign-on and option
// select, password, one read per due parameter block, break; a model may add a clock
// correction. The catalogue is a table of TIEC61107Param rows; a TIEC61107Tag names its
// row by full name ("param") and only blocks with bound tags are read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/meters2/iec61107/Iec61107Blocks.h"
#include "model/DevicesUnit.h"
#include "model/ParamCatalogue.h"
#include "model/DeviceTries.h"

namespace zorvu {

enum TIEC61107Mode : uint8_t { iecRead = 0, iecProg = 1 };

// One row of the catalogue.
struct TIEC61107Param {
  std::string Group;        // GroupName
  std::string Name;
  std::string Description;
  uint16_t vType = 0;
  int32_t ParamIndex = -1;  // the answer line (or part) of the value; -1 the whole value
  TIEC61107Block* Block = nullptr;
  bool ReadOnly = true;
  std::string FullName() const { return Group + "." + Name; }
};

class TIEC61107Tag : public TSimpleTag {
 public:
  const std::string& ParamName() const { return FParamName; }
  void SetParamName(const std::string& AName) { FParamName = AName; }
  const TIEC61107Param* Param() const { return FParam; }
  void SetParam(const TIEC61107Param* AParam) { FParam = AParam; }
  void BindParam(const TIEC61107Param& AParam, bool ANewTag);

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FParamName;
  const TIEC61107Param* FParam = nullptr;
};

class TIEC61107Device : public TDevice, public TDeviceTries {
 public:
  enum TPollState : uint8_t { psStart, psPassword, psPoll, psStop, psCorrTime, psFinished };

  TIEC61107Device();
  ~TIEC61107Device() override;

  // ---- settings
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& AValue) { FAddress = AValue; }
  TIEC61107Mode Mode() const { return FMode; }
  void SetMode(TIEC61107Mode AValue) { FMode = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  uint32_t SilenceTime() const { return FSilenceTime; }
  void SetSilenceTime(uint32_t AValue) { FSilenceTime = AValue; }

  // ---- session views
  // The address of the next sign-on: the "ID" tag's text.
  std::string CurrentAddress() const;
  // The baud character to send in the option select for the meter's Z: on a serial line
  // at a mode-C rate the line's own rate, since the line keeps its rate.
  uint8_t OptionBaudChar(uint8_t AMeterChar) const;
  TPollState State() const { return FCurrentState; }
  TPollState OldState() const { return FOldState; }
  int64_t LastInDataTime() const { return FLastInDataTime; }
  const std::vector<TIEC61107Block*>& ActiveBlocks() const { return FActiveBlocks; }
  TIEC61107Block* StartBlock() const { return FStartBlock; }
  TIEC61107Block* PasswordBlock() const { return FPasswordBlock; }
  TIEC61107Block* StopBlock() const { return FStopBlock; }

  // ---- catalogue (the editors')
  const ParamCatalogue<TIEC61107Param>& ParamsList() const { return FCatalogue; }
  const std::vector<std::string>& ParamsGroups() const { return FCatalogue.Groups(); }
  const TIEC61107Param* FindParam(const std::string& AFullName) const { return FCatalogue.FindParam(AFullName); }
  // The names of the group's rows, sorted, each with its row.
  std::vector<std::pair<std::string, const TIEC61107Param*>> GetParamsList(const std::string& AGroup) const;

  // ---- decoders the models give their read blocks
  static TDataProcessMethod ProcessArrayMethod();
  static TDataProcessMethod ProcessSimpleStringMethod();
  // The single NAME(value) of an answer whose name is the block's command; else its tags Null.
  static bool CheckAndExtractSingleParam(const std::vector<std::string>& ALines, TIEC61107Block& ABlock,
                                         std::string& AName, std::string& AValue);

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return FAddress; }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varOleStr}; }
  Value IDTagInitial() const override { return Value(FAddress); }
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TIEC61107Tag>(); }
  void CreateSystemTags() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Start(bool AManual) override;
  void Stop() override;
  void StartBlocks() override;
  bool CheckConnection() override;
  void ProcessEnableTag() override;
  bool IsPollEnabled() override;
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  bool TakesWriteTasks() const override { return false; }
  // ---- the poll engine's protocol steps
  // Silence is judged here too, so the failure path knows a failure of the line.
  bool DecodesSilence() const override { return true; }
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  uint32_t BlockTryCount(TBlock*) const override { return FTryCount; }
  bool RetryAllowed(TBlock* ABlock) override { return ABlock->GetEnable(); }
  void RetryRefused(TBlock* ABlock) override;
  void AdvanceCursor(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;

  void SetNotConnected();

 protected:
  // ---- what a model supplies
  virtual void FillParamsList() = 0;
  virtual void CreateInternalBlocks();
  virtual void CreateCommandTags() = 0;
  virtual TIEC61107Block* GetCorrectTimeBlock() = 0;
  virtual bool HasDueBlock();

  // ---- services for the models
  TIEC61107Param* AddParam(const std::string& AName, const std::string& AGroup, const std::string& ADescription,
                           uint16_t AType, bool AReadOnly, int32_t AIndex);
  // A read block of the command, appended to the device's read blocks.
  TIEC61107Block* AddReadBlock(const std::string& ACommand);
  TIEC61107Block* AddReadBlock(std::unique_ptr<TIEC61107Block> ABlock, const std::string& ACommand);
  void AddInternalBlock(std::unique_ptr<TIEC61107Block> ABlock);
  void SetState(TPollState AState) { FCurrentState = AState; }
  // The catalogue is filled again (construction and copies).
  void RebuildCatalogue();

 private:
  void BindTags();
  TIEC61107Block* GetStartBlock();
  bool BlockDue(TBlock* ABlock, int64_t ANow) const;
  void ResetCounters();

  std::string FAddress = "1";
  TIEC61107Block* FStartBlock = nullptr;
  TIEC61107Block* FCheckReserveBlock = nullptr;
  TIEC61107Block* FStopBlock = nullptr;
  TIEC61107Block* FPasswordBlock = nullptr;
  std::vector<TIEC61107Block*> FActiveBlocks;
  TSystemTag* FFix = nullptr;
  TSystemTag* FFixTime = nullptr;
  int64_t FLastInDataTime = 0;
  uint32_t FSilenceTime = 1500;
  TIEC61107Mode FMode = iecProg;
  std::string FPassword;
  TPollState FCurrentState = psStart;
  TPollState FOldState = psPoll;
  uint16_t FLastFailQuality = QualityCommFailure;  // of the exchange that failed last
  std::vector<std::unique_ptr<TIEC61107Param>> FParams;
  ParamCatalogue<TIEC61107Param> FCatalogue;
  std::vector<std::unique_ptr<TIEC61107Block>> FInternalBlocks;
};

}  // namespace zorvu
