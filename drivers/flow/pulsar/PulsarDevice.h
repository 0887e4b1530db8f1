#pragma once
// TPulsarDevice: the base of the Pulsar meters on the parameter device. A catalogue of
// parameters, each with its read block (one per function and sub-code) and perhaps a write
// block; tags bind parameters by full name. It frames the requests, checks and decodes the
// answers, writes the clock from the last one read, and resends a failed request with the
// same packet identifier. The models (PulsarModels) give the catalogue rows and the value
// decoder.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "drivers/flow/pulsar/PulsarCodec.h"
#include "model/ParamsDevice.h"
#include "model/Quality.h"

namespace zorvu {

class TPulsarBlock : public TParamBlock {
 public:
  uint8_t Cmd() const { return FCmd; }
  uint8_t SubCmd() const { return FSubCmd; }
  void SetCodes(uint8_t ACmd, uint8_t ASubCmd) { FCmd = ACmd; FSubCmd = ASubCmd; }
  // A block whose function code this driver cannot send: never polled, its tags 12.
  bool Refused() const { return FRefused; }
  void SetRefused(bool AValue) { FRefused = AValue; }

 private:
  uint8_t FCmd = 0;
  uint8_t FSubCmd = 0;
  bool FRefused = false;
};

class TPulsarParam : public TParam {
 public:
  TPulsarParam(std::string AName, std::string AGroup, std::string ADescription, uint16_t AType, int32_t AIndex,
               bool AReadOnly, bool ACorrection)
      : TParam(std::move(AName), std::move(AGroup), std::move(ADescription), AType, AIndex, AReadOnly, false),
        FEnableCorrection(ACorrection) {}
  // A decoded value is added to the tag's correction.
  bool EnableCorrection() const { return FEnableCorrection; }

 private:
  bool FEnableCorrection = false;
};

class TPulsarTag : public TParamTag {
 public:
  const Value& CorrectValue() const { return FCorrectValue; }
  // Kept in the tag's data type; 0 when the value does not convert.
  void SetCorrectValue(const Value& AValue);
  // The correction for a floating-point tag, else the tag's value, as text.
  std::string CorrectValueAsString();
  // The correction as a number (0 when it does not read as one).
  double Correction() const;

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  Value FCorrectValue = Value(int32_t{0});
};

// One catalogue row of a model, as compiled tables hold them.
struct TPulsarRow {
  const char* Group;
  const char* Name;
  const char* Description;  // nullptr: the name
  uint8_t ReadCmd, ReadSub;
  uint8_t WriteCmd, WriteSub;  // WriteCmd 0: no write block
  int32_t Index;
  uint16_t Type;
  bool ReadOnly;
  bool Correction;
};

class TPulsarDevice : public TParamsDevice {
 public:
  TPulsarDevice();
  int32_t ID() const { return FID; }
  void SetID(int32_t AValue) { FID = AValue; }
  const pulsar::TClockRecord& Clock() const { return FClock; }
  uint16_t PacketID(int AChannelIndex) const { return FPacketIds[AChannelIndex == 1 ? 1 : 0]; }

  // Builds the catalogue: the clock group, then the model's rows.
  void CreateParams() override;
  // The same, keeping the groups and tags.
  void BuildCatalogue();
  // The block of that function and sub-code, made on first use. A code this driver does
  // not send makes a refused block.
  TPulsarBlock* AddBlock(uint8_t ACmd, uint8_t ASubCmd, bool AWriteable);
  void AddRows(std::span<const TPulsarRow> ARows);
  // The next value of the shared counter, kept as that channel index's packet identifier.
  uint16_t NextPacketID(int AChannelIndex);

  // ---- TDevice and the bases
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varLongWord}; }
  Value IDTagInitial() const override { return Value(static_cast<uint32_t>(FID)); }
  Value GetIDTagValue() const override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TPulsarTag>(); }
  void ProcessEnableTag() override;
  bool IsBlockNeeded(TBlock* ABlock) override;
  void StartBlocks() override;
  void ProcessWriteTasks() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  // An answer that passed the checks but was an error or undecodable is not asked again:
  // the block waits for the next start.
  bool RetryAllowed(TBlock* ABlock) override { return !FAnswerPassed && ABlock->GetEnable(); }
  void RetryRefused(TBlock* ABlock) override;
  // The very same bytes again, packet identifier included.
  void ResendExchange(TBlock* ABlock) override { TDevice::ResendExchange(ABlock); }
  bool CheckTestAnswer(int AIndex) override;

  // ---- decoders: the quality of the answer (data from byte 6)
  virtual uint16_t DecodeValuesAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) = 0;
  virtual uint16_t DecodeParamAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer);
  uint16_t DecodeClock(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer);
  uint16_t DecodeClockWriteAnswer(std::span<const uint8_t> AAnswer);
  uint16_t DecodeSingleValues(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer);
  uint16_t DecodeDoubleValues(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer);
  // The distinct channel numbers of the block's tags, ascending.
  std::vector<int32_t> GetChannelsList(TBlock* ABlock) const;

 protected:
  // The model's rows after the clock group.
  virtual std::span<const TPulsarRow> ModelRows() const = 0;
  // The network number of the next request: the ID tag's value.
  int64_t Number() const;

 private:
  void QueueFrame(TChannelTask* ATask, TPulsarBlock* ABlock, std::span<const uint8_t> AData, int AChannelIndex);
  enum class TClockWrite { Done, NoClock, Invalid };
  // A written clock field (or the whole date and time) into the last clock read.
  TClockWrite ApplyClockWrite(int32_t AIndex, const Value& AValue);

  int32_t FID = 1;
  pulsar::TClockRecord FClock{};
  bool FClockKnown = false;
  // Tags whose refused write was said in the log: once each.
  std::set<std::string> FWriteRefusalsLogged;
  std::array<uint16_t, 2> FPacketIds{};
  bool FAnswerPassed = false;
  uint16_t FAnswerQuality = QualityDeviceFailure;
};

}  // namespace zorvu
