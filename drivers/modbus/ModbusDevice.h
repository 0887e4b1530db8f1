#pragma once
// TModbusDevice: the Modbus master device. It polls one slave through its main or reserve
// channel (RTU on serial lines, RTU over TCP, or Modbus TCP) and writes to it. Every reply
// lands first in the device's register image, from which the tags are refreshed; every
// request goes through the Modbus task pool (straight into the channel's queue while no
// pool runs). Its blocks and tags go to and come from CSV files with the Modbus columns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusBlocksUnit.h"
#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/ModbusSpace.h"
#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/SettingRange.h"
#include "model/ImportCSVDevice.h"

namespace zorvu {

// Device type keyword of the Modbus device.
constexpr const char* MODBUS_DEVICE_TYPE = "modbus";

// What the loader takes for the device's address and block sizes; the editors take the same.
inline constexpr TSettingRange MODBUS_ID_RANGE{0, 255};
inline constexpr TSettingRange MODBUS_REGS_COUNT_RANGE{1, 125};
inline constexpr TSettingRange MODBUS_BITS_COUNT_RANGE{1, 2000};

class TModbusDevice : public TImportCSVDevice, public IModbusAddressFormat {
 public:
  TModbusDevice();
  ~TModbusDevice() override;

  // ---- settings
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  bool GetRTUOverIP(int AIndex) const { return FRTUOverIP[Idx(AIndex)]; }
  void SetRTUOverIP(int AIndex, bool AValue) { FRTUOverIP[Idx(AIndex)] = AValue; }
  uint32_t GetPeriod(int AIndex) const { return FDefPeriod[Idx(AIndex)]; }
  void SetPeriod(int AIndex, uint32_t AValue) { FDefPeriod[Idx(AIndex)] = AValue; }
  uint16_t MaxRegsCount() const { return FMaxRegsCount; }
  void SetMaxRegsCount(uint16_t AValue) { FMaxRegsCount = AValue; }
  uint16_t MaxCoilsCount() const { return FMaxCoilsCount; }
  void SetMaxCoilsCount(uint16_t AValue) { FMaxCoilsCount = AValue; }
  uint16_t RegsBreak() const { return FRegsBreak; }
  void SetRegsBreak(uint16_t AValue) { FRegsBreak = AValue; }
  uint16_t BitsBreak() const { return FBitsBreak; }
  void SetBitsBreak(uint16_t AValue) { FBitsBreak = AValue; }
  uint32_t DefTryCount() const { return FDefTryCount; }
  void SetDefTryCount(uint32_t AValue) { FDefTryCount = AValue; }
  uint32_t DefTryDelay() const { return FDefTryDelay; }
  void SetDefTryDelay(uint32_t AValue) { FDefTryDelay = AValue; }
  bool DefEnableOPC() const { return FDefEnableOPC; }
  void SetDefEnableOPC(bool AValue) { FDefEnableOPC = AValue; }
  bool DefEnable() const { return FDefEnable; }
  void SetDefEnable(bool AValue) { FDefEnable = AValue; }
  bool Use05Cmd() const { return FUse05Cmd; }
  void SetUse05Cmd(bool AValue) { FUse05Cmd = AValue; }
  bool Use06Cmd() const { return FUse06Cmd; }
  void SetUse06Cmd(bool AValue) { FUse06Cmd = AValue; }
  bool HexAddress() const override { return FHexAddress; }
  void SetHexAddress(bool AValue) { FHexAddress = AValue; }
  bool IgnoreModbusTCPLength() const { return FIgnoreModbusTCPLength; }
  void SetIgnoreModbusTCPLength(bool AValue) { FIgnoreModbusTCPLength = AValue; }
  TModbusSpace& Space() const { return *FModbusSpace; }
  uint16_t LastTransactionId(int AIndex) const { return FMTPCId[Idx(AIndex)]; }

