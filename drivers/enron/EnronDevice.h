#pragma once
// TEnronDevice: the Modbus device adapted to Enron Modbus, where data are addressed by
// point numbers. The address range is divided into register spaces; every point of a
// space occupies the same number of registers (its point size). The device maps points to
// addresses of the Modbus register image, frames requests in points (or, in the Modicon
// mode, in registers from zero), checks and unpacks replies into the image and refreshes
// its tags from it. It is abstract: the concrete device declares the spaces and builds the
// blocks (BuildBlocks, and its write blocks from PrepareWriteBlocks).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceTries.h"

namespace zorvu {

class TEnronSpace {
 public:
  uint16_t StartReg() const { return FStartReg; }
  void SetStartReg(uint16_t AValue) { FStartReg = AValue; }
  uint16_t Count() const { return FCount; }
  void SetCount(uint16_t AValue) { FCount = AValue; }
  uint16_t PointSize() const { return FPointSize; }
  void SetPointSize(uint16_t AValue) { FPointSize = AValue; }
  uint16_t OffsetAddr() const { return FOffsetAddr; }
  void SetOffsetAddr(uint16_t AValue) { FOffsetAddr = AValue; }
  uint16_t EndReg() const { return static_cast<uint16_t>(FStartReg + FCount - 1); }

 private:
  uint16_t FStartReg = 0;
  uint16_t FCount = 1;
  uint16_t FPointSize = 1;
  uint16_t FOffsetAddr = 0;
};

class TEnronSpacesList {
 public:
  void AddSpace(std::unique_ptr<TEnronSpace> ASpace) { FList.push_back(std::move(ASpace)); }
  int Count() const { return static_cast<int>(FList.size()); }
  TEnronSpace* GetItem(int AIndex) const {
    return AIndex >= 0 && AIndex < Count() ? FList[static_cast<size_t>(AIndex)].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<TEnronSpace>> FList;
};

// A block whose start and count are in points of one space.
class TEnronBlock : public TModbusBlock {
 public:
  uint16_t PointSize() const { return FPointSize; }
  void SetPointSize(uint16_t AValue) { FPointSize = AValue; }
  void Assign(const TBlock& ASource) override;
  // After the Modbus block's keys: "regsize" (0 when missing).
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

 private:
  uint16_t FPointSize = 1;
};

// A Modbus tag whose address is a point number.
class TEnronTag : public TModbusRegister {
 public:
  TEnronTag();
  std::unique_ptr<TTag> CloneSelf() const override;
  // The Modbus columns, then "period" and "rperiod" (ms).
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;
  // "addr;baddr;size;period;rperiod".
  std::string GetCSVFields() const override;
  // The read address alone.
  std::string GetAddressString() const override;
};

class TEnronDevice : public TModbusDevice, public TDeviceTries {
 public:
  TEnronDevice();
  ~TEnronDevice() override;

  bool Modicon() const { return FModicon; }
  void SetModicon(bool AValue) { FModicon = AValue; }
  const TEnronSpacesList& Spaces() const { return *FSpacesList; }

  // ---- point addressing
  void AddRegisterSpace(uint16_t AStartPoint, uint16_t ACount, uint16_t APointSize, uint16_t AOffset);
  TEnronSpace* FindSpace(uint16_t APoint) const;
  // 1 for a point in no space.
  uint16_t GetPointSize(uint16_t APoint) const;
  // The image address of the point's first register (the point itself when in no space).
  uint16_t PointToRegister(uint16_t APoint) const;
  bool IsInOneSpace(uint16_t APoint, uint16_t ACount) const;
  // The point after the tag's points; its own address when it is in no space.
  uint16_t GetNextAddress(const TModbusRegister& ATag) const;

  // ---- what the concrete device provides
  virtual void BuildBlocks() = 0;
  // A register read whose reply may fill the image past the registers it asked for.
  virtual bool TakesLongerReply(const TModbusBlock&) const { return false; }

  // ---- TModbusDevice / TDevice
  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TEnronTag>(); }
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void Start(bool AManual) override;
  void StartBlocks() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteBlock() override;
  // The poll engine's protocol steps: Enron replies into the point-addressed image.
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  // Every block gets its tries, enabled or not (the Modbus master skips disabled ones).
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override { TDevice::FailExchange(ABlock, AQuality); }
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;
  bool CheckTestAnswer(int AIndex) override;
  TModbusRegister* FindTagByAddress(uint16_t APoint, int ASpace) const override;
  void UpdateTagsFromSpace(TBlock* ABlock) override;
  void PrepareBlocks() override {}

 private:
  // The number of points a tag covers (at least 1).
  uint32_t TagPoints(const TModbusRegister& ATag) const;
  void RefreshTags(TBlock* ABlock);
  // The block's point size; for a plain Modbus block that of its start point.
  uint16_t BlockPointSize(const TModbusBlock& ABlock) const;

  bool FModicon = false;
  std::unique_ptr<TEnronSpacesList> FSpacesList;
};

}  // namespace zorvu
