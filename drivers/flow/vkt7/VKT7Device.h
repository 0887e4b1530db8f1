#pragma once
// TVKT7Device: the VKT-7 heat computer. Its protocol is a session: a session open, the
// server version, the decimal places of the elements in use, the list of elements the device
// has, then a cycle of current values, integral values, device information, archive dates
// and the clock. Every tag is bound to a parameter of the fixed tree (Vkt7Catalogue) and is
// only read; the device answers write tasks failed at once and serves no history.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drivers/flow/vkt7/Vkt7Catalogue.h"
#include "drivers/flow/vkt7/Vkt7Codec.h"
#include "foundation/SettingRange.h"
#include "model/Blocks.h"
#include "model/DevicesUnit.h"
#include "model/DeviceTries.h"

namespace zorvu {

class TVKT7Tag;

// The session states.
enum TVKT7State : uint8_t {
  vkt7stSeans,
  vkt7stVersion,
  vkt7stProperties,
  vkt7stSetElProp,
  vkt7stGetElProp,
  vkt7stCurrValues,
  vkt7stGetActiveCurrVal,
  vkt7stSetReadCurrVal,
  vkt7stGetReadCurrVal,
  vkt7stTotalValues,
  vkt7stSetReadTotalVal,
  vkt7stGetReadTotalVal,
  vkt7stGetDeviceInfo,
  vkt7stGetDateInterval,
  vkt7stGetDateTime,
};

class TVKT7Block : public TBlock {
 public:
  TVKT7Block(uint16_t AAddr, uint8_t AParamType) : FAddr(AAddr), FParamType(AParamType) {}
  uint16_t Addr() const { return FAddr; }
  uint16_t RegsCount() const { return 0; }
  uint8_t ParamType() const { return FParamType; }

 private:
  uint16_t FAddr;
  uint8_t FParamType;
};

// One parameter of the tree with what the device taught of it.
class TVKT7Param {
 public:
  explicit TVKT7Param(const TVkt7ParamRow& ARow) : FRow(&ARow) {}
  const TVkt7ParamRow& Row() const { return *FRow; }
  std::string FullName() const { return ParamCatalogue<TVkt7ParamRow>::FullName(*FRow); }
  uint8_t ParamNum() const { return FRow->Element; }
  uint8_t PropNum() const { return FRow->Prop; }
  uint8_t Points = 0;
  uint16_t DataSize = 0;
  std::vector<TVKT7Tag*> TagsList;

 private:
  const TVkt7ParamRow* FRow;
};

class TVKT7Tag : public TSimpleTag {
 public:
  TVKT7Tag();
  const std::string& InternalName() const { return FInternalName; }
  void SetInternalName(const std::string& AName) { FInternalName = AName; }
  TVKT7Param* Param() const { return FParam; }
  void SetParam(TVKT7Param* AParam) { FParam = AParam; }
  int64_t LastReadTime = 0;
  bool Active = false;

  // The catalogue's fields only; the device puts a tag into its parameter's list when the tag
  // joins it (AddTag, Assign, RebindTags).
  void BindParam(const TVKT7Param& AParam, bool ANewTag);
  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  std::string FInternalName;
  TVKT7Param* FParam = nullptr;
};

// The network number ("id") and the extended number ("extid"), one byte each.
inline constexpr TSettingRange VKT7_ADDRESS_RANGE{0, 255};

class TVKT7Device : public TDevice, public TDeviceTries {
 public:
  TVKT7Device()
      : TDeviceTries({.Count = 3, .NewDelay = 30000, .LoadedDelay = 30000, .MaxCount = 1000, .MaxDelay = 0x7FFFFFFF}) {}
  ~TVKT7Device() override;

  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  uint8_t ExtID() const { return FExtID; }
  void SetExtID(uint8_t AValue) { FExtID = AValue; }
  TVKTAddresType AddrType() const { return FAddrType; }
  void SetAddrType(TVKTAddresType AValue) { FAddrType = AValue; }
  TVKT7State State() const { return FCurrentState; }
  uint8_t ServerVersion() const { return FServerVersion; }
  // The address of the next request: the "ID" and "ExtID" tags' values.
  TVkt7Address Address() const;

