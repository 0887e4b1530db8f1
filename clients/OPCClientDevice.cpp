/*
 * Implements an OPC client device that takes no poll of its own. It finds its server connection by
 * the stored ID in the configuration's OPC server list, mirrors that connection's state in the
 * Connected tag, and turns queued tag writes into write tasks handed to the connection.
 * ProcessQueue runs the steps in order: link state, the connection check (which on loss sets every
 * tag to not-connected and cancels tasks), bundling pending write tags into one task, dispatching
 * or retiring tasks by state, then publishing tag changes. Groups take their update rate and
 * deadband from an OPC parent group or from the device defaults.
 */
#include "clients/OPCClientDevice.h"

#include <algorithm>

#include "clients/OPCServersConfig.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/DeviceRequestLock.h"
#include "model/Quality.h"

namespace zorvu {

TOPCServersList* CurrentOPCServers() {
  IDeviceConfiguration* config = DeviceConfiguration();
  // Null is returned when there is no configuration or its OPC servers object is not a
  // TOPCServersConfig.
  if (!config) return nullptr;
  auto* servers = dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(config));
  return servers ? &servers->List() : nullptr;
}

// ---------------------------------------------------------------- group

void TOPCClientGroup::Assign(const TGroup& ASource) {
  TGroup::Assign(ASource);
  // Rate and deadband are copied only from another OPC client group; otherwise the current values
  // remain.
  if (const auto* source = dynamic_cast<const TOPCClientGroup*>(&ASource)) {
    FUpdateRate = source->FUpdateRate;
    FDeadBand = source->FDeadBand;
  }
}

void TOPCClientGroup::LoadSettings(const pugi::xml_node& ANode) {
  TGroup::LoadSettings(ANode);
  FUpdateRate = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "updaterate", 0, 0, UINT32_MAX));
  FDeadBand = GetXmlAttribute<double>(ANode, "deadband", 0.0);
}

void TOPCClientGroup::SaveSettings(INode& ANode) const {
  TGroup::SaveSettings(ANode);
  ANode.AppendNumber("updaterate", Value(FUpdateRate));
  ANode.AppendNumber("deadband", Value(FDeadBand));
}

void TOPCClientGroup::SetDefaultSettings(const TOPCClientDevice& ADevice) {
  FUpdateRate = ADevice.DefUpdateRate();
  FDeadBand = ADevice.Deadband();
}

void TOPCClientGroup::SetSettingsFromParent(const TOPCClientGroup& AParent) {
  FUpdateRate = AParent.FUpdateRate;
  FDeadBand = AParent.FDeadBand;
}

// ---------------------------------------------------------------- device

TOPCClientDevice::~TOPCClientDevice() { FManualTasks.clear(); }

void TOPCClientDevice::InitDefaults() {
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | CHANGE_TAGS_GROUP_SETTINGS;
  FOPCServerID.clear();
  FDefUpdateRate = 1000;
  FDefDeadband = 0;
  FManualTasks.clear();
}

void TOPCClientDevice::CreateSystemTags() {
  FConnectedTag = CreateSystemTag("Connected", "Наличие связи с устройством", varBoolean, Value(false), atRead);
  FDescTag = CreateSystemTag("Description", "Описание устройства", varOleStr, Value(FDescription), atRead);
}

void TOPCClientDevice::Assign(const TDevice& ASource) {
  TImportCSVDevice::Assign(ASource);
  // The server ID and defaults are copied only from an OPC device, but tags are copied group by
  // group from any source.
  if (const auto* source = dynamic_cast<const TOPCClientDevice*>(&ASource)) {
    FOPCServerID = source->FOPCServerID;
    FDefUpdateRate = source->FDefUpdateRate;
    FDefDeadband = source->FDefDeadband;
  }
  CopyTagsByGroup(*this, ASource, false);
}

TOPCServerClient* TOPCClientDevice::FindConnection() const {
  // An empty ID means no connection, without consulting the list.
  if (FOPCServerID.empty()) return nullptr;
  TOPCServersList* servers = CurrentOPCServers();
  return servers ? servers->Find(FOPCServerID) : nullptr;
}

