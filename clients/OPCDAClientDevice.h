#pragma once
// The OPC DA client device (kind 63, "OPC DA сервер"): tags addressed by item id on an
// outside OPC DA server, its groups with their update rate, deadband and active flag, bound
// to the connection at start, and ten tags that mirror the server's status.
#include <memory>
#include <string>

#include "clients/OPCClientDevice.h"

namespace zorvu {

class TOpcGroup;

class TOPCDAClientTag : public TOPCClientTag {
 public:
  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  uint16_t LoadDataType(const pugi::xml_node& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  std::string MakeCSVTagFields() const override;
  std::string MakeCSVScaleFields() const override { return std::string(); }
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;
  void Start(ITagOwner* AOwner, bool AManual) override;

  const std::string& ItemID() const { return FItemID; }
  void SetItemID(const std::string& AValue) { FItemID = AValue; }
  // The server group the tag is bound to; read by the device thread, set by the
  // connection before its worker runs.
  TOpcGroup* OPCGroup() const { return FOPCGroup.load(std::memory_order_acquire); }
  void SetOPCGroup(TOpcGroup* AGroup) { FOPCGroup.store(AGroup, std::memory_order_release); }
  int32_t OPCIndex() const { return FOPCIndex; }
  void SetOPCIndex(int32_t AValue) { FOPCIndex = AValue; }
  uint32_t UpdateRate() const;
  double DeadBand() const;
  std::string GetPropertyText(const std::string& AName) override;

 private:
  std::string FItemID;
  std::atomic<TOpcGroup*> FOPCGroup{nullptr};
  int32_t FOPCIndex = 0;
};

class TOPCDAClientGroup : public TOPCClientGroup {
 public:
  using TOPCClientGroup::TOPCClientGroup;
  void Assign(const TGroup& ASource) override;
  std::unique_ptr<TGroup> CreateGroup() const override { return std::make_unique<TOPCDAClientGroup>(true); }
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  std::string MakeCSVExportString() const override;
  bool Active() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }

 private:
  bool FActive = true;
};

class TOPCDAGroupList : public TGroupList {
 public:
  using TGroupList::TGroupList;
  std::unique_ptr<TGroup> CreateGroup() const override { return std::make_unique<TOPCDAClientGroup>(true); }
};

class TOPCDAClientDevice : public TOPCClientDevice {
 public:
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TGroupList> CreateGroupsList(bool AOwnsObjects) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TOPCDAClientTag>(); }
  std::unique_ptr<TOPCClientGroup> CreateClientGroup(TGroup* AParent) override;
  bool CanWriteTag(TTag* ATag) override;
  bool IsPollEnabled() override;
  std::string GetDeviceTypeString() const override { return "OPC DA сервер"; }
  void CreateSystemTags() override;
  void InitDefaults() override;
  void Start(bool AManual) override;
  void ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup) override;
  std::string GetGroupsCSVHeader() const override;
  std::string GetTagsCSVHeader() const override;
  std::string GetScaleCSVHeader() const override { return std::string(); }

  // The ten status tags from the connection's status, or bad when it is not connected.
  void UpdateServerStatusTags();
  TSystemTag* StatusTag(int AIndex) const { return FStatusTags[AIndex]; }
  static constexpr int STATUS_TAGS = 10;

 protected:
  void ConnectionLost() override { UpdateServerStatusTags(); }

 private:
  void RegisterGroups();
  TSystemTag* FStatusTags[STATUS_TAGS] = {};
};

void RegisterOPCDAClientDeviceKind();

}  // namespace zorvu
