// libFuzzer target: random SuperFlo-21B answers through the answer check of every command,
// the record decoding and the archive answers, as the device's blocks read them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/flow/superflo/SuperFloCodec.h"

using namespace zorvu::superflo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds are answers of the device with address 1.
  constexpr uint8_t id = 1;
  for (uint8_t cmd : {uint8_t{cmdRunProps}, uint8_t{cmdOrifice}, uint8_t{cmdGasRead}, uint8_t{cmdGasWrite},
                      uint8_t{cmdFlow}, uint8_t{cmdSystemTime}, uint8_t{cmdCorrectTime}, uint8_t{cmdArchive}}) {
    const TResponse response = CheckSuperFloAnswer(data, size, id, cmd);
    if (response.Failed) continue;
    const TBytes& payload = response.Payload;
    (void)response.Len();
    for (size_t at = 0; at < payload.size() + 8; at += 4) {
      (void)F64At(payload, at);
      (void)F32At(payload, at);
      (void)U32At(payload, at);
      (void)U16At(payload, at);
    }
    (void)RunNameOf(payload);
    if (const auto time = TSuperFlo21BSystemTime::ReadAt<TSuperFlo21BSystemTime>(payload, 0)) {
      (void)time->UniversalTime();
      (void)time->CurrRTCError();
    }
    for (const TFlowArchiveRow& row : RecordsOf<TFlowArchiveRow>(payload)) (void)(row.Volume() + row.Temp() + row.RecTime());
    for (const TGasArchiveRow& row : RecordsOf<TGasArchiveRow>(payload)) (void)(row.Density() + row.CO2());
    for (const TEventsArchiveRow& row : RecordsOf<TEventsArchiveRow>(payload)) (void)row.Events().size();
  }
  (void)SuperFloCheckCRC(data, size);
  return 0;
}