std::string TOPCClientDevice::GetChannel1Name() const {
  TOPCServerClient* connection = FindConnection();
  return connection ? connection->Name() : std::string();
}

bool TOPCClientDevice::IsChannelOpen() {
  TOPCServerClient* connection = FindConnection();
  const bool open = connection && connection->Connected();
  // Each check also refreshes the Connected tag.
  if (FConnectedTag) FConnectedTag->SetValue(Value(open));
  return open;
}

void TOPCClientDevice::CancelWriteTasks() {
  TDevice::CancelWriteTasks();
  FManualTasks.clear();
  FWriteTags->Clear();
}

void TOPCClientDevice::ResetConnection() {
  if (FConnectedTag) FConnectedTag->SetValue(Value(false));
  CancelWriteTasks();
}

void TOPCClientDevice::InitPollState() {
  // Starting as connected makes the first failed CheckConnection run the loss handling and mark
  // every tag not-connected.
  FChannelWasConnected = true;
  FWriteTasks.clear();
  FWriteTags->Clear();
  FManualTasks.clear();
  if (FDescTag) {
    FDescTag->SetOldValue(Value(std::string()));
    FDescTag->SetValue(Value(FDescription));
  }
  FSecondChannelFail = false;
  FSecondChannelTime = 0;
  FOldConnected = false;
  if (FConnectedTag) {
    FConnectedTag->SetValue(Value(false));
    FConnectedTag->SetOldValue(Value(false));
  }
}

bool TOPCClientDevice::HasWriteBlocks() const {
  for (const auto& task : FWriteTasks)
    if (auto* opc = dynamic_cast<TOPCWriteTask*>(task.get()); opc && opc->TaskState() == otsInProcess) return true;
  return false;
}

TDeviceWriteTaskPtr TOPCClientDevice::CreateWriteTask() { return std::make_shared<TOPCWriteTask>(); }

std::unique_ptr<TGroup> TOPCClientDevice::CreateGroup(TGroup* AParent) {
  std::unique_ptr<TOPCClientGroup> group = CreateClientGroup(AParent);
  if (auto* parent = dynamic_cast<TOPCClientGroup*>(AParent))
    group->SetSettingsFromParent(*parent);
  else
    group->SetDefaultSettings(*this);
  return group;
}

void TOPCClientDevice::SaveSettings(INode& ANode) const {
  TImportCSVDevice::SaveSettings(ANode);
  // The server is stored by name; LoadSettings maps it back to an ID, and an unknown name leaves
  // FOPCServerID unchanged.
  if (TOPCServerClient* connection = FindConnection()) ANode.AppendString("opcname", connection->Name());
  ANode.AppendNumber("updaterate", Value(FDefUpdateRate));
  ANode.AppendNumber("deadband", Value(FDefDeadband));
  SaveTagsArray(ANode);
}

void TOPCClientDevice::LoadSettings(const pugi::xml_node& ANode) {
  TImportCSVDevice::LoadSettings(ANode);
  if (pugi::xml_attribute name = ANode.attribute("opcname")) {
    TOPCServersList* servers = CurrentOPCServers();
    if (TOPCServerClient* connection = servers ? servers->FindByName(name.as_string()) : nullptr)
      FOPCServerID = connection->GuidText();
  }
  FDefUpdateRate = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "updaterate", 0, 0, UINT32_MAX));
  FDefDeadband = GetXmlAttribute<double>(ANode, "deadband", 0.0);
  // The list's own group class (with rate and deadband), not the plain device group.
  FGroups->LoadSettings(ANode.child("groups"), false);
  LoadTagsIntoGroups(ANode.child("tags"));
}

void TOPCClientDevice::PublishTagUpdates() {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->UpdateOnChange();
}

bool TOPCClientDevice::IsPollEnabled() {
  PublishTagUpdates();
  // Always false, so no poll runs; the call only publishes pending tag changes.
  return false;
}

