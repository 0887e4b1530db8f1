#pragma once
// TSNMPDevice: reads and writes object instances of an SNMP agent over an SNMP channel.
// Tags of equal poll periods share a read block (a GetRequest of up to "paramscount"
// bindings); pending writes go in SetRequests of up to as many. The channel fills in the
// version, community or SNMPv3 security and the request id; the device judges the reply
// and decodes each binding by the tag's ASN type and decode index.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "channels/SNMPRecord.h"
#include "foundation/SettingRange.h"
#include "model/Blocks.h"
#include "model/SimplePollDevice.h"
#include "model/TagsUnit.h"

namespace zorvu {

class TSNMPTag : public TTag {
 public:
  TSNMPTag();
  const std::string& OID() const { return FOID; }
  void SetOID(const std::string& AValue) { FOID = AValue; }
  uint8_t ASNType() const { return FASNType; }
  void SetASNType(uint8_t AValue) { FASNType = AValue; }
  uint8_t DecodeIndex() const { return FDecodeIndex; }
  void SetDecodeIndex(uint8_t AValue) { FDecodeIndex = AValue; }

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  std::string GetPropertyText(const std::string& AName) override;
  // A value that does not convert to the tag's type leaves the value and gives 16.
  void SetValue(const Value& AValue) override;
  std::string GetvTypeString() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FOID = "1.3.6.1.2.1.1.1.0";
  uint8_t FASNType = ASN1_OCTSTR;
  uint8_t FDecodeIndex = 0;
};

// A poll block with its exchange records.
class TSNMPBlock : public TSNMPTaskData {
 public:
  TSNMPTag* GetTagByOID(const std::string& AOID) const;
  // Fills the query's bindings from the tags; false (with the tag) when a write value
  // cannot be encoded: the bindings before it are kept, the tag is left out.
  void Prepare(const std::function<void(TSNMPTag*, const std::string&)>& ARefused = {});
};

// The packet size ("paramscount"): values asked in one request.
inline constexpr TSettingRange SNMP_PACKET_SIZE_RANGE{1, 65535};

class TSNMPDevice : public TSimplePollDevice {
 public:
  TSNMPDevice();
  int MaxBlockSize() const { return FMaxBlockSize; }
  void SetMaxBlockSize(int AValue) { FMaxBlockSize = AValue < 1 ? 1 : AValue; }

  void InitDefaults() override;
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSNMPTag>(); }
  std::string GetDeviceTypeString() const override { return "SNMP"; }
  Value GetIDTagValue() const override { return Value(); }
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;

  void StartBlocks() override;
  void Stop() override;
  void ProcessWriteTasks() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  // Switched off, connected or not: the blocks' tags turn uncertain (ProcessEnableTag), the
  // one-off blocks go and the writers waiting are answered at once. A write asked while
  // polling is off is still sent and answered.
  TPollOffRule PollOffRule() const override { return {.DropWrites = true}; }
  void ProcessEnableTag() override;
  void SendWriteBlock() override { SendEnabledWriteBlock(); }
  bool IsAnswerReady() override;

  // The tags of the block from its reply (block quality 192), else the block's quality.
  void UpdateBlockTags(TBlock* ABlock);
  void UpdateTagsState(TBlock* ABlock) override;

 private:
  std::unique_ptr<TSNMPBlock> NewBlock(bool AWriteable) const;
  void PrepareReadBlocks();
  void PrepareWriteBlocks();
  void PrepareBlock(TSNMPBlock* ABlock);
  void UpdateConnectedState();
  void DecodeTag(TSNMPTag* ATag, const TSNMPBlock& ABlock);

  int FMaxBlockSize = 10;
  std::unique_ptr<TSNMPBlock> FCheckSnmpBlock;
};

}  // namespace zorvu
