#pragma once
// TOmniDevice: the Omni flow computer, an Enron device with the Omni point map. It plans
// its read blocks itself at start (OmniPlan.h), writes point by point, gives imported tags
// their type, size and space by point, and probes the reserve channel at point 3001.
#include <memory>
#include <string>

#include "drivers/enron/EnronDevice.h"

namespace zorvu {

// The Omni tag: an Enron tag whose imported type and size follow its point.
class TOmniTag : public TEnronTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
  void ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues,
                      const TGroupList* AGroups) override;
};

class TOmniDevice : public TEnronDevice {
 public:
  TOmniDevice();
  ~TOmniDevice() override;

  void InitDefaults() override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TOmniTag>(); }
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "OmniCom"; }
  std::string GetTagsCSVHeader() const override;
  void ExportBlocks(std::string&) override {}
  void FinishImport() override;
  // The read blocks are built at start: they are not saved.
  void SaveSettings(INode& ANode) const override;
  void BuildBlocks() override;
  // The one-point read at the start of a packet space is answered with the space.
  bool TakesLongerReply(const TModbusBlock& ABlock) const override;
  void PrepareWriteBlocks() override;
  TBlock* GetTestBlock() override;
  void Stop() override;

 private:
  void CreateSpaces();

  std::unique_ptr<TEnronBlock> FTestBlock;
};

}  // namespace zorvu
