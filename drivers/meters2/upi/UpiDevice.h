#pragma once
// TUPIDevice: a UPI data concentrator (УСПД) on the simple-poll base. It reads the
// concentrator's information once, opens access with the password when the concentrator
// asks for it (at most every 30 s), reads its clock every "dtperiod" ms, and the current
// and counter values of the meters behind it in blocks planned from the reply length the
// information gives. The concentrator's structure (meters, groups, channels) is kept and
// saved as the "uspd" element; the counter reader fills it. TSem3Device is the kind.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/meters2/upi/UpiPlanner.h"
#include "drivers/meters2/upi/UpiUspd.h"
#include "model/SimplePollDevice.h"

namespace zorvu {

class TUPIDevice : public TSimplePollDevice {
 public:
  enum TCurrentStep : uint8_t { stPsw = 0, stInfo = 1, stOther = 2 };
  static constexpr int64_t PasswordInterval = 30000;

  ~TUPIDevice() override;

  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  uint32_t DateTimePeriod() const { return FDateTimePeriod; }
  void SetDateTimePeriod(uint32_t AValue) { FDateTimePeriod = AValue; }
  TUpiUspd* Uspd() const { return FUspd.get(); }
  void SetUspd(std::unique_ptr<TUpiUspd> AValue) { FUspd = std::move(AValue); }
  TCurrentStep Step() const { return FCurrentStep; }
  TUPIBlock* ConfigBlock() const { return FConfigBlock; }
  TUPIBlock* TimeBlock() const { return FTimeBlock; }
  TUPIBlock* PasswordBlock() const { return FPasswordBlock; }

  // ---- TDevice / TSimplePollDevice
  void Assign(const TDevice& ASource) override;
  TSystemTagSet SystemTagSet() const override { return {.IDType = varByte}; }
  Value IDTagInitial() const override { return Value(FID); }
  // The address of requests and of the replies expected is the configured one; a write to
  // the "ID" tag changes only the tag.
  Value GetIDTagValue() const override { return Value(FID); }
  std::string GetIDString() const override { return std::to_string(FID); }
  bool TakesWriteTasks() const override { return false; }
  void ResetConnection() override;
  bool CheckTestAnswer(int AIndex) override;
  bool IsPollEnabled() override;
  TBlock* GetNextBlock() override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteRequest(TChannelTask*, TBlock*, int) override {}
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void UpdateTagsState(TBlock* ABlock) override;
  void StartBlocks() override;
  void InitPollState() override;
  void CreateSystemTags() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TUPITag>(); }
  // ---- CSV: "currenttags" and "counttags", no blocks
  void ExportBlocks(std::string&) override {}
  void ExportTags(std::string& AOut) override;
  std::string GetTagsCSVHeader() const override { return "name;group;desc;period;rperiod;updchanges;channum;devnum;tarrif;index;cmd"; }
  std::string GetScaleCSVHeader() const override { return {}; }
  bool IsTagsSection(const std::string& AName) const override {
    return AName == "currenttags" || AName == "counttags";
  }
  std::unique_ptr<TTag> ImportTag(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                                  const std::string& ASection, bool& AError) override;

 protected:
  TUPIDevice() = default;

 private:
  void CreateInfoBlock();
  void CreatePasswordBlock();
  void CreateTimeBlock();
  void CreateReadBlocks(uint16_t AReplyLength);
  void AddPlan(TUpiPlan APlan, TUpiCommandFunction AFunction);
  uint16_t DecodeInfo(TUPIBlock& ABlock, const upi::TResponse& AResponse);
  uint16_t DecodePassword(TUPIBlock& ABlock, const upi::TResponse& AResponse);
  uint16_t DecodeClock(TUPIBlock& ABlock, const upi::TResponse& AResponse);
  uint16_t DecodeValues(TUPIBlock& ABlock, const upi::TResponse& AResponse);
  uint16_t DecodeSinceReset(TUPIBlock& ABlock, const upi::TResponse& AResponse);
  // CheckDataSize with its log line.
  uint16_t CheckSize(TUPIBlock& ABlock, const upi::TResponse& AResponse, size_t AExpected, bool AExact);

  TSystemTag* FInfoTag = nullptr;
  TSystemTag* FObjectTag = nullptr;
  TSystemTag* FSerialTag = nullptr;
  // Version, channels, groups, tariffs, max devices, devices, reply length.
  TSystemTag* FWordTags[7] = {};
  // Second, minute, hour, day, month, year.
  TSystemTag* FClockTags[6] = {};
  TSystemTag* FDTTag = nullptr;
  TUPIBlock* FConfigBlock = nullptr;
  TUPIBlock* FTimeBlock = nullptr;
  TUPIBlock* FPasswordBlock = nullptr;
  std::unique_ptr<TUpiUspd> FUspd;
  std::string FPassword;
  uint32_t FDateTimePeriod = 10000;
  // Read by tests and views while the device thread moves it.
  std::atomic<TCurrentStep> FCurrentStep{stInfo};
  int FSessionChannel = 0;  // the line the session steps were taken on
  uint8_t FID = 1;
  bool FReadBlocksInitited = false;
};

class TSem3Device : public TUPIDevice {
 public:
  std::string GetDeviceTypeString() const override { return "Сумматор СЭМ-3"; }
  std::unique_ptr<TDevice> CloneSelf() const override;
  void InitDefaults() override;
};

}  // namespace zorvu
