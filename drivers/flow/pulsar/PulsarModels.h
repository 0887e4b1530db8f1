#pragma once
// The Pulsar models: the pulse counter (8-byte values, a channel count "ctype"), the V4 and
// SANEXT mono RM heat meters and the water counter (4-byte values; the water counter reads
// its own parameters).
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/flow/pulsar/PulsarDevice.h"

namespace zorvu {

class TPulsarPulseCounter : public TPulsarDevice {
 public:
  int ChannelCount() const { return FChannels; }
  // 1..32; a larger count is limited to 32 with a log line.
  void SetChannelCount(int ACount);
  // Tags keep their parameter by name; those whose parameter is gone leave the device.
  void RebindTags();

  void InitDefaults() override;
  void Assign(const TDevice& ASource) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::string GetDeviceTypeString() const override { return "Счётчик импульсов Пульсар"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  uint16_t DecodeValuesAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) override {
    return DecodeDoubleValues(ABlock, AAnswer);
  }

 protected:
  std::span<const TPulsarRow> ModelRows() const override { return FRows; }

 private:
  int FChannels = 16;
  std::vector<TPulsarRow> FRows;
};

class TPulsarV4 : public TPulsarDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "Теплосчётчик Пульсар V4"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  uint16_t DecodeValuesAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) override {
    return DecodeSingleValues(ABlock, AAnswer);
  }

 protected:
  std::span<const TPulsarRow> ModelRows() const override;
};

class TSanextMonoRM : public TPulsarDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "Теплосчётчик SANEXT mono RM"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  uint16_t DecodeValuesAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) override {
    return DecodeSingleValues(ABlock, AAnswer);
  }

 protected:
  std::span<const TPulsarRow> ModelRows() const override;
};

class TPulsarWaterCounter : public TPulsarDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "Счётчик воды Пульсар"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  uint16_t DecodeValuesAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) override {
    return DecodeSingleValues(ABlock, AAnswer);
  }
  uint16_t DecodeParamAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) override;

 protected:
  std::span<const TPulsarRow> ModelRows() const override;
};

}  // namespace zorvu
