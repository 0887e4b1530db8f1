#pragma once
// TProstarPR6100: the Prostar PR6100 frequency inverter on Modbus. Two system tags in the
// group "Control" run, stop and set the inverter (written to its control registers when
// they change); parameter tags poll one register each; a built-in catalogue offers the
// inverter's parameters to the tag editor.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/modbus/ModbusDevice.h"
#include "drivers/prostar/ProstarCatalogue.h"
#include "model/ParamCatalogue.h"
#include "model/DeviceTries.h"

namespace zorvu {

// A parameter tag: one holding register, named as the inverter names it ("P1.05", "d-05").
class TProstarTag : public TModbusRegister {
 public:
  TProstarTag();
  std::unique_ptr<TTag> CloneSelf() const override;
  std::string GetAddressString() const override;
};

class TProstarPR6100 : public TModbusDevice, public TDeviceTries {
 public:
  TProstarPR6100();
  ~TProstarPR6100() override;

  TSystemTag* StartTag() const { return FStartTag; }
  TSystemTag* FreqTag() const { return FFreqTag; }

  // ---- the catalogue, for the tag editor
  int ParamsCount() const { return static_cast<int>(FParams.Count()); }
  const TProstarParam* GetParam(int AIndex) const;
  const TProstarParam* FindParam(uint16_t ARegister) const;
  // "name (description)" per entry of the group, each with its entry.
  std::vector<std::pair<std::string, const TProstarParam*>> GetParamsList(const std::string& AGroup) const;
  const std::vector<std::string>& GroupsList() const { return FParams.Groups(); }

  // ---- TModbusDevice
  void InitDefaults() override;
  void CreateSystemTags() override;
  void ProcessSystemTag(TSystemTag* ATag) override;
  void ProcessSystemTags() override;
  void PrepareBlocks() override {}
  void Start(bool AManual) override;
  void StartBlocks() override;
  void Stop() override;
  void PrepareWriteBlocks() override;
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  bool DecodesSilence() const override { return true; }
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TProstarTag>(); }
  std::string GetDeviceTypeString() const override { return "Prostar PR6100"; }

 private:
  // Writes the control registers when the run flag, or while running the setpoint, changed.
  void ApplyControl();
  void CreateTagReadBlocks();
  std::unique_ptr<TModbusBlock> NewTemporaryBlock(uint16_t ARegister, uint16_t ACount, uint8_t ACmd) const;

  bool FStartFlag = false, FOldStartFlag = false;
  float FFreq = 0, FOldFreq = 0;
  TSystemTag* FStartTag = nullptr;
  TSystemTag* FFreqTag = nullptr;
  TGroup* FControlGroup = nullptr;
  ParamCatalogue<TProstarParam> FParams;
};

}  // namespace zorvu
