// A broker's received messages: each becomes values of MQTT-device tags or write tasks
// of the devices whose tags subscribe its topic. Messages are taken on the broker's
// network thread as they arrive; the loop step retries the writes that had to wait.
#include <set>

#include <fmt/printf.h>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "model/DeviceChannel.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTBroker.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTMessages.h"
#include "servers/mqtt/MQTTPayload.h"

namespace zorvu {

namespace {

const char* const RefusedMessage = "Значение из топика \"%s\" не записано в тег %s: %s";
const char* const PendingFullMessage = "Сообщение из топика \"%s\" не принято: %d записей ожидают очереди";

bool SameValues(const Value& A, const Value& B) {
  try {
    return A == B;
  } catch (const std::exception&) {
    return false;
  }
}

// The value the message carries for the tag, as the tag takes it; a payload of the wrong
// length or a value the tag's type cannot hold raises EMQTTPayloadError.
Value CheckedValue(const TMQTTMessage& AMessage, const TTag& ATag) {
  return MQTTValueForTag(AMessage.GetValueFromMessage(ATag), ATag.OPCType());
}

}  // namespace

int TMQTTBroker::ReceivedCount() {
  auto guard = LockCritSection(FWriteSection);
  return static_cast<int>(FWriteList.size());
}

int TMQTTBroker::PendingCount() {
  std::lock_guard<std::mutex> lock(FProcessLock);
  return static_cast<int>(FPending.size());
}

int TMQTTBroker::TasksCount() {
  std::lock_guard<std::mutex> lock(FProcessLock);
  return static_cast<int>(FTasksList.size());
}

TMQTTBroker::TArmResult TMQTTBroker::ArmWrite(TPendingWrite& AItem, bool AOnDeviceThread, TWriteRequest& ARequest) {
  TTag& tag = *AItem.Tag;
  const TMQTTMessage& message = *AItem.Message;
  auto refuse = [&](const char* AWhy) {
    AddLog(fmt::sprintf(RefusedMessage, message.Topic(), tag.FullName(), AWhy));
    return TArmResult::Done;
  };
  // A tag of the MQTT device is a value, not a write: it is set on the device thread only.
  if (auto* deviceTag = dynamic_cast<TMQTTDeviceTag*>(&tag)) {
    if (!AOnDeviceThread) return TArmResult::Wait;
    try {
      deviceTag->OnSubscribeMessage(CheckedValue(message, tag));
    } catch (const EMQTTPayloadError& e) {
      return refuse(e.what());
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    return TArmResult::Done;
  }
  // The tag's previous write is not done: its write value must not be replaced yet.
  if (auto it = FTagTasks.find(&tag); it != FTagTasks.end() && !it->second->Ready()) return TArmResult::Wait;
  Value value;
  try {
    value = CheckedValue(message, tag);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  // A system tag's device applies the write value itself.
  if (dynamic_cast<TSystemTag*>(&tag)) {
    tag.SetWriteValue(value);
    return TArmResult::Done;
  }
  auto* device = dynamic_cast<TDevice*>(tag.Owner());
  IDeviceConfiguration* config = DeviceConfiguration();
  if (!device || !config || !config->Devices() || config->Devices()->IndexOf(device) < 0) return TArmResult::Done;
  // A device at its limit takes the write later; the limit is logged once per write.
  if (device->WriteTasksCount() >= MAX_DEVICE_WRITE_TASKS) {
    if (!AItem.LimitLogged) AddLog(fmt::sprintf(WRITE_LIMIT_MESSAGE, device->FullName()));
    AItem.LimitLogged = true;
    return TArmResult::Wait;
  }
  tag.SetWriteValue(value);
  const Value written = tag.GetWriteValue();
  // A scaled value whose raw count the tag's type cannot hold.
  if (tag.EnableScale() && !written.IsNull()) {
    try {
      (void)MQTTValueForTag(written, tag.GetvType());
    } catch (const std::exception& e) {
      tag.ClearWriteValue();
      return refuse(e.what());
    }
  }
  if (SameValues(written, tag.GetRawValue()) && SameValues(written, tag.GetMQTTValue())) return TArmResult::Done;
  // The coming change is not published back at once, unless it goes to this very topic.
  if (!(tag.MQTTPublish() && tag.MQTTPubTopic() == tag.MQTTSubTopic())) tag.SetMQTTValue(written);
  if (ARequest.AddItem(*device, &tag, AItem.Index) != S_OK) return TArmResult::Done;
  FTagTasks[&tag] = ARequest.Task(ARequest.TasksCount() - 1);
  if (!AppSettings().DisableWriteInfo.load())
    AddLog(fmt::sprintf("Запись значения %s в тег %s, источник MQTT",
                        tag.HoldsSecret() ? std::string(SECRET_VALUE_TEXT) : written.AsString(), tag.FullName()));
  return TArmResult::Done;
}

void TMQTTBroker::ProcessReceivedMessages(bool AOnDeviceThread) {
  std::lock_guard<std::mutex> processing(FProcessLock);
  std::vector<std::unique_ptr<TMQTTMessage>> messages;
  {
    auto guard = LockCritSection(FWriteSection);
    messages.swap(FWriteList);
  }
  if (messages.empty() && FPending.empty()) return;
  TWriteLockGuard writeLock;
  // Each message's share per subscribing tag, after the earlier waiting ones.
  for (auto& received : messages) {
    std::shared_ptr<const TMQTTMessage> message(std::move(received));
    if (!message->Valid()) continue;
    TMQTTTopic* topic = Topics().GetTopic(message->Topic());
    if (!topic) continue;
    const std::vector<TTag*>& tags = topic->SubscribeTags();
    for (size_t i = 0; i < tags.size(); ++i) {
      TTag& tag = *tags[i];
      // The echo of the tag's own publication is skipped, once per publication. It can only
      // come back when the tag publishes to the topic it subscribes to: on any other topic the
      // message is a client's write, which must not be lost because a publication just went out.
      const bool published = tag.TakeMQTTPublished();
      const bool echoTopic = tag.MQTTPublish() && tag.MQTTPubTopic() == tag.MQTTSubTopic();
      if (published && echoTopic && static_cast<int64_t>(GetTickCountMs()) - tag.MQTTLastPublishTime() < MQTT_ECHO_TIME)
        continue;
      const bool takes = dynamic_cast<TMQTTDeviceTag*>(&tag) ? !static_cast<TMQTTDeviceTag&>(tag).OnlyForWrite()
                                                               : !tag.GetOnlyForRead();
      if (!takes) continue;
      if (FPending.size() >= MQTT_MAX_PENDING_WRITES) {
        AddLog(fmt::sprintf(PendingFullMessage, message->Topic(), static_cast<int>(FPending.size())));
        break;
      }
      FPending.push_back(TPendingWrite{message, &tag, static_cast<uint32_t>(i), false});
    }
  }
  // Arm in arrival order; a tag that has a waiting write keeps its later ones behind it,
  // and takes one write per round (it holds one write value).
  TWriteRequest request;
  std::set<const TTag*> busy;
  std::deque<TPendingWrite> waiting;
  for (TPendingWrite& item : FPending) {
    if (busy.count(item.Tag) || ArmWrite(item, AOnDeviceThread, request) == TArmResult::Wait) {
      busy.insert(item.Tag);
      waiting.push_back(std::move(item));
    }
  }
  FPending.swap(waiting);
  for (int i = 0; i < request.TasksCount(); ++i) FTasksList.push_back(request.Task(i));
  FMessagesTaken.fetch_add(messages.size(), std::memory_order_acq_rel);
}

void TMQTTBroker::ForgetReadyTasks() {
  std::lock_guard<std::mutex> lock(FProcessLock);
  std::erase_if(FTasksList, [](const TDeviceWriteTaskPtr& ATask) { return ATask->Ready(); });
  std::erase_if(FTagTasks, [](const auto& AEntry) { return AEntry.second->Ready(); });
}

}  // namespace zorvu
