// A broker's received messages: each becomes values of MQTT-device tags or write tasks
// of the devices whose tags subscribe its topic.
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

namespace zorvu {

namespace {

bool SameValues(const Value& A, const Value& B) {
  try {
    return A == B;
  } catch (const std::exception&) {
    return false;
  }
}

// Ordinary tag: its write value, then a write task of its device. False when the tag takes
// no write from this message.
bool QueueTagWrite(TTag& ATag, const Value& AValue, uint32_t AIndex, TWriteRequest& ARequest) {
  ATag.SetWriteValue(AValue);
  // A system tag's device applies the write value itself.
  if (dynamic_cast<TSystemTag*>(&ATag)) return false;
  const Value written = ATag.GetWriteValue();
  if (SameValues(written, ATag.GetRawValue()) && SameValues(written, ATag.GetMQTTValue())) return false;
  // The coming change is not published back at once, unless it goes to this very topic.
  if (!(ATag.MQTTPublish() && ATag.MQTTPubTopic() == ATag.MQTTSubTopic())) ATag.SetMQTTValue(written);
  auto* device = dynamic_cast<TDevice*>(ATag.Owner());
  IDeviceConfiguration* config = DeviceConfiguration();
  if (!device || !config || !config->Devices() || config->Devices()->IndexOf(device) < 0) return false;
  if (ARequest.AddItem(*device, &ATag, AIndex) != S_OK) return false;
  if (!AppSettings().DisableWriteInfo.load())
    AddLog(fmt::sprintf("Запись значения %s в тег %s, источник MQTT", written.AsString(), ATag.FullName()));
  return true;
}

}  // namespace

void TMQTTBroker::ProcessReceivedMessages() {
  TWriteLockGuard writeLock;
  std::vector<std::unique_ptr<TMQTTMessage>> messages;
  {
    auto guard = LockCritSection(FWriteSection);
    messages.swap(FWriteList);
  }
  TWriteRequest request;
  for (const auto& message : messages) {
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
      try {
        if (auto* deviceTag = dynamic_cast<TMQTTDeviceTag*>(&tag)) {
          if (!deviceTag->OnlyForWrite()) deviceTag->OnSubscribeMessage(message->GetValueFromMessage(tag));
        } else if (!tag.GetOnlyForRead()) {
          QueueTagWrite(tag, message->GetValueFromMessage(tag), static_cast<uint32_t>(i), request);
        }
      } catch (const std::exception&) {
        // A payload this tag cannot take skips this tag only.
      }
    }
  }
  for (int i = 0; i < request.TasksCount(); ++i) FTasksList.push_back(request.Task(i));
}

}  // namespace zorvu
