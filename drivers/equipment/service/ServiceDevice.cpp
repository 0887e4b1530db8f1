// TServiceDevice: the service tags, the state query and the hand-over of commands.
#include "drivers/equipment/service/ServiceDevice.h"

#include <fmt/format.h>

#include <algorithm>

#include "drivers/FixedTagsDevice.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ClientWait.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/ProgressUnit.h"
#include "model/Quality.h"

namespace zorvu {

namespace {


// A write value that cannot be read as a boolean counts as false, so it is never taken as a
// command.
bool WrittenTrue(const TTag* ATag) {
  try {
    return ATag->GetWriteValue().AsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The worker is given *FManager and FCriticalSection when it starts. It is ended here first, while
// both are still there.
TServiceDevice::~TServiceDevice() { FWorker.reset(); }

// ---------------------------------------------------------------- tags and settings

void TServiceDevice::InitDefaults() {
  FDeviceType = dtService;
  FPeriod = SERVICE_DEFAULT_PERIOD_MS;
  // A single group, "Service", which CreateServiceTags puts every service tag into.
  auto group = CreateGroup(nullptr);
  group->SetName("Service");
  FGroups->Add(std::move(group));
  CreateServiceTags();
}

void TServiceDevice::CreateServiceTags() {
  // With no group the tags are made without one.
  TGroup* group = FGroups->Count() ? FGroups->GetItem(0) : nullptr;
  // InsertTag takes ownership; the returned raw pointer stays valid while FTags holds the tag.
  auto make = [&](const char* AName, uint16_t AType, TTagAccessType AAccess, const Value& AValue, uint16_t AQuality,
                  const char* ADescription) {
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetName(AName);
    tag->SetvType(AType);
    tag->SetAccessType(AAccess);
    tag->SetDescription(ADescription);
    tag->SetGroup(group);
    tag->InitValues(AValue);
    tag->SetQuality(AQuality);
    auto* raw = tag.get();
    InsertTag(std::move(tag));
    return raw;
  };
  // The seven tags are made in a fixed order. LoadSettings and AssignTagsByPosition match tags by
  // position, so this order is what saved settings rely on. Only Run, Stop and Restart are
  // writable, and State stays uncertain until the first query.
  FServiceNameTag = make("Name", varOleStr, atRead, Value(std::string()), QualityGood, "Тег с именем службы");
  FServiceStateTag = make("State", varBoolean, atRead, Value(false), QualityUncertain,
                          "Тег показывающий состояние службы: запущена или остановлена");
  FServiceRunTag = make("Run", varBoolean, atFull, Value(false), QualityGood, "Тег управления службой: запуск");
  FServiceStopTag = make("Stop", varBoolean, atFull, Value(false), QualityGood, "Тег управления службой: останов");
  FServiceRestartTag =
      make("Restart", varBoolean, atFull, Value(false), QualityGood, "Тег управления службой: перезапуск");
  FErrorTag = make("Error", varOleStr, atRead, Value(std::string()), QualityGood,
                   "Тег с сообщенией об ошибке, возникшей при работе со службой");
  FCmdErrorTag = make("CmdError", varOleStr, atRead, Value(std::string()), QualityGood,
                      "Тег показывающий ошибку, возникшую при выполнении команды");
  UpdateTagsNames();
}

void TServiceDevice::CreateSystemTags() {
  TDevice::CreateSystemTags();
  FConnectedTag = CreateSystemTag("Connected", "Наличие связи с устройством", varBoolean, Value(false), atRead);
}

void TServiceDevice::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TServiceDevice*>(&ASource);
  if (!source) return;
  FServiceName = source->FServiceName;
  FPeriod = source->FPeriod;
  // The groups were replaced, and the service tags with them: made again in the first group.
  FTags->Clear();
  CreateServiceTags();
  // The source's tag settings are copied onto the fresh tags position by position.
  AssignTagsByPosition(*this, *source);
  UpdateTagsNames();
}

std::unique_ptr<TDevice> TServiceDevice::CloneSelf() const {
  auto device = MakeDevice<TServiceDevice>();
  device->Assign(*this);
  return device;
}

void TServiceDevice::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  ANode.AppendString("servicename", FServiceName);
  ANode.AppendNumber("period", Value(FPeriod));
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  // One "tag" element per tag in FTags order; the progress step is taken even when no node could
  // be added.
  for (int i = 0; i < FTags->Count(); ++i) {
    if (INodePtr node = array->AppendNode("tag")) FTags->GetItem(i)->SaveSettings(*node);
    StepProgress();
  }
}

void TServiceDevice::LoadSettings(const pugi::xml_node& ANode) {
  TDevice::LoadSettings(ANode);
  FServiceName = GetXmlAttribute(ANode, "servicename", "");
  FPeriod = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "period", SERVICE_DEFAULT_PERIOD_MS, 0, UINT32_MAX));
  // The service tags take the settings of the first "tag" elements, by position.
  int index = 0;
  for (pugi::xml_node node : ANode.child("tags").children("tag")) {
    // Extra elements are ignored, and with fewer, the remaining tags keep their settings.
    if (index >= FTags->Count()) break;
    TTag* tag = FTags->GetItem(index++);
    TGroup* group = tag->Group();
    tag->LoadSettings(node);
    // The tag's group is put back after loading, so the settings cannot move it out of the
    // device's group.
    tag->SetGroup(group);
    StepProgress();
  }
  // A type changed by the file is logged and reset before the device uses the tags.
  KeepServiceTagTypes();
  UpdateTagsNames();
}

