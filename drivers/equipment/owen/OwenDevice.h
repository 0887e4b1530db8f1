#pragma once
// TOwenDevice: OWEN controllers on a serial line, one read request per parameter (tetrad
// ASCII frames, OwenCodec), writes of writable parameters, and the rule for error answers:
// an answer with another parameter's hash is the device's network error; on the resend of
// the same request a second one disables the block until the next start. TTRM138 ("trm138")
// is the eight-channel meter-controller: inputs as IEEE singles, writable discrete outputs.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/equipment/owen/OwenCatalogue.h"
#include "model/ParamsDevice.h"

namespace zorvu {

class TOwenParam : public TParam {
 public:
  explicit TOwenParam(const owen::TOwenRow& ARow);
  uint16_t Hash() const { return FHash; }
  uint8_t Offset() const { return FOffset; }

 private:
  uint16_t FHash;
  uint8_t FOffset;
};

class TOwenBlock : public TParamBlock {
 public:
  uint16_t Hash = 0;
  uint8_t Offset = 0;
};

class TOwenTag : public TParamTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

class TOwenDevice : public TParamsDevice {
 public:
  uint16_t ID() const { return FID; }
  void SetID(uint16_t AValue) { FID = AValue; }
  uint8_t AddressSize() const { return FAddressSize; }
  void SetAddressSize(uint8_t AValue) { FAddressSize = AValue == 8 ? 8 : 11; }

  // The block's request frame (CRC included): the address is the "ID" tag's value plus the
  // block's offset; a read sets the request flag.
  std::vector<uint8_t> MakeReadFrame(const TOwenBlock& ABlock) const;

  void InitDefaults() override;
  void CreateParams() override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TOwenTag>(); }
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varWord}; }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override;
  void InitPollState() override;
  void Assign(const TDevice& ASource) override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void Stop() override;

  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  TBlock* GetTagWriteBlock(TParamTag* ATag) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  // A block given up after two error answers is not sent again.
  bool RetryAllowed(TBlock* ABlock) override { return ABlock->GetEnable(); }
  // Switched off while connected, its data turn uncertain and the links down.
  TPollOffRule PollOffRule() const override { return {.MarkData = true}; }

 protected:
  // The model's rows after the common ones.
  virtual std::span<const owen::TOwenRow> ModelRows() const = 0;
  // Decodes a checked answer frame into the block's tags; the quality.
  virtual uint16_t DecodeFrame(TBlock* ABlock, const std::vector<uint8_t>& AFrame);
  // The write frame of a tag of that parameter (CRC included); empty: not writable.
  virtual std::vector<uint8_t> PrepareWriteFrame(const TOwenParam& AParam, const TOwenBlock& ABlock, TTag& ATag) = 0;

  std::vector<uint8_t> Header(const TOwenBlock& ABlock, bool ARead) const;

 private:
  // The frame of a reply, or the quality of its failure (with a log line).
  uint16_t CheckAnswerFrame(const std::vector<uint8_t>& AReply, const std::vector<uint8_t>& ARequest,
                            std::vector<uint8_t>& AFrame);

  uint16_t FID = 1;
  uint8_t FAddressSize = 11;
  uint8_t FNetErrorsCounter = 0;
  // The request last sent on each channel: answers are compared with it.
  std::array<std::vector<uint8_t>, 2> FRequests;
};

class TTRM138 : public TOwenDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "ТРМ138"; }
  std::unique_ptr<TDevice> CloneSelf() const override;

 protected:
  std::span<const owen::TOwenRow> ModelRows() const override { return owen::Trm138Rows(); }
  uint16_t DecodeFrame(TBlock* ABlock, const std::vector<uint8_t>& AFrame) override;
  std::vector<uint8_t> PrepareWriteFrame(const TOwenParam& AParam, const TOwenBlock& ABlock, TTag& ATag) override;
};

}  // namespace zorvu
