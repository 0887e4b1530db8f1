// The four Pulsar models.
#include "drivers/flow/pulsar/PulsarModels.h"

#include <fmt/format.h>

#include "drivers/flow/pulsar/PulsarCatalogue.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"

namespace zorvu {

// ---------------------------------------------------------------- pulse counter

void TPulsarPulseCounter::InitDefaults() {
  // FChannels and FRows are set before TPulsarDevice::InitDefaults runs, so ModelRows already
  // returns the default channel rows during it.
  FDeviceType = dtPulsarPulseCounter;
  FChannels = pulsar::kDefaultChannels;
  FRows = pulsar::PulseCounterRows(FChannels);
  TPulsarDevice::InitDefaults();
}

void TPulsarPulseCounter::SetChannelCount(int ACount) {
  // E.g. 40 is cut to kMaxChannels with a log line; 0 or a negative count becomes 1 without one.
  if (ACount > pulsar::kMaxChannels) {
    MessageString(fmt::format("Количество каналов {} больше допустимого, используется {}", ACount,
                              pulsar::kMaxChannels));
    ACount = pulsar::kMaxChannels;
  }
  if (ACount < 1) ACount = 1;
  FChannels = ACount;
  FRows = pulsar::PulseCounterRows(FChannels);
  // Only rows and catalogue are rebuilt here; tags are rebound by the callers (Assign,
  // LoadSettings) through RebindTags.
  BuildCatalogue();
}

void TPulsarPulseCounter::RebindTags() {
  // Unbound tags are collected and removed after the loop, so removal does not disturb the index
  // walk.
  std::vector<TTag*> gone;
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TPulsarTag*>(FTags->GetItem(i));
    if (!tag) continue;
    if (TParam* param = FindParam(tag->InternalName())) {
      tag->BindParam(*param, false);
    } else {
      // A tag whose parameter is gone is removed, not just unbound.
      tag->SetInternalName({});
      gone.push_back(tag);
    }
  }
  for (TTag* tag : gone) RemoveTag(tag);
}

void TPulsarPulseCounter::Assign(const TDevice& ASource) {
  TPulsarDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TPulsarPulseCounter*>(&ASource);
  if (!source) return;
  // The channel count comes from the source, then the tags are matched to the rows it produces.
  SetChannelCount(source->FChannels);
  RebindTags();
  UpdateTagsNames();
}

void TPulsarPulseCounter::SaveSettings(INode& ANode) const {
  TPulsarDevice::SaveSettings(ANode);
  // Saved as a byte; on load it is read within 1..255 and then clamped by SetChannelCount.
  ANode.AppendNumber("ctype", Value(static_cast<uint8_t>(FChannels)));
}

void TPulsarPulseCounter::LoadSettings(const pugi::xml_node& ANode) {
  TPulsarDevice::LoadSettings(ANode);
  SetChannelCount(static_cast<int>(GetXmlIntAttribute(ANode, "ctype", pulsar::kDefaultChannels, 1, 255)));
  RebindTags();
}

std::unique_ptr<TDevice> TPulsarPulseCounter::CloneSelf() const {
  auto device = MakeDevice<TPulsarPulseCounter>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- V4, SANEXT

void TPulsarV4::InitDefaults() {
  FDeviceType = dtPulsarV4;
  TPulsarDevice::InitDefaults();
}

std::span<const TPulsarRow> TPulsarV4::ModelRows() const { return pulsar::V4Rows(); }

std::unique_ptr<TDevice> TPulsarV4::CloneSelf() const {
  auto device = MakeDevice<TPulsarV4>();
  device->Assign(*this);
  return device;
}

void TSanextMonoRM::InitDefaults() {
  FDeviceType = dtSANEXT;
  TPulsarDevice::InitDefaults();
}

std::span<const TPulsarRow> TSanextMonoRM::ModelRows() const { return pulsar::SanextRows(); }

std::unique_ptr<TDevice> TSanextMonoRM::CloneSelf() const {
  auto device = MakeDevice<TSanextMonoRM>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- water counter

void TPulsarWaterCounter::InitDefaults() {
  FDeviceType = dtPulsarWC;
  TPulsarDevice::InitDefaults();
}

std::span<const TPulsarRow> TPulsarWaterCounter::ModelRows() const { return pulsar::WaterCounterRows(); }

std::unique_ptr<TDevice> TPulsarWaterCounter::CloneSelf() const {
  auto device = MakeDevice<TPulsarWaterCounter>();
  device->Assign(*this);
  return device;
}

uint16_t TPulsarWaterCounter::DecodeParamAnswer(TPulsarBlock* ABlock, std::span<const uint8_t> AAnswer) {
  const uint8_t sub = ABlock->SubCmd();
  const bool known = sub == 0 || sub == 1 || sub == 2 || sub == 3 || sub == 16;
  // For the five known subcommands, an answer shorter than kMinFrame or with byte 5 other than 18
  // is a device failure; other subcommands pass, set no tag and return good.
  if (known && (AAnswer.size() < pulsar::kMinFrame || AAnswer[5] != 18)) return QualityDeviceFailure;
  const std::span<const uint8_t> data = pulsar::AnswerData(AAnswer);
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    auto* bound = dynamic_cast<TParamTag*>(tag);
    // -1 when the tag has no parameter, which matches no case below.
    const int32_t index = bound && bound->Param() ? bound->Param()->Index() : -1;
    switch (sub) {
      case 0: tag->SetValue(Value(*pulsar::ReadU16(data, 0))); break;
      case 1: tag->SetValue(Value(static_cast<int32_t>(*pulsar::ReadU32(data, 0)))); break;
      case 2:
        // Subcommand 2 packs 16-bit words at data offsets 0, 2 and 4 and single bytes at 6 and 7;
        // the parameter's Index is the offset.
        if (index == 0 || index == 2 || index == 4) tag->SetValue(Value(*pulsar::ReadU16(data, static_cast<size_t>(index))));
        else if (index == 6 || index == 7) tag->SetValue(Value(data[static_cast<size_t>(index)]));
        break;
      case 3: tag->SetValue(Value(data[0])); break;
      case 16:
        // The parameter's Index picks one bit of the first word, e.g. index 5 with word 0x0020
        // gives true.
        if (index >= 0 && index < 16) tag->SetValue(Value((*pulsar::ReadU16(data, 0) >> index & 1) != 0));
        break;
      default: break;
    }
  }
  return QualityGood;
}

}  // namespace zorvu
