// libFuzzer target: random replies through the Betar answer checks and decoders, as the
// meter's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/flow/betar/BetarCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace betar = zorvu::betar;
  const std::span<const uint8_t> reply(data, size);
  // Each reply is checked against four expected sizes: the answer size, zero, one and the input's
  // own length. This lets CheckAnswer meet both matching and mismatching lengths for the same
  // bytes.
  for (size_t expected : {betar::kAnswerSize, size_t{0}, size_t{1}, size}) {
    const betar::TChecked checked = betar::CheckAnswer(reply, expected);
    // A negative Offset means the check refused the reply for that size. Only accepted replies are
    // cut and decoded.
    if (checked.Offset < 0) continue;
    // The decoders get the reply from the Offset CheckAnswer returned, as the meter's answer step
    // hands them on.
    const std::span<const uint8_t> answer = reply.subspan(static_cast<size_t>(checked.Offset));
    (void)betar::AnswerNumber(answer);
    (void)betar::DecodeCounter(answer, betar::kForwardOffset);
    (void)betar::DecodeCounter(answer, betar::kReverseOffset);
    (void)betar::DecodeMagnetSeconds(answer);
  }
  (void)betar::DecodeCounter(reply, betar::kForwardOffset);
  (void)betar::DecodeMagnetSeconds(reply);
  (void)betar::CalcBetarChecksum(reply);
  return 0;
}
