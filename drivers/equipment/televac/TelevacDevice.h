#pragma once
// TTelevacDevice: Televac vacuum gauge controllers on a serial line, one request per mode;
// the parameters of one mode share its block. Read-only: a client write is answered failed
// at once. TCC10Device ("cc10", start byte 0x02) has the full set, TMX4ADevice ("mx4a",
// start byte "*") pressure, model and version.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ParamsDevice.h"

namespace zorvu {

struct TTelevacRow {
  const char* Name;
  uint8_t Mode;
  uint8_t Offset;  // the character among the four data characters (modes 5 and 7)
  uint16_t Type;
  const char* Description;
};

class TTelevacParam : public TParam {
 public:
  explicit TTelevacParam(const TTelevacRow& ARow);
  uint8_t Mode() const { return FMode; }
  uint8_t Offset() const { return FOffset; }

 private:
  uint8_t FMode;
  uint8_t FOffset;
};

class TTelevacBlock : public TParamBlock {
 public:
  uint8_t Mode = 0;
};

class TTelevacTag : public TParamTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

class TTelevacDevice : public TParamsDevice {
 public:
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }

  void InitDefaults() override;
  void CreateParams() override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TTelevacTag>(); }
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varByte}; }
  Value IDTagInitial() const override { return Value(FID); }
  Value GetIDTagValue() const override;
  void Assign(const TDevice& ASource) override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  // Nothing of a gauge is writable.
  bool TakesWriteTasks() const override { return false; }

  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask*, TBlock*, int) override {}
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  // Switched off while connected, its data turn uncertain and the links down.
  TPollOffRule PollOffRule() const override { return {.MarkData = true}; }

 protected:
  virtual std::span<const TTelevacRow> Rows() const = 0;
  virtual uint8_t GetStartByte() const = 0;

 private:
  uint8_t Address() const;
  uint16_t DecodeDataAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer);

  uint8_t FID = 1;
};

class TCC10Device : public TTelevacDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "CC-10"; }
  std::unique_ptr<TDevice> CloneSelf() const override;

 protected:
  std::span<const TTelevacRow> Rows() const override;
  uint8_t GetStartByte() const override;
};

class TMX4ADevice : public TTelevacDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "MX4A"; }
  std::unique_ptr<TDevice> CloneSelf() const override;

 protected:
  std::span<const TTelevacRow> Rows() const override;
  uint8_t GetStartByte() const override;
};

}  // namespace zorvu
