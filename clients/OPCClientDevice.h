#pragma once
// The OPC client device base: a device without a channel whose tags are items of an
// outside OPC server, reached through a connection of the configuration's list that the
// device names by its GUID text. The connection's threads store values into the tags
// without events; the device's poll step publishes them. Writes become TOPCWriteTasks that
// the device hands to the connection and collects when the connection finished them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/OPCServerClient.h"
#include "clients/OPCWriteTask.h"
#include "model/ImportCSVDevice.h"

namespace zorvu {

class TOPCServersList;

// The configuration's connection list; nullptr when the clients part has none there.
TOPCServersList* CurrentOPCServers();

class TOPCClientTag : public TSimpleTag {};

class TOPCClientDevice;

class TOPCClientGroup : public TGroup {
 public:
  using TGroup::TGroup;
  bool GetHasSettings() const override { return true; }
  void Assign(const TGroup& ASource) override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  virtual void SetDefaultSettings(const TOPCClientDevice& ADevice);
  virtual void SetSettingsFromParent(const TOPCClientGroup& AParent);

  uint32_t UpdateRate() const { return FUpdateRate; }
  void SetUpdateRate(uint32_t AValue) { FUpdateRate = AValue; }
  double DeadBand() const { return FDeadBand; }
  void SetDeadBand(double AValue) { FDeadBand = AValue; }

 private:
  uint32_t FUpdateRate = 1000;
  double FDeadBand = 0;
};

class TOPCClientDevice : public TImportCSVDevice {
 public:
  ~TOPCClientDevice() override;

  virtual std::unique_ptr<TOPCClientGroup> CreateClientGroup(TGroup* AParent) = 0;
  virtual bool CanWriteTag(TTag* ATag) = 0;

  void Assign(const TDevice& ASource) override;
  void ProcessWriteTasks() override;
  void CheckChannelSwitch() override {}
  bool IsChannelOpen() override;
  void CancelWriteTasks() override;
  void ResetConnection() override;
  bool CheckTestAnswer(int) override { return false; }
  TBlock* GetTestBlock() override { return nullptr; }
  void ProcessAnswer() override {}
  void SendWriteBlock() override;
  bool IsPollEnabled() override;
  void SendBlock(TChannelTask*, TBlock*, int, bool) override {}
  void InitPollState() override;
  void CreateSystemTags() override;
  bool HasWriteBlocks() const override;
  void InitDefaults() override;
  std::string GetChannel1Name() const override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  TDeviceWriteTaskPtr CreateWriteTask() override;
  std::unique_ptr<TGroup> CreateGroup(TGroup* AParent) override;
  void ExportBlocks(std::string&) override {}
  bool CheckConnection() override;
  // No channel: connection check, write hand-over, publish pass.
  bool ProcessQueue() override;

  uint32_t DefUpdateRate() const { return FDefUpdateRate; }
  void SetDefUpdateRate(uint32_t AValue) { FDefUpdateRate = AValue; }
  double Deadband() const { return FDefDeadband; }
  void SetDeadband(double AValue) { FDefDeadband = AValue; }
  const std::string& OPCServerID() const { return FOPCServerID; }
  void SetOPCServerID(const std::string& AID) { FOPCServerID = AID; }
  // The device's connection; nullptr when it names none that exists.
  TOPCServerClient* FindConnection() const;
  size_t ManualTasksCount() const { return FManualTasks.size(); }

 protected:
  // Every tag's update on change (events on this thread only).
  void PublishTagUpdates();
  // Called on a lost connection before the tags are marked "not connected".
  virtual void ConnectionLost() {}

  uint32_t FDefUpdateRate = 1000;
  double FDefDeadband = 0;
  std::vector<TDeviceWriteTaskPtr> FManualTasks;
  std::string FOPCServerID;

 private:
  void DropTask(size_t AIndex);
};

}  // namespace zorvu
