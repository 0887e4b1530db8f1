#pragma once
// TDCONDevice: the common base of the I-7000 module drivers. It frames a module's command
// text into a request, queues read and write exchanges, checks every reply's checksum,
// hands the reply to the module's decoder, and runs what all modules share: retries,
// block failure, loss of the line, channel switching, the block tags and the address.
// The tag set and the blocks are fixed by the module model; the configuration only
// carries their settings, applied by position.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Blocks.h"
#include "model/DevicesUnit.h"

namespace zorvu {

// Coding of analog input values on the wire.
enum TDCONFormat : uint8_t { dconReal = 0, dconHex = 1 };

// A poll or write block of a module: the module command it stands for.
class TDCONBlock : public TBlock {
 public:
  void Assign(const TBlock& ASource) override;
  uint16_t Cmd() const { return FCmd; }
  void SetCmd(uint16_t AValue) { FCmd = AValue; }

 private:
  uint16_t FCmd = 0;
};

class TDCONDevice : public TDevice {
 public:
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  TDCONFormat DataFormat() const { return FDataFormat; }
  void SetDataFormat(TDCONFormat AValue) { FDataFormat = AValue; }

  // ---- what each module supplies
  // Decodes a reply that passed the checksum test; false (quality left or set to 12) when
  // it is not the answer the block's command expects.
  virtual bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) = 0;
  // Command text of a block, without checksum and terminator.
  virtual std::string MakeReadRequest(TDCONBlock* ABlock) = 0;
  virtual std::string MakeWriteRequest(TDCONBlock* ABlock) = 0;
  // Gives the quality to the tags the block serves (every tag with no block).
  virtual void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) = 0;
  virtual void ApplyFailValues();
  // The module's fixed tags in their groups, for its current model.
  virtual void RebuildTags() = 0;
  virtual void CreateTags() = 0;
  // Read blocks for the current model (made anew).
  virtual void CreateBlocks() = 0;

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  // The standard set, the ID tag (the module address) and the block tags.
  TSystemTagSet SystemTagSet() const override;
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  std::unique_ptr<TTag> CreateTag() override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteBlock() override;
  // ---- the poll engine's protocol steps: the checksum, then the module's decoder
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  bool DecodesSilence() const override { return true; }
  void AnswerAccepted(TBlock* ABlock) override;
  // A repeat only while the device and the block are enabled; a refused temporary block
  // is given up.
  bool RetryAllowed(TBlock* ABlock) override;
  void RetryRefused(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;

  // The block-tag step every module runs after the system-tag pass.
  void ProcessBlockTags();
  // The module address of the next request: the ID tag's value (low 8 bits).
  uint8_t Address() const;
  std::string AddressText() const;

 protected:
  void BlockDisabled(TBlock* ABlock) override;
  // A reply of the wrong kind: quality 12 and one more bad packet.
  void WrongReply(uint16_t& AQuality);
  // The index of the tag in the device's tag list; -1 when it is none of ours.
  int TagIndex(const TTag* ATag) const;
  // The group of that name, made when missing (a copy brings its groups along).
  TGroup* AddGroup(const std::string& AName);
  TTag* TagAt(int AIndex) const { return AIndex >= 0 && AIndex < FTags->Count() ? FTags->GetItem(AIndex) : nullptr; }
  // A decoded value: the tag takes it with good quality.
  static void SetGood(TTag* ATag, const Value& AValue);
  // The Boolean a client wrote to the tag; false when it is none.
  static bool WrittenBit(TTag* ATag, bool& ABit);
  // A counter or other index as one upper-case hex digit.
  static std::string HexDigitText(int AValue);
  TTag* AddFixedTag(const std::string& AName, const std::string& ADescription, uint16_t AType, TTagAccessType AAccess,
                    TGroup* AGroup);
  // Every group with its tags removed.
  void ClearTags();
  TDCONBlock* AddReadBlock(uint16_t ACmd, const std::string& AName);
  TDCONBlock* AddWriteBlock(uint16_t ACmd);
  // Read blocks and tags take the source's settings by index; each tag keeps its place.
  void AssignBlocksFrom(const TDCONDevice& ASource);
  // Refuses the pending writes to tags that are only read (they would be sent as another
  // command); the rest stay pending.
  void RefuseReadOnlyWrites();
  // The read-only tag is answered E_FAIL in the current write task.
  void RefuseWrite(TTag* ATag);
  // Loading of the base part: "id", the tags and blocks by position.
  void LoadBaseSettings(const pugi::xml_node& ANode);
  // The module model of kinds that have several: copied from a module of the same kind,
  // read from "moduletype" (and what goes with it) before the tags are made, and saved.
  virtual void AssignModel(const TDCONDevice&) {}
  virtual void LoadModel(const pugi::xml_node&) {}
  virtual void SaveModel(INode&) const {}

  uint8_t FID = 1;
  TDCONFormat FDataFormat = dconReal;

};

}  // namespace zorvu
