#pragma once
// TSimplePollDevice: the base of drivers whose device answers one request per poll block.
// The driver frames a block's request (SendBlock, SendWriteRequest) and decodes the answer
// into the block's tags (ParseAnswer); the base does the rest of the exchange: queuing on
// the channel, the Sent/Received/Good/Bad counters, retries, marking failed blocks and
// their tags, a lost channel, write blocks, the Connected tag and the tags in the
// configuration.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Value.h"
#include "model/Blocks.h"
#include "model/DeviceTries.h"
#include "model/ImportCSVDevice.h"

namespace zorvu {

// Try delay of a new device, and of a device element without "trydelay", ms.
constexpr uint32_t SIMPLE_POLL_NEW_TRY_DELAY = 10000;
constexpr uint32_t SIMPLE_POLL_LOADED_TRY_DELAY = 1000;
constexpr uint32_t SIMPLE_POLL_DEFAULT_TRY_COUNT = 3;

// The rules of a polled device's tags after an exchange, for the kinds on this base and the
// session kinds beside it. The tags of the block (every tag without one) take the quality; a
// good block's Null values are Uncertain.
void SetPolledTagsQuality(TDevice& ADevice, uint16_t AQuality, TBlock* ABlock);
// The tags of the block (every tag without one) take their fail values and announce a change;
// with AConnectedFromBlocks, Connected says whether any block polled so far answered (a wrong
// answer counts, a lost line does not).
void PublishPolledTagsState(TDevice& ADevice, TBlock* ABlock, bool AConnectedFromBlocks = true);

class TSimplePollDevice : public TImportCSVDevice, public TDeviceTries {
 public:
  TSimplePollDevice()
      : TDeviceTries({SIMPLE_POLL_DEFAULT_TRY_COUNT, SIMPLE_POLL_NEW_TRY_DELAY, SIMPLE_POLL_LOADED_TRY_DELAY}) {}
  Value IDTagValue() const { return GetIDTagValue(); }
  int64_t LastPollTime() const { return FLastPollTime; }
  int WriteIndex() const { return FWriteIndex; }
  bool AllBloksCommFail() const { return FAllBloksCommFail; }

  // How a kind marks its tags after an exchange; the defaults are this base's own. (Which
  // failed read blocks are marked is FAllBloksCommFail.)
  struct TMarkRules {
    // "Connected" is worked out again from the read blocks' qualities whenever tags are
    // marked; else only a good answer (true) and the line's loss (false) set it.
    bool ConnectedFromBlocks = true;
    // A good write gives the tags of its block quality 192; else it leaves every quality to
    // the reads.
    bool GoodWriteMarksTags = true;
  };
  virtual TMarkRules MarkRules() const { return {}; }

  // ---- what the drivers provide
  // The device's bus address, used to build requests and check answers.
  virtual Value GetIDTagValue() const = 0;
  // Builds the write request of a write block into the task and queues it.
  virtual void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) = 0;
  // Checks the answer (possibly empty) and decodes it into the block's tags: 192 when it
  // is good, else the OPC quality of the failure.
  virtual uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) = 0;

  // ---- the exchange (on the device's poll engine)
  // The engine's failure of the exchange: repeats, then the block fails.
  void ProcessBlockFail(TBlock* ABlock, uint16_t AQuality);
  virtual bool IsBlockNeeded(TBlock* ABlock) { return ABlock && !ABlock->Tags().IsEmpty(); }
  // Fail values and change events of the block's tags (every tag when none), then the
  // Connected tag.
  virtual void UpdateTagsState(TBlock* ABlock);

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  TBlock* GetTestBlock() override;
  void SendWriteBlock() override;
  // The engine's protocol steps: ParseAnswer judges every answer, an empty one too.
  bool DecodesSilence() const override { return true; }
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  uint32_t BlockTryCount(TBlock*) const override { return FTryCount; }
  void ResendExchange(TBlock* ABlock) override;
  void AdvanceCursor(TBlock* ABlock) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  void StartBlocks() override;
  void InitPollState() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

  // ---- services for the drivers
  // Copies the frame into the task and queues it on the channel of that index (the write
  // queue for a writeable block). Every request is counted in Sent once: the first send of
  // a read block the poll step picked is counted by the step itself. ASecret: bytes of the
  // frame the traffic log hides.
  void SendBuffer(TChannelTask* ATask, TBlock* ABlock, uint16_t ASize, int AChannelIndex, const uint8_t* ABuffer,
                  std::vector<TChannelTask::TSecretBytes> ASecret = {});
  // SendBuffer with the block's own write payload.
  void SendBlockBuffer(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex);
  void EnableBlocks(TBlocksList& AList, bool AEnable);
  // From the write index on, the first enabled write block is sent; past the end the index
  // goes back to 0 and nothing is sent (SendWriteBlock does so while "Enable" is on).
  void SendEnabledWriteBlock();
  // The answer in the task decoded and accepted (true), or the failure quality.
  bool HandleAnswer(TBlock* ABlock, uint16_t& AQuality);
  void SetBlockSuccess(TBlock* ABlock);
  // With a block its tags get the quality (a Null tag gets 64 instead of 192); without
  // one every tag of the device.
  void SetTagsQuality(uint16_t AQuality, TBlock* ABlock);

 protected:
  int64_t FLastPollTime = 0;
  int FWriteIndex = 0;
  bool FAllBloksCommFail = false;

 private:
  // Set while ProcessBlockFail sends a block again, so that SendBuffer counts it.
  bool FRepeating = false;
};

}  // namespace zorvu
