#pragma once
// What a protocol's decoder says of one answer; the poll engine (TDevice, PollEngine.cpp)
// turns it into retries, failure qualities and channel switching.
#include <cstdint>

#include "model/Quality.h"

namespace zorvu {

enum class TAnswerKind : uint8_t {
  Good,
  Timeout,         // nothing came
  BadCheck,        // checksum, frame or length
  ForeignAddress,  // another device's answer, or another transaction's
  Exception,       // the device refused the request; ExceptionCode says why
  WrongReply,      // a whole answer, but not to this request
};

struct TAnswerResult {
  TAnswerKind Kind = TAnswerKind::Good;
  uint16_t Quality = QualityGood;
  uint8_t ExceptionCode = 0;

  bool Ok() const { return Kind == TAnswerKind::Good; }
  static TAnswerResult Good() { return {}; }
  static TAnswerResult Failed(TAnswerKind AKind, uint16_t AQuality, uint8_t ACode = 0) {
    return {AKind, AQuality, ACode};
  }
};

}  // namespace zorvu
