// libFuzzer target: random replies through the Pulsar answer checks and the data readers, as
// the device's answer step runs them, against requests of each read function.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/flow/pulsar/PulsarCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace pulsar = zorvu::pulsar;
  const std::span<const uint8_t> reply(data, size);
  // The request as the reply's own address and packet would make it, so the later checks run.
  const uint16_t packet = pulsar::PacketId(reply);
  pulsar::TAddress address{};
  for (size_t i = 0; i < 4 && i < size; ++i) address[i] = data[i];
  const uint8_t mask[] = {0x05, 0x00, 0x00, 0x80};
  const uint8_t param[] = {16, 0};
  for (const std::vector<uint8_t>& request :
       {pulsar::BuildFrame(address, pulsar::fnValues, mask, packet), pulsar::BuildFrame(address, pulsar::fnReadClock, {}, packet),
        pulsar::BuildFrame(address, pulsar::fnReadParam, param, packet)}) {
    const pulsar::TChecked checked = pulsar::CheckAnswer(reply, request);
    if (!checked.Ok) continue;
    if (reply[4] == pulsar::fnError) (void)pulsar::ErrorText(reply[pulsar::kDataOffset]);
    const std::span<const uint8_t> body = pulsar::AnswerData(reply);
    for (size_t offset = 0; offset <= body.size() + 8; offset += 4) {
      (void)pulsar::ReadU16(body, offset);
      (void)pulsar::ReadU32(body, offset);
      (void)pulsar::ReadFloat(body, offset);
      (void)pulsar::ReadDouble(body, offset);
    }
  }
  (void)pulsar::AnswerData(reply);
  return 0;
}
