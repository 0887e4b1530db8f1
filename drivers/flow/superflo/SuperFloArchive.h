#pragma once
// The SuperFlo-21B archives read through tags: a client writes a start date into an
// archive's date tags and sets its "Command"; the block sends one 0x90 request, keeps the
// answer's records in its cache, shows the first one in the value tags and resets
// "Command". A later request whose time the cache holds is served without an exchange
// (flow archives: the exact record; gas and events archives: the nearest later one).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "drivers/flow/superflo/SuperFloBlocks.h"

namespace zorvu {

class TArchiveBlock : public TBlockWithRun {
 public:
  TArchiveBlock(uint16_t ARun, uint16_t ABaseIndex, TSuperFloDevice& ADevice, size_t ARecordSize, size_t AMinAnswer,
                std::set<int> AInfoSet);
  uint16_t BaseIndex() const { return FBaseIndex; }
  size_t CachedRecords() const { return FBase.size(); }

  void Start() override;
  superflo::TBytes MakeRequest(TSuperFloDevice& ADevice) override;
  // A non-empty text is logged; the "Status" tag shows it (empty too).
  void SetStatus(const std::string& AText);
  void SetInfoQuality(uint16_t AQuality);
  // The local date and time of the date tags as Unix time; 0 when they form none.
  uint32_t GetArchiveTime() const;
  bool CheckArchiveAnswer(const superflo::TResponse& AResponse);

 protected:
  // The record shown in the value tags.
  virtual void ShowValues(const superflo::TBytes& ARecord) = 0;
  // Gas and events archives also serve the nearest later record from the cache.
  virtual bool NearestLater() const { return false; }
  virtual std::string ReadingText() const { return "Чтение архива, начальная дата "; }
  TTag* TagOf(int AIndex) const;

 private:
  uint16_t Respond(const superflo::TResponse& AResponse);
  void Fail();
  void ResetCommand();
  void ShowRecord(const superflo::TBytes& ARecord);
  // The cached record for that time; nullptr when none.
  const superflo::TBytes* Cached(uint32_t ATime) const;

  TSuperFloDevice* FDevice;
  TTag* FStatusTag = nullptr;
  TTag* FCmdTag = nullptr;
  std::set<int> FInfoSet;
  uint16_t FBaseIndex;
  size_t FRecordSize;
  size_t FMinAnswer;
  std::vector<superflo::TBytes> FBase;
};

// Minute (0), hour (1) and day (2) flow archives.
class TFlowArchiveBlock : public TArchiveBlock {
 public:
  TFlowArchiveBlock(uint16_t ARun, uint16_t ABaseIndex, TSuperFloDevice& ADevice);

 protected:
  void ShowValues(const superflo::TBytes& ARecord) override;
};

class TGasArchiveBlock : public TArchiveBlock {
 public:
  TGasArchiveBlock(uint16_t ARun, TSuperFloDevice& ADevice);

 protected:
  void ShowValues(const superflo::TBytes& ARecord) override;
  bool NearestLater() const override { return true; }
  std::string ReadingText() const override { return "Чтение архива свойств газа, начальная дата "; }
};

class TEventsArchiveBlock : public TArchiveBlock {
 public:
  TEventsArchiveBlock(uint16_t ARun, TSuperFloDevice& ADevice);

 protected:
  void ShowValues(const superflo::TBytes& ARecord) override;
  bool NearestLater() const override { return true; }
  std::string ReadingText() const override { return "Чтение архива событий, начальная дата "; }
};

}  // namespace zorvu
