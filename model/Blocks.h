#pragma once
// Poll blocks: the unit a device polls, one request that reads (or, for a write block,
// writes) a set of tags, with its own periods per channel, retry policy, enable switch,
// poll-once mode, the quality of its last exchange and, for writes, the payload.
// Drivers derive their blocks from TBlock; a device keeps its blocks in TBlocksList.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/AuxilClasses.h"
#include "foundation/SettingRange.h"
#include "model/Quality.h"

namespace zorvu {

// A blocks list's schedule counter, shared with the blocks it watches.
using TScheduleStamp = std::shared_ptr<std::atomic<uint32_t>>;

class INode;
class TTag;
class TTagsList;

// Due time of a block that is never due.
constexpr int64_t BLOCK_NEVER_DUE = std::numeric_limits<int64_t>::max();
// The name of an unnamed block added to a list: this, then the first free number.
constexpr const char* BLOCK_NAME_PREFIX = "Блок №";
constexpr const char* BLOCKS_CSV_HEADER = "name;period;rperiod;enable;trycount;trydelay;enableopc";

// A block's poll settings as the editors take them (both the block list and the one-block
// layout): a period or a try count of 0 is refused there; the loader still reads what older
// files hold.
inline constexpr TSettingRange BLOCK_PERIOD_RANGE{1, std::numeric_limits<uint32_t>::max()};
inline constexpr TSettingRange BLOCK_TRY_COUNT_RANGE{1, std::numeric_limits<uint32_t>::max()};
inline constexpr TSettingRange BLOCK_TRY_DELAY_RANGE{0, std::numeric_limits<uint32_t>::max()};
// What the loader and the CSV importer read for a period, try count or delay (an older file's
// 0 included): the stored setting's own width.
inline constexpr TSettingRange BLOCK_STORED_RANGE{0, std::numeric_limits<uint32_t>::max()};

class TBlock {
 public:
  TBlock();
  virtual ~TBlock();
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // Settings only: name, periods, configured enable, try count and delay, OPC enable.
  virtual void Assign(const TBlock& ASource);

  virtual uint32_t GetPeriod(int AIndex) const;
  void SetPeriod(int AIndex, uint32_t AValue);
  virtual bool GetEnable() const { return FEnable; }
  virtual void SetEnable(bool AValue) {
    FEnable = AValue;
    ScheduleChanged();
  }
  // False where GetEnable or GetPeriod follow state that the block's setters do not see:
  // a device then cannot keep the block's next due time between passes.
  virtual bool ScheduleFollowsSetters() const { return true; }
  // The counter that every change of when the block is due bumps (its list's), or none. Shared:
  // a non-owning list may outlive its blocks and a block its list, and neither may dangle (a
  // counter nobody reads any more is bumped for nothing).
  void WatchSchedule(const TScheduleStamp& AStamp) {
    if (FScheduleStamp != AStamp) FScheduleStamp = AStamp;
  }

  virtual void Start();
  virtual void Stop() {}
  virtual void CheckPollOnce();
  virtual void AddTag(TTag* ATag);
  // Due at once: enabled, not polled, no failure.
  virtual void EnableImmediateRun();

  // The tick at which the block is next due on channel index AIndex (0 main, 1 reserve).
  int64_t GetExecuteTime(int AIndex) const;
  void SetFailedState(uint16_t AQuality);
  void SetNullToAllTags();

  // Write payload. The buffer grows when needed and never shrinks.
  void SetWriteBuff(const uint8_t* AData, uint32_t ASize);
  virtual void GetWriteBuff(uint8_t* ADest, uint32_t ASize) const;
  virtual const uint8_t* GetWriteBuffPointer() const;
  virtual uint32_t GetWriteBuffSize() const { return FWriteBuffSize; }
  uint32_t AllocatedBuffSize() const { return static_cast<uint32_t>(FWriteBuff.size()); }