  // ---- TDevice
  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  void ProcessEnableTag() override;
  void ProcessWriteTasks() override;
  void CreateBlockTags(TBlock* ABlock, TGroup* AGroup) override;
  std::string GetDeviceTypeString() const override { return MODBUS_DEVICE_TYPE; }
  bool CheckTestAnswer(int AIndex) override;
  TBlock* GetTestBlock() override;
  void SendWriteBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SetBlockFail(TBlock* ABlock, uint16_t AQuality) override;
  void InitPollState() override;
  // The standard set, the ID tag and the block tags (with their "Modbus Error").
  TSystemTagSet SystemTagSet() const override;
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override;
  void AddTag(std::unique_ptr<TTag> ATag) override;
  void AddWriteTag(TTag* ATag) override;
  void Start(bool AManual) override;
  // ---- the poll engine's protocol steps
  // Unwraps the RTU or TCP frame, checks it against the request and stores the data in the
  // register image.
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  void FailExchange(TBlock* ABlock, uint16_t AQuality) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  // Through the task pool when one runs (shared TCP connections).
  void HandTask(TChannelTask* ATask, int AChannelIndex) override;
  // The plain Modbus kind only: the kinds built on it add timed work of their own (archives,
  // sessions, clock corrections).
  bool RestsBetweenBlocks() const override { return FDeviceType == dtModbus; }
  std::unique_ptr<TDevice> CloneSelf() const override;

  // ---- what derived drivers replace
  virtual void PrepareWriteBlocks();
  // The first readable tag of that space whose registers include the address.
  virtual TModbusRegister* FindTagByAddress(uint16_t AAddr, int ASpace) const;
  // Refreshes the tags of the block (every tag when none) from the image.
  virtual void UpdateTagsFromSpace(TBlock* ABlock);
  virtual void PrepareBlocks();

  // ---- other operations
  void SetBlockDefaultSettings(TBlock& ABlock) const;
  void SetDeviceDefaultSettingsFromBlock(const TBlock& ABlock);
  void RemoveUnfixedBlocks();
  int FindTagByName(const std::string& AName, const TGroup* AGroup) const;
  bool IsRTUFraming(int AIndex) const;
  void ProcessBlocksTags();
  bool BlockTagValue(TTag* ATag, TBlock* ABlock) override;
  void BlockDisabled(TBlock* ABlock) override;

  // ---- CSV
  std::string GetBlocksCSVHeader() const override;
  std::string GetTagsCSVHeader() const override;
  // One row of the blocks section; a refused row is reported and sets AError.
  void ImportBlock(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                   bool& AError) override;
  void FinishBlocksImport() override { CreateBlocksGroups(); }
  void FinishImport() override;
  // A row with more fields than its header is refused: the extra fields would be lost.
  std::unique_ptr<TTag> ImportTag(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                                  const std::string& ASection, bool& AError) override;
  // Besides the group: a data type the image can decode, registers inside the space.
  bool CheckImportedTag(TTag* ATag) override;

 protected:
  // A copy of a tag of the source device into this one's list, without planning blocks.
  void InsertCopy(const TTag& ASource, TGroup* AGroup);
  // The unit of the requests: the ID tag's value when there is one, else the configured one.
  uint8_t UnitId() const;
  // Frames the PDU for the channel (RTU, or Modbus TCP under a new transaction identifier
  // that the reply is checked against), arms the task and hands it over.
  void SendPdu(TChannelTask* ATask, TBlock* ABlock, bool AWriteable, const std::vector<uint8_t>& APdu,
               int AChannelIndex);
  uint16_t NewTransactionId(int AIndex);
  // Whether the device is connected after the block's exchange, from its read blocks' qualities.
  bool CheckBlocksConnection(TBlock* ABlock) const;
  // A tag the device leaves out of read planning on its own grounds (none here).
  virtual bool LeavesOutOfPlan(const TModbusRegister&) const { return false; }

 private:
  void CountBadPacket(const std::string& AText);
  void RefuseWrite(TTag* ATag, const std::string& AText);

  uint32_t FDefTryDelay = 10000;
  uint16_t FMaxRegsCount = MODBUS_MAX_READ_REGS;
  uint16_t FMaxCoilsCount = MODBUS_MAX_READ_BITS;
  uint16_t FRegsBreak = 1;
  uint16_t FBitsBreak = 1;
  uint32_t FDefPeriod[2] = {1000, 1000};
  uint32_t FDefTryCount = 3;
  bool FDefEnableOPC = false;
  bool FDefEnable = true;
  bool FStarting = false;
  bool FUse05Cmd = true;
  bool FUse06Cmd = true;
  bool FHexAddress = false;
  bool FIgnoreModbusTCPLength = false;
  uint8_t FID = 1;
  bool FRTUOverIP[2] = {false, false};
  std::unique_ptr<TModbusSpace> FModbusSpace;
  int FWriteIndex = 0;
  uint16_t FMTPCId[2] = {0, 0};
};

// Registers the Modbus kind with the device factory (called once at program start-up).
void RegisterModbusDeviceKind();

}  // namespace zorvu
