#pragma once
// TElectricCounter: the base of the electricity-meter drivers that talk through the Modbus
// task pool (Mercury 230, and the SET family on the same base). It binds the user's tags
// to the kind's shared catalogue, keeps the per-device block states, the service tags the
// decoders need, the session system tags (fix, clock correction), the settings common to
// the meters, channel loss and the Enable switch, and the history routines of the archive
// steps. A model supplies the protocol, the catalogue and the service blocks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/meters/MeterCatalogue.h"
#include "model/Blocks.h"
#include "model/DevicesUnit.h"
#include "model/DeviceTries.h"

namespace zorvu {

class TModbusTask;

enum TMercuryHistOperation : uint8_t { choNone = 0, choAux = 1, choQueue = 2, choData = 3 };
// The session of a meter: the channel test, the opening, a data fix, the poll, a clock
// correction, and the load switch (models with one).
enum TMeterState : uint8_t { msTest = 0, msOpenSession = 1, msFix = 2, msPoll = 3, msCorrectTime = 4, msPower = 5 };

// A model's request frame; the masked bytes (the password) never show in the traffic log.
struct TMeterRequest {
  std::vector<uint8_t> Frame;
  uint32_t MaskOffset = 0;
  uint32_t MaskCount = 0;
};

// The state of one request block of a device.
class TMercuryBlock : public TBlock {
 public:
  uint8_t Cmd() const { return FCmd; }
  uint8_t Param() const { return FParam; }
  uint16_t SubParam() const { return FSubParam; }
  uint8_t Bytes() const { return FBytes; }
  void SetBytes(uint8_t AValue) { FBytes = AValue; }
  bool Energy() const { return FEnergy; }
  bool PowerThreshHold() const { return FPowerThreshHold; }
  void SetRequest(uint8_t ACmd, uint8_t AParam, uint16_t ASub, bool AEnergy) {
    FCmd = ACmd;
    FParam = AParam;
    FSubParam = ASub;
    FEnergy = AEnergy;
  }
  void SetPowerThreshHold(bool AValue) { FPowerThreshHold = AValue; }
  // Both periods wait for the binding of tags to lower them.
  void Start() override;

 private:
  uint8_t FCmd = 0;
  uint8_t FParam = 0;
  uint16_t FSubParam = 0xFFFF;
  uint8_t FBytes = 0;
  bool FEnergy = false;
  bool FPowerThreshHold = false;
};

// A user's (or a service) tag bound to a catalogue row by the row's full name.
class TMercuryTag : public TSimpleTag {
 public:
  TMercuryAccess AccessLevel() const { return FAccessLevel; }
  void SetAccessLevel(TMercuryAccess AValue) { FAccessLevel = AValue; }
  TMercuryBlock* Block() const { return FBlock; }
  void SetBlock(TMercuryBlock* ABlock) { FBlock = ABlock; }
  const std::string& IntName() const { return FIntName; }
  void SetIntName(const std::string& AName) { FIntName = AName; }
  const TMercuryParam* Param() const { return FParam; }
  // Stores the row; a missing or read-only row makes the tag read-only.
  void SetParam(const TMercuryParam* AParam);
  void BindParam(const TMercuryParam& AParam, bool ANewTag);

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  TMercuryAccess FAccessLevel = maUser;
  TMercuryBlock* FBlock = nullptr;
  std::string FIntName;
  const TMercuryParam* FParam = nullptr;
};

class TMercuryHistoryTag : public THistoryTag {
 public:
  uint8_t Index() const { return FIndex; }
  void SetIndex(uint8_t AValue) { FIndex = AValue; }
  uint8_t ArrNum() const { return FArrNumm; }
  void SetArrNum(uint8_t AValue) { FArrNumm = AValue; }
  bool Energy() const { return FEnergy; }
  void SetEnergy(bool AValue) { FEnergy = AValue; }
  std::unique_ptr<TTag> CloneSelf() const override;

 private:
  uint8_t FIndex = 0;
  uint8_t FArrNumm = 0;
  bool FEnergy = false;
};

class TElectricCounter : public TDevice, public TDeviceTries {
 public:
  TElectricCounter();
  ~TElectricCounter() override;

  // ---- the catalogue (the desktop editors read it too)
  virtual const TMercuryCatalogue& Catalogue() const = 0;
  const std::vector<std::string>& ParamsGroups() const { return Catalogue().ParamsGroups(); }
  const TMercuryParam* FindParam(const std::string& AFullName) const { return Catalogue().FindParam(AFullName); }
  const TMercuryParam* GetParam(int AIndex) const { return Catalogue().GetParam(AIndex); }
  std::vector<std::pair<std::string, const TMercuryParam*>> GetParamsList(const std::string& AGroup) const {
    return Catalogue().GetParamsList(AGroup);
  }
  // This device's state of a catalogue block.
  TMercuryBlock* CatalogueBlock(uint16_t AId) const;

