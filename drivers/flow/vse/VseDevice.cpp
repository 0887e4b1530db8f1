/*
 * Polls the VSE flow meter through the one-answer base: each poll sends the fixed request carrying
 * the device address. DecodeAnswer tests the byte sum over the whole answer first and the size
 * second, and only then writes the decoded values into the tags by position. Either failure logs a
 * message, counts a bad answer and fails the exchange with the communication-failure quality. The
 * test exchange passes on the same size and sum checks without decoding or touching any tag.
 */
#include "drivers/flow/vse/VseDevice.h"

#include <algorithm>

#include "drivers/FixedTagsDevice.h"
#include "drivers/flow/vse/VseCodec.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/ProgressUnit.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// By position: the answer fills them in this order.
constexpr TFixedTagRow VseTags[] = {
    {"Expense", "Расход", varSingle},
    {"Volume", "Объем", varLongWord},
    {"Running", "Наработка", varSingle},
};
// Positions in VseTags used with FTags->GetItem; they must follow the table's order.
enum : int { kExpense = 0, kVolume = 1, kRunning = 2 };

}  // namespace

// ---------------------------------------------------------------- creation

// A good answer carries every value the meter has, so it makes every tag good.
TVSEDevice::TVSEDevice() : TOneAnswerDevice(VseTags, true) {}

// Sets the device type and hands the base its single read block.
void TVSEDevice::InitDefaults() { InitOneAnswerDefaults(dtVSE, std::make_unique<TVSEBlock>()); }

// A new device made through the factory takes this one's settings by Assign.
std::unique_ptr<TDevice> TVSEDevice::CloneSelf() const {
  auto device = MakeDevice<TVSEDevice>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- exchange

void TVSEDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  // Nothing is queued without both a task and a block.
  if (!ATask || !ABlock) return;
  // Only the address varies between requests; the rest of the frame is fixed.
  const auto frame = vse::MakeRequest(Address());
  ArmTask(ATask, frame.data(), frame.size(), ABlock, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

TAnswerResult TVSEDevice::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  // The sum covers the whole answer, including its last byte, and is tested before the size, so a
  // short answer with a bad sum is reported as a sum mismatch.
  if (!vse::CheckVSESum(AAnswer)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  // An answer that passes the sum but is shorter than 14 bytes yields no values.
  const std::optional<vse::TValues> values = vse::DecodeAnswer(AAnswer);
  if (!values) {
    MessageString("Размер пакета недостаточен для разбора!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
  }
  FTags->GetItem(kExpense)->SetValue(Value(values->Expense));
  FTags->GetItem(kVolume)->SetValue(Value(values->Volume));
  // In an answer shorter than 18 bytes the running-time tag is left untouched, while the exchange
  // still returns good.
  if (values->Running) FTags->GetItem(kRunning)->SetValue(Value(*values->Running));
  return TAnswerResult::Good();
}

bool TVSEDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  // The raw received bytes must pass both the 14-byte minimum and the sum; the values are not
  // decoded.
  return bytes.size() >= vse::kMinAnswerSize && vse::CheckVSESum(bytes);
}

}  // namespace zorvu