void TServiceDevice::KeepServiceTagTypes() {
  // The device writes texts and flags into its tags: another type (a hand edit) could not
  // take them.
  const std::pair<TSimpleTag*, uint16_t> expected[] = {
      {FServiceNameTag, varOleStr},    {FServiceStateTag, varBoolean}, {FServiceRunTag, varBoolean},
      {FServiceStopTag, varBoolean},   {FServiceRestartTag, varBoolean}, {FErrorTag, varOleStr},
      {FCmdErrorTag, varOleStr}};
  for (const auto& [tag, type] : expected) {
    // Tags not yet made are skipped.
    if (!tag || tag->GetvType() == type) continue;
    MessageString(fmt::format("Тег \"{}\": тип {} не подходит тегу службы, оставлен тип {}", tag->Name(),
                              VarTypeAsText(tag->GetvType()), VarTypeAsText(type)));
    tag->SetvType(type);
  }
}

uint32_t TServiceDevice::TimeoutMs() const {
  return static_cast<uint32_t>(SERVICE_PENDING_LIMIT_MS / CLIENT_WAIT_TIMEOUT_FACTOR) + 1000;
}

// ---------------------------------------------------------------- start and stop

void TServiceDevice::StartTags(bool AManual) {
  TDevice::StartTags(AManual);
  // Value, old value and write value are all false, so a start shows no command and no pending
  // write.
  for (TSimpleTag* tag : {FServiceRunTag, FServiceStopTag, FServiceRestartTag}) {
    tag->SetValue(Value(false));
    tag->SetOldValue(Value(false));
    tag->SetWriteValue(Value(false));
  }
}

void TServiceDevice::Start(bool AManual) {
  // FLastPollTime 0 makes the first ProcessQueue query the state at once.
  KeepServiceTagTypes();
  FLastPollTime = 0;
  TDevice::Start(AManual);
  FServiceNameTag->SetValue(Value(FServiceName));
  for (TSimpleTag* tag : {FServiceRunTag, FServiceStopTag, FServiceRestartTag}) tag->SetValue(Value(false));
  FErrorTag->SetValue(Value(std::string()));
  FCmdErrorTag->SetValue(Value(std::string()));
  for (TSimpleTag* tag : {FServiceNameTag, FServiceRunTag, FServiceStopTag, FServiceRestartTag, FErrorTag, FCmdErrorTag})
    tag->SetQuality(QualityGood);
  FConnected = false;
  FPosted.clear();
  FUnit = ServiceUnitName(FServiceName);
  // With an invalid name no worker starts. QueryState then reports a device failure every period,
  // and HandOverCommands fails every command.
  if (!FUnit) {
    MessageString(fmt::format("недопустимое имя службы \"{}\": команды не выполняются", FServiceName));
    return;
  }
  // The manager is made once and kept across restarts.
  if (!FManager) FManager = MakeSystemServiceManager();
  FWorker = std::make_unique<TServiceThread>(*FManager, FCriticalSection, *FUnit);
}

void TServiceDevice::Stop() {
  // The worker is stopped and joined: a command under way ends at its next wait.
  FWorker.reset();
  // Results of commands posted before the stop will not come, so their records are dropped.
  FPosted.clear();
  TDevice::Stop();
}

// ---------------------------------------------------------------- the step

bool TServiceDevice::ProcessQueue() {
  // Finished commands are taken first. One that changed the service clears FLastPollTime, so the
  // state is queried in this same step.
  ProcessWriteTasks();
  TakeResults();
  if (FLastPollTime == 0 || TickNow() - FLastPollTime >= static_cast<int64_t>(FPeriod)) {
    // While the worker holds the section, this step skips the query. FLastPollTime is unchanged,
    // so the next step tries again.
    std::unique_lock lock(FCriticalSection, std::try_to_lock);
    if (lock.owns_lock()) QueryState();
  }
  HandOverCommands();
  return false;
}

