#pragma once
// TMercury20x: the Mercury 200, 203 and 206 single-phase meters on the poll engine. Tags bind
// to the kind's shared catalogue by full name and join its read and write blocks by their
// access and poll in the catalogue's block order; the device keeps only its block states
// (with the last answer of each, of any length), alive for its whole life. A write starts
// from the meter's last answer of its read block, or from zeros when there is none; the
// power profile is served as history (Mercury200Profile.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/meters/mercury200/Mercury200Catalogue.h"
#include "model/Blocks.h"
#include "model/SimplePollDevice.h"

namespace zorvu {

// Scoped: the meter base's steps share these names.
enum class TMerc200HistOperation : uint8_t { choNone = 0, choQueue = 1, choData = 2 };
enum TMerc200Period : uint8_t { mpHalfHour = 0, mpDay = 1, mpMonth = 2 };

// One request of the meter: its command and the last answer stored for it.
class TMerc200Block : public TBlock {
 public:
  uint8_t Cmd() const { return FCmd; }
  void SetCmd(uint8_t AValue) { FCmd = AValue; }
  // The tags whose write values the next write request carries.
  std::vector<TTag*>& WriteTags() { return FWriteTags; }
  void SetDataBuff(const uint8_t* AData, size_t ASize) { FDataBuff.assign(AData, AData + ASize); }
  const std::vector<uint8_t>& DataBuff() const { return FDataBuff; }
  bool HasData() const { return !FDataBuff.empty(); }
  void ClearData() { FDataBuff.clear(); }
  // Both periods the largest, then lowered to the smallest of the block's tags per channel.
  void SetPeriods();

 private:
  uint8_t FCmd = 0;
  std::vector<TTag*> FWriteTags;
  std::vector<uint8_t> FDataBuff;
};

// A user's tag bound to a catalogue row by the row's full name ("intname").
class TMerc200Tag : public TSimpleTag {
 public:
  TMerc200Tag();
  const std::string& IntName() const { return FIntName; }
  void SetIntName(const std::string& AName) { FIntName = AName; }
  const TMerc200Param* Param() const { return FParam; }
  void SetParam(const TMerc200Param* AParam) { FParam = AParam; }
  void BindParam(const TMerc200Param& AParam, bool ANewTag);

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FIntName;
  const TMerc200Param* FParam = nullptr;
};

// An archive tag of the power profile.
class TMerc200HistoryTag : public THistoryTag {
 public:
  TMerc200Period HistPeriod() const { return FHistPeriod; }
  void SetHistPeriod(TMerc200Period AValue) { FHistPeriod = AValue; }
  std::unique_ptr<TTag> CloneSelf() const override;

 private:
  TMerc200Period FHistPeriod = mpHalfHour;
};

class TMercury20x : public TSimplePollDevice {
 public:
  TMercury20x();
  ~TMercury20x() override;

  // ---- the catalogue (the desktop editors read it too)
  virtual TMerc200Kind Kind() const = 0;
  const TMerc200Catalogue& Catalogue() const { return Merc200Catalogue(Kind()); }
  const std::vector<std::string>& ParamsGroups() const { return Catalogue().Groups; }
  const TMerc200Param* FindParam(const std::string& AFullName) const { return Catalogue().Index.FindParam(AFullName); }
  const TMerc200Param* GetParam(int AIndex) const;
  std::vector<std::pair<std::string, const TMerc200Param*>> GetParamsList(const std::string& AGroup) const {
    return Catalogue().Index.GetParamsList(AGroup);
  }

  // ---- settings
  uint32_t ID() const { return FID; }
  void SetID(uint32_t AValue) { FID = AValue; }
  // The address of requests and of the answers expected: the "ID" tag's value.
  uint32_t CurrentId() const;

  // ---- state views (tests)
  // This device's state of a catalogue block; nullptr while no tag has used it.
  TMerc200Block* BlockState(uint16_t AId) const;
  TMerc200Block* ArchiveBlock() const { return FArchiveReadBlock.get(); }
  TMerc200HistOperation HistOperation() const { return FHistOperation; }

  // ---- TDevice / TSimplePollDevice
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varLongWord}; }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override { return Value(CurrentId()); }
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TMerc200Tag>(); }
  void CreateHistoryTags() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void StartBlocks() override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  bool CheckConnection() override;
  void ProcessEnableTag() override;
  void ProcessWriteTasks() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void ResendExchange(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;
  void ProcessHistory() override;

  // ---- decoding (the tests call them too)
  // 192 when the answer (address, command, data) was taken, 12 for a length the command
  // does not have.
  uint16_t DecodeReadAnswer(TMerc200Block* ABlock, const std::vector<uint8_t>& AAnswer);
  uint16_t DecodeProfileAnswer(const std::vector<uint8_t>& AAnswer);

 protected:
  // Fail values and change events of the block's tags (every device tag without a block).
  void FailBlockTags(TBlock* ABlock);
  // Builds and queues the write request of the block, or fails its write.
  void SendWriteFrame(TChannelTask* ATask, TMerc200Block* ABlock, int AChannelIndex);
  void FailWrite(TMerc200Block* ABlock);
  void SetWriteTagsResult(TMerc200Block* ABlock, HRESULT AResult);
  // The read block a write block starts from: that of the row of its first write tag, when
  // this run polls it.
  TMerc200Block* ReadBlockOf(TMerc200Block* AWriteBlock);
  TMerc200Block* State(uint16_t AId);
  void LogCheckFailure(const char* AText) const;

  // ---- history (Mercury200Profile.cpp)
  bool CheckHistoryOperations();
  void EndHistoryOperation(bool ASuccess);
  void CompleteHistoryTags();
  void FailHistoryOperations();

  uint32_t FID = 0;
  std::vector<std::unique_ptr<TMerc200Block>> FStates;  // by catalogue block id - 1
  std::unique_ptr<TMerc200Block> FArchiveReadBlock;
  TMerc200HistOperation FHistOperation = TMerc200HistOperation::choNone;
  uint32_t FReadCounter = 0;
  bool FSortAsc = true;
  TDateTime FStartTime = 0, FEndTime = 0, FEnergyTime = 0, FCurrTime = 0;
};

class TMercury200 : public TMercury20x {
 public:
  TMerc200Kind Kind() const override { return TMerc200Kind::M200; }
  std::string GetDeviceTypeString() const override { return "Меркурий 200"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void InitDefaults() override;
};

class TMercury203 : public TMercury200 {
 public:
  TMerc200Kind Kind() const override { return TMerc200Kind::M203; }
  std::string GetDeviceTypeString() const override { return "Меркурий 203"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void InitDefaults() override;
};

class TMercury206 : public TMercury203 {
 public:
  TMerc200Kind Kind() const override { return TMerc200Kind::M206; }
  std::string GetDeviceTypeString() const override { return "Меркурий 206"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void InitDefaults() override;
};

}  // namespace zorvu