  virtual void SaveSettings(INode& ANode) const;
  virtual void LoadSettings(const pugi::xml_node& ANode);
  virtual std::string MakeCSVExportString() const;
  // Applies each column of the row; a row shorter than the header raises.
  virtual void ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues);
  // False for a column the block does not know; conversion errors raise.
  virtual bool ApplyCSVField(const std::string& AName, const std::string& AValue);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  int64_t LastPollTime() const { return FLastPollTime; }
  void SetLastPollTime(int64_t AValue) {
    FLastPollTime = AValue;
    ScheduleChanged();
  }
  uint32_t TryCount() const { return FTryCount; }
  void SetTryCount(uint32_t AValue) { FTryCount = AValue; }
  uint32_t TryCounter() const { return FTryCounter; }
  void SetTryCounter(uint32_t AValue) { FTryCounter = AValue; }
  uint32_t TryDelay() const { return FTryDelay; }
  void SetTryDelay(uint32_t AValue) {
    FTryDelay = AValue;
    ScheduleChanged();
  }
  TTagsList& Tags() const { return *FTags; }
  uint16_t Quality() const { return FQuality; }
  void SetQuality(uint16_t AValue) { FQuality = AValue; }
  bool EnableConfig() const { return FEnableConfig; }
  void SetEnableConfig(bool AValue) { FEnableConfig = AValue; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool AValue) { FTemporary = AValue; }
  bool Fail() const { return FFail; }
  void SetFail(bool AValue) {
    FFail = AValue;
    ScheduleChanged();
  }
  bool EnableOPC() const { return FEnableOPC; }
  void SetEnableOPC(bool AValue) { FEnableOPC = AValue; }
  void* Data() const { return FData; }
  void SetData(void* AValue) { FData = AValue; }
  bool Writeable() const { return FWriteable; }
  void SetWriteable(bool AValue) { FWriteable = AValue; }
  bool PollOnce() const { return FPollOnce; }
  bool PolledOnce() const { return FPolledOnce; }
  void SetPolledOnce(bool AValue) {
    FPolledOnce = AValue;
    ScheduleChanged();
  }

 protected:
  void ScheduleChanged() {
    if (FScheduleStamp) FScheduleStamp->fetch_add(1, std::memory_order_acq_rel);
  }
  void SetPollOnce(bool AValue) {
    FPollOnce = AValue;
    ScheduleChanged();
  }

 private:
  bool FEnable = true;
  std::string FName;
  std::array<uint32_t, 2> FPeriod{1000, 1000};
  int64_t FLastPollTime = 0;
  uint32_t FTryCount = 3;
  uint32_t FTryCounter = 0;
  uint32_t FTryDelay = 0;
  uint32_t FWriteBuffSize = 0;
  std::vector<uint8_t> FWriteBuff;
  std::unique_ptr<TTagsList> FTags;
  uint16_t FQuality = QualityUncertain;
  bool FEnableConfig = true;
  bool FTemporary = false;
  bool FFail = false;
  bool FEnableOPC = false;
  void* FData = nullptr;
  bool FWriteable = false;
  bool FPollOnce = false;
  bool FPolledOnce = false;
  TScheduleStamp FScheduleStamp;
};

class TBlocksList {
 public:
  explicit TBlocksList(bool AOwnObjects);
  ~TBlocksList();
  TBlocksList(const TBlocksList&) = delete;
  TBlocksList& operator=(const TBlocksList&) = delete;

  // Appends; an unnamed block is named "Блок №n" with the smallest free n from 1.
  int Add(TBlock* ABlock);
  int Add(std::unique_ptr<TBlock> ABlock);
  void Insert(int AIndex, TBlock* ABlock);
  void Delete(int AIndex);
  void Remove(TBlock* ABlock);
  // Removes without freeing; the caller takes the block over.
  TBlock* Extract(TBlock* ABlock);
  void Clear();
  int IndexOf(const TBlock* ABlock) const;
  TBlock* GetItem(int AIndex) const;
  TBlock* operator[](int AIndex) const { return GetItem(AIndex); }
  // Index of the first block with exactly this name; -1 when none.
  int FindBlockByName(const std::string& AName) const;
  // Adds every block of AOther that is not temporary.
  void FillList(const TBlocksList& AOther);

  int Count() const { return FBlocks.Count(); }
  bool IsEmpty() const { return FBlocks.Empty(); }
  bool OwnObjects() const { return FBlocks.OwnsObjects(); }
  // Bumped by every change of the list and, once watched (WatchSchedule), of its blocks' due times.
  const TScheduleStamp& ScheduleStamp() const { return FScheduleStamp; }

 private:
  void Changed() { FScheduleStamp->fetch_add(1, std::memory_order_acq_rel); }

  TScheduleStamp FScheduleStamp = std::make_shared<std::atomic<uint32_t>>(0);
  TObjectList<TBlock> FBlocks;
};

}  // namespace zorvu