  // ---- settings
  uint16_t MaxInSize() const { return FMaxInSize; }
  void SetMaxInSize(uint16_t AValue) { FMaxInSize = AValue; }
  uint32_t TestPeriod() const { return FTestPeriod; }
  void SetTestPeriod(uint32_t AValue) { FTestPeriod = AValue; }
  bool AutoCorrectTime() const { return FAutoCorrectTime; }
  void SetAutoCorrectTime(bool AValue) { FAutoCorrectTime = AValue; }
  uint8_t HourCorr() const { return FHourCorr; }
  uint8_t MinCorr() const { return FMinCorr; }
  uint8_t SecondCorr() const { return FSecondCorr; }
  void SetCorrMoment(uint8_t AHour, uint8_t AMinute, uint8_t ASecond);

  // ---- system tags of the meters
  TSystemTag* SessionOpenedTag() const { return FSessionOpenedTag; }
  TSystemTag* FixTag() const { return FFix; }
  TSystemTag* FixTimeTag() const { return FFixTime; }
  TSystemTag* CorrCmdTag() const { return FCorrCmd; }
  TSystemTag* CorrStateTag() const { return FCorrState; }
  TMercuryHistOperation HistOperation() const { return FHistOperation; }
  TMeterState State() const { return FState; }
  const TTagsList& PermanentTags() const { return *FPermanentTags; }

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TMercuryTag>(); }
  void InitDefaults() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void ProcessEnableTag() override;
  bool CheckConnection() override;
  bool IsPollEnabled() override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;
  void Start(bool AManual) override;
  void Stop() override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void HandTask(TChannelTask* ATask, int AChannelIndex) override;
  void MarkLinkLost(uint16_t AQuality) override;
  bool TakesWriteTasks() const override { return false; }

  // ---- the session (MeterSession.cpp)
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override;

  // ---- what the models add
  virtual bool AreServiceTagsRead() const;
  virtual void EnableServiceBlocks(bool AEnable, uint8_t AIndex) = 0;
  // Builds the device's block states from the catalogue, then the model's own blocks.
  virtual void InitParams();
  virtual void ResetServiceTags() = 0;
  virtual void CreateServiceTags() = 0;
  virtual void PrepareServiceBlocks(bool AEnable) = 0;
  // Fail values and change events of the block's tags (every device tag with nullptr).
  virtual void FailBlockTags(TBlock* ABlock);
  virtual void LoadCounterSettings(const pugi::xml_node& ANode) = 0;
  virtual void SaveCounterSettings(INode& ANode) const = 0;

  // ---- what the models add to the session
  // The request of a session step; in msPoll that of the block (the archive block's is a
  // memory read).
  virtual TMeterRequest SessionRequest(TMeterState AState, const TMercuryBlock& ABlock) = 0;
  // Checks an answer's frame (TAnswerKind Good, BadCheck or ForeignAddress). A good one
  // leaves in ABody one leading byte and the data, without the check bytes.
  virtual TAnswerKind CheckFrame(const std::vector<uint8_t>& AAnswer, const TMercuryBlock* ABlock,
                                 TMeterState AState, std::vector<uint8_t>& ABody) const = 0;
  virtual std::string StatusText(uint8_t AStatus) const = 0;
  // The data of a poll answer into the block's tags; the answer's quality.
  virtual uint16_t DecodeData(TMercuryBlock* ABlock, const uint8_t* AData, size_t ALength) = 0;
  // A block may wait in the round for the values it is scaled by.
  virtual bool AwaitsScale(const TMercuryBlock*) const { return false; }
  // The clock-correction status tag: after a done correction and after a refusal.
  virtual void CorrectionDone(const std::string& AText) = 0;
  virtual void CorrectionRefused(uint8_t AStatus) = 0;
  // The start of a correction goes to the application log once more, without the device's name.
  virtual bool LogsCorrectionStartBare() const { return false; }
  // A command of the model's own is due (FState goes to msPower); its block.
  virtual bool CommandDue() { return false; }
  virtual TMercuryBlock* CommandBlock() const { return nullptr; }
  // An exchange of the session ended: the history pass's bookkeeping of service blocks.
  virtual void HistoryBlockDone(TMercuryBlock*, bool) {}
  // A block whose failure leaves the history pass going.
  virtual bool SparesHistory(const TMercuryBlock*) const { return false; }

  // ---- helpers for the models
  TMercuryBlock* AddBlock(uint8_t ACmd, uint8_t AParam, uint16_t ASub, const char* AName = "Блок");
  TMercuryTag* AddServiceTag(uint16_t AType, const std::string& AIntName);
  void AddHistoryTag(const std::string& AName, const std::string& ADescription, TGroup* AGroup, uint8_t AIndex,
                     uint8_t AArrNum, bool AEnergy, uint16_t AType);
  void SwitchServiceBlock(bool AEnable, TMercuryBlock* ABlock, const std::vector<TMercuryTag*>& ATags);
  void ResetServiceTag(TMercuryTag* ATag);
  bool IsServiceBlock(const TBlock* ABlock) const;
  // Each tag of the block (every device tag with nullptr) takes the quality; a Null value
  // takes 64 instead of 192.
  void SetTagsQuality(uint16_t AQuality, TBlock* ABlock);
  uint32_t GetMaxInSize() const;
  static int64_t ElapsedMinutes(TDateTime A, TDateTime B);
  // The tag's date; none when the meter's answer held no valid one.
  static std::optional<TDateTime> TagDate(const TTag* ATag);

