#pragma once
// TMQTTDevice: a device without a channel whose tags are topics of one MQTT broker. Values
// published by others on a tag's subscribe topic become the tag's value; values written by
// clients are taken at once and go to the broker through the tag's publication.
#include <memory>
#include <string>

#include "model/ImportCSVDevice.h"

namespace zorvu {

class TMQTTDeviceTag : public TDefaultValueTag {
 public:
  // A text tag that publishes and subscribes, UTF-8 text payloads.
  TMQTTDeviceTag();

  void SetValue(const Value& AValue) override;
  bool GetMQTTEnableSubscribe() const override { return AccessType() == atFull || AccessType() == atRead; }
  bool GetMQTTEnablePublish() const override { return AccessType() == atFull || AccessType() == atWrite; }
  bool GetMQQTOnlyDevice() const override { return true; }
  void SetInitialValue() override;
  // Besides the base rule: a write-only tag, or one whose default is no longer held back.
  bool IsMQTTPublishActive() const override;
  std::string MakeCSVTagFields() const override;
  std::string MakeCSVScaleFields() const override { return std::string(); }
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  void LoadSettings(const pugi::xml_node& ANode) override;

  // A value received from the broker (the broker calls it for tags that are not write-only).
  void OnSubscribeMessage(const Value& AValue);
  Value DefValueOnStart() const;
  // The tag got a value of its own (received or written): its default no longer holds back publishing.
  void ClearDefValueOnStart();

 private:
  Value FDefValueOnStart;  // under the field lock
};

class TMQTTDevice : public TImportCSVDevice {
 public:
  void Assign(const TDevice& ASource) override;
  void SetChannelConnected(int, bool) override {}
  std::string GetDeviceTypeString() const override { return "MQTT"; }
  bool IsChannelOpen() override;
  bool CheckConnection() override;
  bool CheckTestAnswer(int) override { return false; }
  TBlock* GetTestBlock() override { return nullptr; }
  void ProcessAnswer() override {}
  void SendWriteBlock() override;
  bool IsPollEnabled() override { return false; }
  void SendBlock(TChannelTask*, TBlock*, int, bool) override {}
  void InitPollState() override;
  void CreateSystemTags() override;
  void SetMQTTBrokerGuid(const TGUID& AGuid) override;
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TMQTTDeviceTag>(); }
  void AddTag(std::unique_ptr<TTag> ATag) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  void UpdateGlobalTagsList() override;
  void ExportBlocks(std::string&) override {}
  std::string GetTagsCSVHeader() const override { return TImportCSVDevice::GetTagsCSVHeader().append(";endef;defval"); }
  std::string GetScaleCSVHeader() const override { return std::string(); }
  // No channel: the step is the connection check, the write hand-over and the write step.
  bool ProcessQueue() override;

  int MQTTBrokerIndex() const { return FMQTTBrokerIndex; }
  bool FirstConnection() const { return FFirstConnection; }

 private:
  // Quality of every tag, except the default-enabled ones during the first connection.
  void SetTagsQuality(uint16_t AQuality);
  void UpdateAllTags();

  bool FFirstConnection = true;
  int FMQTTBrokerIndex = -1;
};

// Registers the MQTT device kind with the device factory.
void RegisterMQTTDeviceKind();

}  // namespace zorvu
