/*
 * Implements the IVTM-7M device on the one-answer device base, with the four read-only value tags
 * of IvtmTags. SendBlock sends the register-read text for the current address. DecodeAnswer checks
 * the checksum, then the leading "!", then stores each value the reply holds in the tag of the
 * same position. CheckTestAnswer only needs a checksummed reply, and RegisterIvtmDeviceKind lets
 * the factory create the kind.
 */
#include "drivers/ivtm/IVTM7Device.h"

#include <algorithm>

#include "drivers/ivtm/IvtmFrame.h"
#include "drivers/FixedTagsDevice.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {

constexpr TFixedTagRow IvtmTags[] = {
    {"Temperature", "Температура, °C", varSingle},
    {"Humidity", "Влажность, %", varSingle},
    {"Voltage", "Напряжение, В", varSingle},
    {"Pressure", "Давление, мм.рт.ст.", varSingle},
};

}  // namespace

// ---------------------------------------------------------------- creation

// The answer may lack a value: the decoding sets each tag's quality.
TIVTM7Device::TIVTM7Device() : TOneAnswerDevice(IvtmTags, false) {}

// The device has a single read block of the IVTM block type, so each poll sends one request and
// handles one answer.
void TIVTM7Device::InitDefaults() { InitOneAnswerDefaults(dtIVTM7M, std::make_unique<TIVTM7Block>()); }

std::unique_ptr<TDevice> TIVTM7Device::CloneSelf() const {
  auto device = MakeDevice<TIVTM7Device>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- exchange

void TIVTM7Device::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  if (!ATask || !ABlock) return;
  const std::string frame = MakeIvtmRequest(Address());
  ArmTask(ATask, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), ABlock, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

TAnswerResult TIVTM7Device::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  const std::string reply(AAnswer.begin(), AAnswer.end());
  // The checksum is tested first, so a garbled frame counts as a communication failure. A reply
  // whose checksum is good but which does not begin with "!" counts as a device failure.
  if (!CheckIvtmReply(reply)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  if (!IsIvtmGoodAnswer(reply)) {
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  }
  const TIvtmValues values = DecodeIvtmReply(reply);
  // The loop stops at whichever is shorter, the four decoded values or the device's tag list, so a
  // device with fewer tags simply ignores the remaining values.
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < FTags->Count(); ++i) {
    // A value missing from the reply leaves that tag's value and quality as they were, and the
    // answer as a whole still counts as good.
    if (!values[i]) continue;
    TTag* tag = FTags->GetItem(static_cast<int>(i));
    tag->SetValue(Value(*values[i]));
    tag->SetQuality(QualityGood);
  }
  return TAnswerResult::Good();
}

// The reserve-channel test passes on the checksum alone, so a reply without the leading "!" still
// counts as an answer.
bool TIVTM7Device::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  return CheckIvtmReply(std::string(bytes.begin(), bytes.end()));
}

void RegisterIvtmDeviceKind() {
  RegisterDeviceKind(dtIVTM7M, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TIVTM7Device>(); });
}

}  // namespace zorvu
