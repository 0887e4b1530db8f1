#pragma once
// The WAKE device base: every request is a block identified by its command, every value a
// parameter naming the block that reads it and the one that writes it. The base frames and
// checks the exchange (WakeCodec) and knows the echo (2), text (3) and word (5) commands; a
// concrete device gives the request data of its other commands (GetRequestData), decodes
// their answers (DecodeAnswer) and encodes written values (PrepareWriteBlocks).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ParamsDevice.h"

namespace zorvu {

class TWAKEBlock : public TParamBlock {
 public:
  uint8_t Cmd() const { return FCmd; }
  void SetCmd(uint8_t AValue) { FCmd = AValue; }

 private:
  uint8_t FCmd = 0;
};

class TWAKEParam : public TParam {
 public:
  TWAKEParam(const char* AName, const char* AGroup, const char* ADescription, uint16_t AType, int32_t AIndex,
             TWAKEBlock* AReadBlock, TWAKEBlock* AWriteBlock, bool AScale = false);
  // Set by the catalogue; nothing in the exchange reads it.
  bool Scale() const { return FScale; }
  TWAKEBlock* GetReadBlock() const { return static_cast<TWAKEBlock*>(ReadBlock()); }
  TWAKEBlock* GetWriteBlock() const { return static_cast<TWAKEBlock*>(WriteBlock()); }

 private:
  bool FScale = false;
};

class TWAKETag : public TParamTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

class TWAKEDevice : public TParamsDevice {
 public:
  static constexpr uint8_t kEchoCmd = 2;
  static constexpr uint8_t kTextCmd = 3;
  static constexpr uint8_t kWordCmd = 5;

  TWAKEDevice();

  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  TWAKEBlock* EchoBlock() const { return FEchoBlock; }

  // ---- what a concrete device provides
  // The request data of a read block of another command than 2, 3 and 5; false when the
  // block cannot be requested (it is then disabled and nothing is sent).
  virtual bool GetRequestData(TWAKEBlock* ABlock, std::vector<uint8_t>& AData) = 0;
  // The data of a checked answer frame into the block's tags; the quality of the exchange.
  virtual uint16_t DecodeAnswer(std::span<const uint8_t> AFrame, TWAKEBlock* ABlock);
  // The pending write tags into write-block data; the base refuses them all.
  virtual void PrepareWriteBlocks();
  using TSimplePollDevice::DecodeAnswer;

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  // The requests follow the address written to the "ID" tag.
  TSystemTagSet SystemTagSet() const override { return {.IDType = varByte, .IDMovesRequests = true}; }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TWAKETag>(); }
  void CreateParams() override;
  void StartBlocks() override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  void ProcessWriteTasks() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  // A write the device took shows at once: the written values (a write-only tag, or no
  // reading after writes), else its parameter's read block is read back now.
  void AnswerAccepted(TBlock* ABlock) override;
  // Switched off while connected, its data turn uncertain and the links down.
  TPollOffRule PollOffRule() const override { return {.MarkData = true}; }
  // A failed block fails alone (FAllBloksCommFail) and leaves "Connected" as it is; a good
  // write leaves the qualities to the reads.
  TMarkRules MarkRules() const override { return {.ConnectedFromBlocks = false, .GoodWriteMarksTags = false}; }

 protected:
  // A block of the catalogue: a write block when AWriteable, a read block otherwise.
  TWAKEBlock* AddBlock(uint8_t ACmd, bool AWriteable);
  // The address of the next request and of the expected answer: the ID tag's value.
  uint8_t Address() const;
  // The five answer checks, the failure logged; the unstuffed frame when good.
  bool WakeCheckAnswer(std::span<const uint8_t> AReply, uint8_t ACmd, std::vector<uint8_t>& AFrame);
  // Every tag takes the type and access of its parameter's row (its name and description
  // stay); a tag whose parameter is gone loses its binding ...
  void RebindTags();
  // ... and is dropped.
  void RemoveUnboundTags();
  // A WAKE table may name a parameter twice (the first wins) and rename parameters.
  bool FirstParamWins() const override { return true; }

 private:
  void SendFrame(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, uint8_t ACmd,
                 std::span<const uint8_t> AData);

  TWAKEBlock* FEchoBlock = nullptr;
  uint8_t FID = 1;
};

}  // namespace zorvu