void TServiceDevice::ProcessPollTag() {
  TDevice::ProcessPollTag();
  // Setting the poll tag forces a query on the next step.
  if (TagBool(FPollTag)) FLastPollTime = 0;
}

void TServiceDevice::SetWriteResult(TTag* ATag, HRESULT AError) {
  if (ATag) {
    // The command tag reads false again and leaves FWriteTags, so HandOverCommands will not see it
    // a second time.
    ATag->SetWriteValue(Value(false));
    FWriteTags->Remove(ATag);
  }
  TDevice::SetWriteResult(ATag, AError);
}

void TServiceDevice::QueryState() {
  uint16_t quality = QualityGood;
  bool connected = false;
  std::string error;
  if (!FUnit) {
    quality = QualityDeviceFailure;
    error = fmt::format("недопустимое имя службы \"{}\"", FServiceName);
  } else {
    const TUnitState state = FManager->QueryUnit(*FUnit);
    error = state.Error;
    // Manager failure: not connected. Unit failure: device failure. Status failure: connected, but
    // sensor failure. Only Ok sets State's value; in the other cases the last value stays, with
    // the failing quality. FConnected then decides whether commands are handed over.
    switch (state.Stage) {
      case TUnitQueryStage::Manager: quality = QualityNotConnected; break;
      case TUnitQueryStage::Unit: quality = QualityDeviceFailure; break;
      case TUnitQueryStage::Status:
        quality = QualitySensorFailure;
        connected = true;
        break;
      case TUnitQueryStage::Ok:
        connected = true;
        error.clear();
        FServiceStateTag->SetValue(Value(state.Running()));
        break;
    }
  }
  FLastPollTime = TickNow();
  FConnected = connected;
  FConnectedTag->SetValue(Value(connected));
  FServiceStateTag->SetQuality(quality);
  FErrorTag->SetValue(Value(error));
  if (!error.empty()) MessageString(error);
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

void TServiceDevice::TakeResults() {
  if (!FWorker) return;
  for (TServiceResult& result : FWorker->TakeResults()) {
    const TServiceCommand& command = result.Command;
    // The command is no longer outstanding for this tag and task.
    std::erase(FPosted, std::make_pair(static_cast<const TTag*>(command.Tag), command.Task));
    FCmdErrorTag->SetValue(Value(result.Error));
    FCmdErrorTag->SetQuality(QualityGood);
    FCmdErrorTag->SetFailValue();
    FCmdErrorTag->UpdateOnChange();
    // A write task given up by its client has left the queue: nobody waits for this one.
    if (!FWriteTasks.empty() && FWriteTasks.front().get() == command.Task && FWriteTags->IndexOf(command.Tag) >= 0)
      SetWriteResult(command.Tag, result.Success ? S_OK : E_FAIL);
  }
  if (FWorker->TakeStateDirty()) FLastPollTime = 0;
}

bool TServiceDevice::Posted(const TTag* ATag, const void* ATask) const {
  return std::find(FPosted.begin(), FPosted.end(), std::make_pair(ATag, ATask)) != FPosted.end();
}

// Only the first write task is served; its tags are either posted once or failed at once.
void TServiceDevice::HandOverCommands() {
  if (FWriteTags->IsEmpty() || FWriteTasks.empty()) return;
  const void* task = FWriteTasks.front().get();
  std::vector<TTag*> tags;
  for (int i = 0; i < FWriteTags->Count(); ++i) tags.push_back(FWriteTags->GetItem(i));
  // Commands of one write run in the order Run, Stop, Restart, whatever order the client gave.
  const auto rank = [this](const TTag* ATag) {
    return ATag == FServiceRunTag ? 0 : ATag == FServiceStopTag ? 1 : ATag == FServiceRestartTag ? 2 : 3;
  };
  // The sort is stable, so other tags keep their order after the three command tags. For example,
  // Restart and Run written together run as Run, then Restart.
  std::stable_sort(tags.begin(), tags.end(), [&](const TTag* A, const TTag* B) { return rank(A) < rank(B); });
  for (TTag* tag : tags) {
    // A command handed over in an earlier step waits for its result instead of being posted again.
    if (Posted(tag, task)) continue;
    uint8_t cmd = 0;
    if (tag == FServiceRunTag) cmd = scStart;
    if (tag == FServiceStopTag) cmd = scStop;
    // Restart is both bits: stop and start.
    if (tag == FServiceRestartTag) cmd = scStart | scStop;
    // Only a true written to a command tag is a command; a command needs the manager.
    if (cmd == 0 || !WrittenTrue(tag) || !FConnected || !FWorker) {
      SetWriteResult(tag, E_FAIL);
      continue;
    }
    // The pair is recorded before posting; TakeResults removes it when the result arrives.
    FPosted.emplace_back(tag, task);
    FWorker->Post({cmd, tag, task});
  }
}

}  // namespace zorvu