  // ---- the tree, for the editors
  const std::vector<std::string>& ParamsGroups() const { return Vkt7Catalogue().Groups(); }
  TVKT7Param* FindParam(const std::string& AFullName) const;
  TVKT7Param* GetParam(int AIndex) const;
  std::vector<std::pair<std::string, TVKT7Param*>> GetParamsList(const std::string& AGroupName) const;
  void RebindTags();
  void RemoveUnboundTags();
  void AddTag(std::unique_ptr<TTag> ATag) override;
  void RemoveTags(const std::function<bool(const TTag*)>& AWhich) override;

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TVKT7Tag>(); }
  std::string GetIDString() const override { return std::to_string(FID); }
  std::string GetDeviceTypeString() const override { return "Теплосчётчик ВКТ-7"; }
  TSystemTagSet SystemTagSet() const override {
    return {.Standard = TStandardTags::All, .IDType = varByte, .IDAnnounced = false, .BlockTags = false, .BlockRules = {}};
  }
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  // Switched off while connected, its data turn uncertain and the links down.
  TPollOffRule PollOffRule() const override { return {.MarkData = true}; }
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void Start(bool AManual) override;
  void StartBlocks() override;
  bool TakesWriteTasks() const override { return false; }

  // ---- the session on the poll engine
  bool IsPollEnabled() override;
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override;
  void ResendExchange(TBlock* ABlock) override;
  void MarkLinkLost(uint16_t AQuality) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;

  // Every tag of the list (all when none) takes its fail value and reports a change.
  void SetTagsFailed(const std::vector<TVKT7Tag*>* AList = nullptr);

 private:
  void CreateBlocks();
  void CreateParams();
  void JoinParam(TVKT7Tag& ATag, TVKT7Param& AParam);
  std::vector<TVKT7Tag*> BoundTags(TVkt7BlockRole ARole) const;
  std::vector<TVKT7Tag*> AllTags() const;
  uint32_t SmallestPeriod(const std::vector<TVKT7Tag*>& ATags) const;
  // Prepares the request of a values state (5 or 9); false when nothing is to be read.
  bool PrepareValues(TVkt7BlockRole ARole);
  std::vector<TVKT7Tag*> DueTags(TVkt7BlockRole ARole) const;
  // The tick at which the session next sends: now inside a pass, else the earliest due read.
  int64_t NextSessionTick() const;
  std::vector<uint8_t> BuildRequest() const;
  TAnswerResult StateFailed(const char* AText);
  bool ApplyAnswer(const TVkt7Answer& AAnswer, const char*& AText);
  bool DecodeValues(const std::vector<uint8_t>& AData);
  void SetTagsQuality(uint16_t AQuality, const std::vector<TVKT7Tag*>& ATags);
  void SetConnectedTag(bool AValue);

  uint8_t FID = 1;
  uint8_t FExtID = 1;
  TVKTAddresType FAddrType = vatSimple;
  std::vector<std::unique_ptr<TVKT7Param>> FParams;
  TVKT7State FCurrentState = vkt7stSeans;
  TVKT7State FOldState = vkt7stSeans;
  int64_t FFailTime = 0;
  uint8_t FServerVersion = 0;
  std::vector<TVKT7Param*> FActiveParams;
  std::vector<uint8_t> FPropertiesList;
  std::vector<TVKT7Param*> FDeviceActiveParams;
  TSystemTag* FExtIDTag = nullptr;
  // The tags of the request in progress (the element list, or the due record tags).
  std::vector<TVKT7Tag*> FRequestTags;
  // Last good reads of the current and of the integral values, each its own.
  int64_t FCurrentReadTime = 0;
  int64_t FTotalReadTime = 0;
  // Status bytes already reported as no OPC quality: (parameter, byte).
  std::set<std::pair<const TVKT7Param*, uint8_t>> FReportedStatus;

  TVKT7Block* FStartSeansBlock = nullptr;
  TVKT7Block* FDataBlock = nullptr;
  TVKT7Block* FTotalDataBlock = nullptr;
  TVKT7Block* FSetDataTypeBlock = nullptr;
  TVKT7Block* FGetActiveElementsBlock = nullptr;
  TVKT7Block* FSetActiveElementsBlock = nullptr;
  TVKT7Block* FDeviceInfoBlock = nullptr;
  TVKT7Block* FDateIntervalBlock = nullptr;
  TVKT7Block* FGetDateTimeBlock = nullptr;
  TVKT7Block* FGetOutputsBlock = nullptr;
};

}  // namespace zorvu
