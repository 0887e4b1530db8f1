#pragma once
// TSimulationDevice: a device without equipment and without a channel whose tags keep
// whatever value a client writes to them (for testing clients, and for values that only
// clients exchange). Its tags take part in the CSV files with name, type, group and
// description only.
#include <memory>
#include <string>

#include "model/ImportCSVDevice.h"

namespace zorvu {

class TSimulationTag : public TSimpleTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
  // Name, type, group and description.
  std::string MakeCSVTagFields() const override;
  // No scale columns.
  std::string MakeCSVScaleFields() const override { return std::string(); }
};

class TSimulationDevice : public TImportCSVDevice {
 public:
  // Tag lines in the CSV files: name, type, group and description; no scaling; no blocks.
  std::string GetTagsCSVHeader() const override { return "name;type;group;desc"; }
  std::string GetScaleCSVHeader() const override { return std::string(); }
  void ExportBlocks(std::string&) override {}

  void Assign(const TDevice& ASource) override;
  bool IsChannelOpen() override { return true; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimulationTag>(); }
  bool IsPollEnabled() override { return false; }
  bool GetConnected() const override { return true; }
  std::string GetDeviceTypeString() const override { return "Симуляция"; }
  void InitPollState() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  TSystemTagSet SystemTagSet() const override { return {.Standard = TStandardTags::PollAndDescription}; }
  bool CheckConnection() override { return true; }
  bool ProcessQueue() override;
  void SetChannelConnected(int, bool) override {}
  void InitDefaults() override;

 private:
  void ApplyWriteTags();
  void UpdateTags();
};

}  // namespace zorvu
