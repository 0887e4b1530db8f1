#pragma once
// The RT-2010 two-channel temperature regulator on the WAKE base: its catalogue (696
// parameters in 30 groups), the request data per command, and a mirror of its memory that
// answers fill and writes send back as whole records.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/flow/wake/Rt2010Records.h"
#include "drivers/flow/wake/WakeDevice.h"

namespace zorvu {

// Channel, packed by bytes: regulator or sensor number from 1 (0 device-wide); the day kind
// or the first graph point from 1; the number of graph points.
class TRT2010Block : public TWAKEBlock {
 public:
  uint32_t Channel() const { return FChannel; }
  void SetChannel(uint32_t AValue) { FChannel = AValue; }
  uint8_t ChannelByte(int AIndex) const { return static_cast<uint8_t>(FChannel >> (8 * AIndex)); }

 private:
  uint32_t FChannel = 0;
};

class TRT2010Param : public TWAKEParam {
 public:
  using TWAKEParam::TWAKEParam;
};

class TRT2010Device : public TWAKEDevice {
 public:
  std::string GetDeviceTypeString() const override { return "Терморегулятор РТ-2010"; }
  void InitDefaults() override;
  void Start(bool AManual) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  void CreateParams() override;
  bool GetRequestData(TWAKEBlock* ABlock, std::vector<uint8_t>& AData) override;
  uint16_t DecodeAnswer(std::span<const uint8_t> AFrame, TWAKEBlock* ABlock) override;
  void PrepareWriteBlocks() override;

  // The mirror, for the editors and tests.
  const rt2010::TRegulator& Regulator(int AIndex) const { return FRegulators[static_cast<size_t>(AIndex)]; }
  const rt2010::TClock& Clock() const { return FClock; }
  const rt2010::TSensor& Sensor(int AIndex) const { return FTermoSensors[static_cast<size_t>(AIndex)]; }
  const rt2010::THolidays& Holidays() const { return FHolidays; }

 private:
  TRT2010Block* AddBlock(uint8_t ACmd, uint32_t AChannel, bool AWriteable);
  void AddRow(const char* AName, const std::string& AGroup, bool AScale, int32_t AIndex, uint16_t AType,
              const char* ADescription, TRT2010Block* ARead, TRT2010Block* AWrite);
  void AddRow(const std::string& AName, const std::string& AGroup, bool AScale, int32_t AIndex, uint16_t AType,
              const std::string& ADescription, TRT2010Block* ARead, TRT2010Block* AWrite);
  // The write data of one tag's value, or false when its block's command is not encoded here.
  bool EncodeWrite(TParamTag* ATag, std::vector<uint8_t>& AData);

  std::array<rt2010::TRegulator, rt2010::kRegulators> FRegulators{};
  rt2010::TClock FClock{};
  std::array<rt2010::TSensor, rt2010::kSensors> FTermoSensors{};
  rt2010::THolidays FHolidays{};
};

}  // namespace zorvu