  // ---- history
  // Under the device-request lock: drops cancelled requests, fails them all when the link
  // is down; true while a request waits.
  bool CheckHistoryOperations();
  void EndHistoryOperation(bool ASuccess);
  // The first request's profile tags, once, into the read list; a request without one is
  // ended at once (false).
  bool TakeHistoryTags();
  void CompleteHistoryTags();
  // Profile times compare in whole minutes.
  static int64_t Minutes(TDateTime ADate);
  static TDateTime FromMinutes(int64_t AMinutes);
  // The interval a profile pass reads (minutes) for the request in hand, records APeriod
  // apart, the last at ALast: sets FStartTime, FEndTime and the order. False when the
  // interval starts after the last record: the request is then done.
  bool PlanInterval(int64_t APeriod, int64_t ALast, int64_t& AStart);

 protected:
  // Builds the request into the task and hands it to the pool; AMask marks bytes the
  // traffic log must not show.
  void SendFrame(TChannelTask* ATask, TBlock* ABlock, const std::vector<uint8_t>& AFrame, int AChannelIndex,
                 uint32_t AMaskOffset = 0, uint32_t AMaskCount = 0);
  void SetTagsConnected(bool AValue);
  void FailHistoryOperations();
  // The daily correction is due: the first step at or after its moment, once a local day
  // (a busy line may miss the second). Sets the correction tags to now.
  bool AutoCorrectionDue();
  // A correction (daily or asked for) begins: said in the log and in its state tag.
  void StartTimeCorrection();
  // The meter opened the session: every read block is due again.
  void SessionOpened();
  // The meter fixed its data: the fix time is now and the fixed values are due again.
  void DataFixed();
  // The device's tags copied from ASource into the groups of the same name; then the
  // history tags anew.
  void CopyTags(const TElectricCounter& ASource);
  // The moment a clock correction sends: the byte of a time tag, 0 when unreadable.
  static uint8_t CorrectionPart(const TSystemTag* ATag);

  std::vector<uint8_t> FTempBuff;  // the answer data of the exchange in hand
  std::unique_ptr<TTagsList> FPermanentTags;
  std::vector<TMercuryBlock*> FAuxilBlocks;
  // Block states: the catalogue's by id, then the model's own (session, archive).
  std::vector<std::unique_ptr<TMercuryBlock>> FCatalogueBlocks;
  std::vector<std::unique_ptr<TMercuryBlock>> FOwnBlocks;
  TSystemTag* FFix = nullptr;
  TSystemTag* FFixTime = nullptr;
  TSystemTag* FCorrSecond = nullptr;
  TSystemTag* FCorrMinute = nullptr;
  TSystemTag* FCorrHour = nullptr;
  bool FCorrCmdFlag = false;
  TSystemTag* FCorrCmd = nullptr;
  TSystemTag* FCorrState = nullptr;
  TSystemTag* FAutoCorrectTimeTag = nullptr;
  TMercuryBlock* FTestBlock = nullptr;
  TMercuryBlock* FOpenBlock = nullptr;
  TMercuryBlock* FCloseBlock = nullptr;
  TMercuryBlock* FFixBlock = nullptr;
  TMercuryBlock* FCorrectTimeBlock = nullptr;
  // History cursor.
  TDateTime FCurrTime = 0, FMustBeTime = 0;
  uint32_t FProcessedRows = 0;
  int32_t FCurrentAddr = 0;
  int32_t FReadenBytes = 0;
  TDateTime FStartTime = 0, FEndTime = 0, FFirstTime = 0;
  bool FCorrectArchiveDT = false;
  bool FSortAsc = true;
  uint16_t FMaxRowsCount = 0;
  uint16_t FMaxInSize = 0;
  std::vector<std::string> FTimesList;
  TSystemTag* FSessionOpenedTag = nullptr;
  TMercuryHistOperation FHistOperation = choNone;
  uint32_t FReadCounter = 0;
  TMercuryBlock* FArchiveReadBlock = nullptr;
  std::vector<TMercuryHistoryTag*> FOperTags;
  uint64_t FLastPollTime = 0;
  uint32_t FTestPeriod = 20000;
  uint8_t FHourCorr = 0, FMinCorr = 0, FSecondCorr = 0;
  bool FFixFlag = false;
  bool FAutoCorrectTime = false;
  TMeterState FState = msTest;
  TMeterState FSentState = msTest;  // the state the exchange in hand was sent in
  bool FStatusError = false;        // the exchange in hand ended with an error status
};

}  // namespace zorvu