bool TOPCClientDevice::CheckConnection() {
  if (IsChannelOpen()) {
    FChannelWasConnected = true;
    return true;
  }
  TWriteLockGuard lock;
  // Loss handling runs once per lost connection; later failures only finish operations and cancel
  // tasks.
  if (FChannelWasConnected) {
    ConnectionLost();
    for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(QualityNotConnected);
    PublishTagUpdates();
    FChannelWasConnected = false;
  }
  // The connection's operations refer to the tasks: they are finished before the tasks
  // are released to their writers.
  if (TOPCServerClient* connection = FindConnection()) connection->FinishAllOperations(true);
  ResetConnection();
  return false;
}

void TOPCClientDevice::ProcessWriteTasks() {
  if (FWriteTags->IsEmpty()) return;
  TWriteLockGuard lock(true);
  // When the lock is not taken the tags stay queued for the next call.
  if (!lock.Owns()) return;
  TDeviceWriteTaskPtr task = CreateWriteTask();
  // Each tag's position becomes its entry index: three tags get entries 0, 1 and 2.
  for (int i = 0; i < FWriteTags->Count(); ++i) task->AddTag(FWriteTags->GetItem(i), static_cast<uint32_t>(i));
  FWriteTags->Clear();
  FWriteTasks.push_back(task);
  FManualTasks.push_back(std::move(task));
}

void TOPCClientDevice::DropTask(size_t AIndex) {
  TDeviceWriteTaskPtr task = FWriteTasks[AIndex];
  FWriteTasks.erase(FWriteTasks.begin() + static_cast<std::ptrdiff_t>(AIndex));
  // The task is marked ready after leaving both lists.
  task->SetReady(true);
  auto manual = std::find(FManualTasks.begin(), FManualTasks.end(), task);
  if (manual != FManualTasks.end()) FManualTasks.erase(manual);
}

void TOPCClientDevice::SendWriteBlock() {
  // The Connected tag is refreshed before the lock is taken.
  const bool open = IsChannelOpen();
  TWriteLockGuard lock(true);
  if (!lock.Owns()) return;
  TOPCServerClient* connection = FindConnection();
  if (!open || !connection) {
    if (connection) connection->FinishAllOperations(true);
    CancelWriteTasks();
    return;
  }
  // The index advances only when the task stays; DropTask erases at i, so the next task shifts
  // into place.
  for (size_t i = 0; i < FWriteTasks.size();) {
    auto task = std::dynamic_pointer_cast<TOPCWriteTask>(FWriteTasks[i]);
    if (!task) {
      // A task of another type cannot go to the connection, so every entry fails and the task is
      // dropped.
      FWriteTasks[i]->SetResultForAll(E_FAIL);
      DropTask(i);
      continue;
    }
    switch (task->TaskState()) {
      case otsFinished:
        // Finished tasks go back to the connection before being dropped.
        connection->FinishWriteTask(task.get(), false);
        DropTask(i);
        continue;
      case otsInProcess:
      case otsActive:
        ++i;
        continue;
      case otsNone:
        break;
    }
    TTagsList& tags = task->Tags();
    // Tags that may not be written leave the task with E_FAIL in their entries; the rest are still
    // written.
    for (int t = 0; t < tags.Count();) {
      TTag* tag = tags.GetItem(t);
      if (CanWriteTag(tag)) {
        ++t;
        continue;
      }
      const int entry = task->IndexOfTag(tag);
      if (entry >= 0) task->GetWriteTask(entry).Error = E_FAIL;
      tags.Delete(t);
    }
    // A task whose tags were all rejected is finished at once, without an operation.
    if (tags.IsEmpty()) {
      connection->FinishWriteTask(task.get(), false);
      DropTask(i);
      continue;
    }
    connection->AddWriteOperation(task);
    ++i;
  }
}

bool TOPCClientDevice::ProcessQueue() {
  // The base step's link messages: "no answer" when the server went, "link" when it came.
  UpdateLinkState();
  if (!CheckConnection()) return false;
  ProcessWriteTasks();
  SendWriteBlock();
  IsPollEnabled();
  return false;
}

}  // namespace zorvu
