#pragma once
// TSpBusDevice: the driver of the Logika SPT/SPG flow computers over SPbus. It plans the
// device's SPbus tags into read blocks, frames them with the codec (SpBusFrame), decodes the
// answers into values and qualities, writes tags, and keeps the link state, on the poll
// engine of TDevice. The model (kind, caption, channel kinds, catalogue) is data: a
// TSpBusModel compiled in from resources/catalogues/.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/logika/SpBusCatalogue.h"
#include "drivers/logika/SpBusFrame.h"
#include "model/Blocks.h"
#include "model/DevicesUnit.h"
#include "model/DeviceTries.h"

namespace zorvu {

// Settings defaults.
constexpr uint16_t SPBUS_DEFAULT_MAX_PARAMS = 100;
constexpr uint32_t SPBUS_DEFAULT_TRY_COUNT = 3;
constexpr uint32_t SPBUS_NEW_TRY_DELAY = 10000;     // a device made new
constexpr uint32_t SPBUS_LOADED_TRY_DELAY = 1000;   // a stored element without "trydelay"

// A tag bound to a channel, a parameter and an element (-1: the whole parameter).
class TSpBusParamTag : public TSimpleTag {
 public:
  int32_t Channel() const { return FChannel; }
  void SetChannel(int32_t AValue) { FChannel = AValue; }
  int32_t Param() const { return FParam; }
  void SetParam(int32_t AValue) { FParam = AValue; }
  int32_t ParamIndex() const { return FParamIndex; }
  void SetParamIndex(int32_t AValue) { FParamIndex = AValue; }
  TSpChannelType ChannelType() const { return FChannelType; }
  void SetChannelType(TSpChannelType AValue) { FChannelType = AValue; }
  // Taken from the catalogue row, like the channel kind.
  void SetSecret(bool AValue) { FSecret = AValue; }
  bool HoldsSecret() const override { return FSecret; }

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  int32_t FChannel = 0;
  int32_t FParam = 0;
  int32_t FParamIndex = -1;
  TSpChannelType FChannelType = spSystem;
  bool FSecret = false;
};

// A read or write block; an index block asks for consecutive elements of one array.
class TSpBusBlock : public TBlock {
 public:
  bool IndexParams() const { return FIndexParams; }
  void SetIndexParams(bool AValue) { FIndexParams = AValue; }

 private:
  bool FIndexParams = false;
};

class TSpBusDevice : public TDevice, public TDeviceTries {
 public:
  explicit TSpBusDevice(const TSpBusModel& AModel);

  const TSpBusModel& Model() const { return FModel; }
  const TSpBusCatalogue& Catalogue() const { return FCatalogue; }
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  int32_t SelfID() const { return FSelfID; }
  void SetSelfID(int32_t AValue) { FSelfID = AValue; }
  uint16_t MaxParamsCount() const { return FMaxParamsCount; }
  void SetMaxParamsCount(uint16_t AValue) { FMaxParamsCount = AValue; }
  // The editor's name of the try delay.
  uint32_t ErrorDelay() const { return TryDelay(); }
  void SetErrorDelay(uint32_t AValue) { SetTryDelay(AValue); }
  TSystemTag* SelfIDTag() const { return FSelfIDTag; }

  // ---- catalogue lookups (the driver and the editors)
  const TSpBusParam* FindParam(int32_t AParam) const { return FCatalogue.FindParam(AParam); }
  const TSpBusParam* FindSubParam(int32_t AParam, int32_t AIndex) const {
    return FCatalogue.FindSubParam(AParam, AIndex);
  }
  std::vector<std::pair<std::string, TSpChannelType>> GetChannelsList() const { return FCatalogue.GetChannelsList(); }
  TSpBusRowsList GetParamsList(TSpChannelType AKind) const { return FCatalogue.GetParamsList(AKind); }
  TSpBusRowsList GetSubParamsList(int32_t AParam) const { return FCatalogue.GetSubParamsList(AParam); }
  int32_t GetChannelsCount(TSpChannelType AKind) const { return FCatalogue.GetChannelsCount(AKind); }
  // Appends the device's tags at that channel and parameter (and index, unless -1).
  int FindTagsByAddress(std::vector<TSpBusParamTag*>& AList, int32_t AChannel, int32_t AParam,
                        int32_t AIndex) const;

  // ---- planning
  std::vector<TSpBusParamTag*> SortTags() const;
  void BuildReadBlocks();
  void SetTagsQuality(uint16_t AQuality, TBlock* ABlock);
  void UpdateConnectedState();
  // The addressing of the next frame, from the ID and SelfID tags.
  spbus::TSpBusAddress Address() const;

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return FModel.Caption; }
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override {
    TSystemTagSet set;
    set.IDType = varByte;
    return set;
  }
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSpBusParamTag>(); }
  void ProcessEnableTag() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void ProcessWriteTasks() override;
  void StartBlocks() override;
  void Stop() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteBlock() override;
  bool DecodesSilence() const override { return true; }
  // A failed block is due again after the try delay alone.
  bool FailedBlockWaitsPeriod() const override { return false; }
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::unique_ptr<TSpBusBlock> NewBlock(bool AIndexParams) const;
  std::vector<uint8_t> ReadFrame(TSpBusBlock& ABlock) const;
  spbus::TSpBusSink Sink();
  // The write value as single-byte text; false (logged) when it cannot go on the wire.
  bool WriteText(TTag* ATag, std::string& AText) const;
  // The bytes of a write frame the traffic log hides: the value of a secret row; none else.
  std::vector<TChannelTask::TSecretBytes> SecretOf(const TSpBusParamTag& ATag, const std::vector<uint8_t>& AFrame) const;

  const TSpBusModel& FModel;
  const TSpBusCatalogue& FCatalogue;
  uint16_t FMaxParamsCount = SPBUS_DEFAULT_MAX_PARAMS;
  uint8_t FID = 0;
  int32_t FSelfID = 0;
  TSystemTag* FSelfIDTag = nullptr;
  // The last exchange ended in silence (not in a wrong answer).
  bool FSilent = false;
  // Stored tags without a catalogue row: not made tags, but written back as they came.
  std::vector<std::vector<std::pair<std::string, std::string>>> FUnknownTags;
};

}  // namespace zorvu
