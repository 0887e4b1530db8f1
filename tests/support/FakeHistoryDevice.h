#pragma once
// A device kind the tests register in place of an archive-keeping driver: three history
// tags ("Архив.A", "Архив.B", "Архив.C") whose archive is a table of (time, value, quality)
// rows per tag, and a history step that answers the device's history requests from it.
// The test tells it how to misbehave: answer late, stay busy, cut the answer short with
// OPC_S_MOREDATA, fail, never answer, or ignore the cancel flag. It has no channel.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu::test {

struct TArchiveRow {
  TDateTime Time = 0;  // local time, as devices keep it
  double Data = 0;
  uint32_t Quality = 192;
};

enum class THistoryBehaviour { Answer, Late, Busy, MoreData, Fail, NeverAnswer };

// What the test and the device share (any thread).
struct TFakeHistoryControl {
  std::mutex Lock;
  std::map<std::string, std::vector<TArchiveRow>> Table;  // by tag name
  THistoryBehaviour Behaviour = THistoryBehaviour::Answer;
  uint64_t LateMs = 0;
  bool HonourCancel = true;
  std::atomic<int> Requests{0};     // requests taken up
  std::atomic<int> CancelsSeen{0};  // requests seen cancelled
  std::atomic<int> Answered{0};
  std::atomic<bool> Reading{false};  // a request taken and not answered yet

  void Set(THistoryBehaviour ABehaviour, uint64_t ALateMs = 0) {
    std::lock_guard<std::mutex> lock(Lock);
    Behaviour = ABehaviour;
    LateMs = ALateMs;
  }
};

class TFakeHistoryDevice : public TDevice {
 public:
  static constexpr TDeviceType Kind = dtAbak;
  static const char* Keyword() { return DeviceTypeKeyword(Kind); }
  static void Register() {
    RegisterDeviceKind(Kind, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TFakeHistoryDevice>(); });
  }

  TFakeHistoryControl& Control() { return *FControl; }
  std::string GetDeviceTypeString() const override { return "Архив (тест)"; }
  void InitDefaults() override { FDeviceType = Kind; }
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimpleTag>(); }
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TFakeHistoryDevice>();
    device->Assign(*this);
    return device;
  }
  bool IsChannelOpen() override { return true; }
  bool GetConnected() const override { return true; }
  bool IsPollEnabled() override { return false; }
  bool CheckConnection() override { return true; }
  void SetChannelConnected(int, bool) override {}
  TSystemTagSet SystemTagSet() const override { return {.Standard = TStandardTags::PollAndDescription}; }
  bool ProcessQueue() override {
    ProcessHistory();
    return false;
  }

  void CreateHistoryTags() override {
    FHistoryTags->Clear();
    auto group = std::make_unique<THistoryGroup>();
    group->SetName("Архив");
    TGroup* raw = group.get();
    FGroups->Add(std::move(group));
    for (const char* name : {"A", "B", "C"}) {
      auto tag = std::make_unique<THistoryTag>();
      tag->SetName(name);
      tag->SetDescription(std::string("Архив ") + name);
      tag->SetGroup(raw);
      tag->SetvType(varDouble);
      tag->SetAccessType(atRead);
      tag->SetOwner(this);
      FHistoryTags->Add(std::move(tag));
    }
  }

  void ProcessHistory() override {
    TWriteLockGuard lock;
    if (FHistOperations.Count() == 0) return;
    THistoryOperationPtr operation = FHistOperations.Shared(0);
    TFakeHistoryControl& control = *FControl;
    std::lock_guard<std::mutex> guard(control.Lock);
    if (operation != FCurrent) {
      FCurrent = operation;
      FTakenAt = GetTickCountMs();
      FSawCancel = false;
      control.Requests.fetch_add(1);
      control.Reading.store(true);
    }
    if (control.Behaviour == THistoryBehaviour::NeverAnswer) return;
    if (operation->Canceled()) {
      if (!FSawCancel) control.CancelsSeen.fetch_add(1);
      FSawCancel = true;
      if (control.HonourCancel) {
        operation->ClearResults();
        Finish(true);
        return;
      }
    }
    if (control.Behaviour == THistoryBehaviour::Busy) return;
    if (control.Behaviour == THistoryBehaviour::Late && GetTickCountMs() - FTakenAt < control.LateMs) return;
    if (control.Behaviour == THistoryBehaviour::Fail) {
      operation->SetSuccess(false);
      Finish(false);
      return;
    }
    const bool advise = operation->StartTime() == 0 && operation->EndTime() == 0 && operation->Count() == 0;
    for (int i = 0; i < operation->ItemsCount(); ++i) {
      THistoryValuesSet* set = operation->GetItems(i);
      const std::vector<TArchiveRow>& rows = control.Table[set->Tag()->Name()];
      const TDateTime start = operation->StartTime(), end = operation->EndTime();
      const TDateTime low = start != 0 && end != 0 ? std::min(start, end) : start;
      const TDateTime high = start != 0 && end != 0 ? std::max(start, end) : end;
      for (const TArchiveRow& row : rows) {
        const bool wanted = advise ? row.Time > set->AdwiseTime()
                                   : (low == 0 || row.Time >= low) && (high == 0 || row.Time <= high);
        if (wanted) set->Add(Value(row.Data), row.Time, row.Quality);
      }
      set->Sort(true);
      if (advise) {
        // The next run delivers what comes after the newest value given now.
        if (set->ValuesCount() > 0) set->SetAdwiseTime(set->GetValue(set->ValuesCount() - 1)->TimeStamp);
      } else {
        set->ProcessBounds(*operation);
      }
      if (control.Behaviour == THistoryBehaviour::MoreData && set->ValuesCount() > 0)
        set->SetQuality(OPC_S_MOREDATA);
    }
    Finish(true);
  }

 private:
  void Finish(bool ASuccess) {
    THistoryOperationPtr operation = FHistOperations.Shared(0);
    FHistOperations.Delete(0);
    if (!ASuccess) operation->SetSuccess(false);
    FCurrent.reset();
    FControl->Reading.store(false);
    FControl->Answered.fetch_add(1);
    operation->SetReady(true);
  }

  std::shared_ptr<TFakeHistoryControl> FControl = std::make_shared<TFakeHistoryControl>();
  THistoryOperationPtr FCurrent;
  uint64_t FTakenAt = 0;
  bool FSawCancel = false;
};

}  // namespace zorvu::test
