#pragma once
// TServiceDevice ("service"): shows the state of one host service (a systemd unit) and lets
// clients start, stop and restart it. No channel: every "period" ms the device thread asks
// the service manager for the unit's state (only when no command runs); writes of true to
// "Run", "Stop" or "Restart" go to the device's one worker (TServiceThread), and the writer
// learns the command's outcome when it has finished. The device acts only on the unit its
// configuration names; a name that is not a plain unit name is never sent anywhere.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/equipment/service/ServiceThread.h"
#include "model/DevicesUnit.h"
#include "platform/ServiceManager.h"

namespace zorvu {

constexpr uint32_t SERVICE_DEFAULT_PERIOD_MS = 60000;

class TServiceDevice : public TDevice {
 public:
  ~TServiceDevice() override;

  const std::string& ServiceName() const { return FServiceName; }
  void SetServiceName(const std::string& AValue) { FServiceName = AValue; }
  uint32_t Period() const { return FPeriod; }
  void SetPeriod(uint32_t AValue) { FPeriod = AValue; }
  int64_t LastPollTime() const { return FLastPollTime; }
  void SetLastPollTime(int64_t AValue) { FLastPollTime = AValue; }
  TSimpleTag* CmdErrorTag() const { return FCmdErrorTag; }
  // The manager Start uses; by default the system's (tests give their own).
  void SetServiceManager(std::unique_ptr<IServiceManager> AManager) { FManager = std::move(AManager); }

  void Assign(const TDevice& ASource) override;
  void ProcessPollTag() override;
  std::string GetDeviceTypeString() const override { return "Управление службой systemd"; }
  bool CheckConnection() override { return true; }
  bool CheckTestAnswer(int) override { return false; }
  TBlock* GetTestBlock() override { return nullptr; }
  void ProcessAnswer() override {}
  void InitPollState() override {}
  bool IsPollEnabled() override { return false; }
  bool IsChannelOpen() override { return true; }
  bool GetConnected() const override { return FConnected; }
  TChanConnectState GetChannelState(int) const override { return csConnected; }
  void SetChannelConnected(int, bool) override {}
  // The tag leaves the pending writes with its write value false.
  void SetWriteResult(TTag* ATag, HRESULT AError) override;
  void StartTags(bool AManual) override;
  TSystemTagSet SystemTagSet() const override { return {.Standard = TStandardTags::PollAndDescription}; }
  void CreateSystemTags() override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimpleTag>(); }
  void Start(bool AManual) override;
  void Stop() override;
  bool ProcessQueue() override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  // A client waits for a command as long as its unit may stay pending.
  uint32_t TimeoutMs() const override;

 private:
  void CreateServiceTags();
  // A service tag of another type than its own is logged and given its own again.
  void KeepServiceTagTypes();
  void QueryState();
  void TakeResults();
  void HandOverCommands();
  bool Posted(const TTag* ATag, const void* ATask) const;

  std::string FServiceName;
  uint32_t FPeriod = SERVICE_DEFAULT_PERIOD_MS;
  int64_t FLastPollTime = 0;
  bool FConnected = false;
  TSimpleTag* FServiceNameTag = nullptr;
  TSimpleTag* FServiceStateTag = nullptr;
  TSimpleTag* FServiceRunTag = nullptr;
  TSimpleTag* FServiceStopTag = nullptr;
  TSimpleTag* FServiceRestartTag = nullptr;
  TSimpleTag* FErrorTag = nullptr;
  TSimpleTag* FCmdErrorTag = nullptr;
  // The unit the configured name stands for; none when the name is refused.
  std::optional<std::string> FUnit;
  std::unique_ptr<IServiceManager> FManager;
  // Held by the worker for a whole command; the state query only tries it. It also keeps
  // the manager to one user at a time.
  std::mutex FCriticalSection;
  // Commands handed to the worker and not yet answered: the tag and its write task.
  std::vector<std::pair<const TTag*, const void*>> FPosted;
  std::unique_ptr<TServiceThread> FWorker;  // after what it uses: destroyed first
};

}  // namespace zorvu
