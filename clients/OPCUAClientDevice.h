#pragma once
// The OPC UA client device (kind 66, "OPC UA сервер"): tags are nodes of an outside OPC UA
// server, each with its node id and monitoring settings, registered by the device's
// connection (TOPCUAServerClient) with the library. TOPCUAItem is a leaf of an OPC UA
// browse tree, read from the browse document's "value" elements.
#include <limits>
#include <memory>
#include <string>

#include "clients/OPCClientDevice.h"
#include "foundation/SettingRange.h"

namespace zorvu {

enum TUAChangeTrigger : uint8_t { trigStatus = 0, trigStatValues = 1, trigStatValTime = 2 };
enum TUADeadbandType : uint8_t { uadtNone = 0, uadtValue = 1, uadtPercent = 2 };
enum TUAIdentType : uint8_t { uaitNumber = 0, uaitString = 1 };

// The ranges of a tag's subscription numbers, as its loader, its CSV import and its editor take them.
inline constexpr TSettingRange OPCUA_SAMPLING_INTERVAL_RANGE{0, std::numeric_limits<uint32_t>::max()};
inline constexpr TSettingRange OPCUA_NAMESPACE_RANGE{0, 0xFFFF};
inline constexpr TSettingRange OPCUA_QUEUE_SIZE_RANGE{0, 0xFFFF};

class TOPCUAClientTag : public TOPCClientTag {
 public:
  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  std::string MakeCSVTagFields() const override;
  std::string MakeCSVScaleFields() const override { return std::string(); }
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;

  double DeadbandValue() const { return FDeadbandValue; }
  void SetDeadbandValue(double AValue) { FDeadbandValue = AValue; }
  const std::string& Ident() const { return FIdent; }
  const std::string& IdemID() const { return FIdent; }
  void SetIdent(const std::string& AValue) { FIdent = AValue; }
  uint32_t SamplingInterval() const { return FSamplingInterval; }
  void SetSamplingInterval(uint32_t AValue) { FSamplingInterval = AValue; }
  TUAChangeTrigger ChangeTrigger() const { return FChangeTrigger; }
  void SetChangeTrigger(TUAChangeTrigger AValue) { FChangeTrigger = AValue; }
  TUADeadbandType DeadbandType() const { return FDeadbandType; }
  void SetDeadbandType(TUADeadbandType AValue) { FDeadbandType = AValue; }
  TUAIdentType IdentType() const { return FIdentType; }
  void SetIdentType(TUAIdentType AValue) { FIdentType = AValue; }
  uint16_t NameSpace() const { return FNameSpace; }
  void SetNameSpace(uint16_t AValue) { FNameSpace = AValue; }
  uint16_t QueueSize() const { return FQueueSize; }
  void SetQueueSize(uint16_t AValue) { FQueueSize = AValue; }
  bool DiscardOldest() const { return FDiscardOldest; }
  void SetDiscardOldest(bool AValue) { FDiscardOldest = AValue; }
  bool EnableFilter() const { return FEnableFilter; }
  void SetEnableFilter(bool AValue) { FEnableFilter = AValue; }
  // The library's item handle; set by the connection before the library's threads run.
  uint64_t Handle() const { return FHandle.load(std::memory_order_acquire); }
  void SetHandle(uint64_t AValue) { FHandle.store(AValue, std::memory_order_release); }

 private:
  double FDeadbandValue = 0;
  std::string FIdent;
  uint32_t FSamplingInterval = 1000;
  TUAChangeTrigger FChangeTrigger = trigStatValues;
  TUADeadbandType FDeadbandType = uadtNone;
  TUAIdentType FIdentType = uaitString;
  uint16_t FNameSpace = 0;
  uint16_t FQueueSize = 1;
  bool FDiscardOldest = true;
  bool FEnableFilter = false;
  std::atomic<uint64_t> FHandle{UINT64_MAX};
};

class TOPCUaClientGroup : public TOPCClientGroup {
 public:
  using TOPCClientGroup::TOPCClientGroup;
  std::unique_ptr<TGroup> CreateGroup() const override { return std::make_unique<TOPCUaClientGroup>(true); }
  std::string MakeCSVExportString() const override;
};

class TOPCUAGroupList : public TGroupList {
 public:
  using TGroupList::TGroupList;
  std::unique_ptr<TGroup> CreateGroup() const override { return std::make_unique<TOPCUaClientGroup>(true); }
};

class TOPCUAClientDevice : public TOPCClientDevice {
 public:
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TGroupList> CreateGroupsList(bool AOwnsObjects) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TOPCUAClientTag>(); }
  std::unique_ptr<TOPCClientGroup> CreateClientGroup(TGroup* AParent) override;
  bool CanWriteTag(TTag*) override { return true; }
  std::string GetDeviceTypeString() const override { return "OPC UA сервер"; }
  void InitDefaults() override;
  void ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup) override;
  std::string GetGroupsCSVHeader() const override;
  std::string GetTagsCSVHeader() const override;
  std::string GetScaleCSVHeader() const override { return std::string(); }
  // The connection's overdue writes are failed before the step looks at the tasks.
  bool ProcessQueue() override;
};

class TOPCUAItem : public TOPCItem {
 public:
  TOPCUAItem(std::string ABrowseID, std::string AItemID, std::string ADescription, uint16_t ADataType,
             TTagAccessType AAccessType, uint16_t AIndex, uint64_t AIdType, Value AIdent)
      : TOPCItem(std::move(ABrowseID), std::move(AItemID), std::move(ADescription), ADataType, AAccessType),
        FIndex(AIndex),
        FIdType(AIdType),
        FIdent(std::move(AIdent)) {}
  uint16_t Index() const { return FIndex; }
  uint64_t IdType() const { return FIdType; }
  const Value& Ident() const { return FIdent; }

  // The node id of a browse element: false when it has none that can be used.
  static bool GetNodeIdInfo(const pugi::xml_node& ANode, uint16_t& AIndex, uint64_t& AIdType, Value& AIdent);
  // The item of a "value" element, or nullptr when it describes no usable node.
  static std::unique_ptr<TOPCUAItem> LoadValueNode(const pugi::xml_node& ANode);

 private:
  uint16_t FIndex;
  uint64_t FIdType;
  Value FIdent;
};

void RegisterOPCUAClientDeviceKind();

}  // namespace zorvu
