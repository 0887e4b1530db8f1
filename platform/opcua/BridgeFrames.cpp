/*
 * Encodes and decodes bridge frames. The writer appends little-endian fields to a body and wraps
 * it with length, type and request id. The splitter buffers socket bytes and cuts out complete
 * frames, and a reader then walks each frame's body with bounds checks.
 */
#include "platform/opcua/BridgeFrames.h"

#include <cstring>

namespace zorvu {

TBridgeWriter& TBridgeWriter::Raw(const void* AData, size_t ASize) {
  const auto* p = static_cast<const uint8_t*>(AData);
  FBody.insert(FBody.end(), p, p + ASize);
  return *this;
}

TBridgeWriter& TBridgeWriter::Str(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  return Raw(s.data(), s.size());
}

// The length counts the body plus the 5 bytes of type and id, but not itself: a 3-byte body gives
// length 8 and a 12-byte frame.
std::vector<uint8_t> TBridgeWriter::Frame(uint8_t AType, uint32_t ARequestId) const {
  std::vector<uint8_t> frame(9 + FBody.size());
  const uint32_t length = static_cast<uint32_t>(FBody.size() + 5);
  std::memcpy(frame.data(), &length, 4);
  frame[4] = AType;
  std::memcpy(frame.data() + 5, &ARequestId, 4);
  if (!FBody.empty()) std::memcpy(frame.data() + 9, FBody.data(), FBody.size());
  return frame;
}

void TBridgeReader::Raw(void* AOut, size_t ASize) {
  if (ASize > FSize - FPos) throw EBridgeFrame("OPC UA bridge frame too short");
  std::memcpy(AOut, FData + FPos, ASize);
  FPos += ASize;
}

std::string TBridgeReader::Str() {
  const uint32_t n = U32();
  // The count is checked against the remaining bytes before the string is built, so a huge count
  // throws rather than allocating.
  if (n > FSize - FPos) throw EBridgeFrame("OPC UA bridge frame too short");
  std::string s(reinterpret_cast<const char*>(FData + FPos), n);
  FPos += n;
  return s;
}

void TFrameSplitter::Push(const uint8_t* AData, size_t ASize) {
  if (FStart > 0 && FStart == FPending.size()) {
    FPending.clear();
    FStart = 0;
  }
  FPending.insert(FPending.end(), AData, AData + ASize);
}

std::optional<TBridgeFrame> TFrameSplitter::Next() {
  const size_t available = FPending.size() - FStart;
  if (available < 4) return std::nullopt;
  uint32_t length;
  std::memcpy(&length, FPending.data() + FStart, 4);
  // The length is judged as soon as its 4 bytes arrive, so a bad prefix throws without waiting for
  // the rest of the frame.
  if (length < 5 || length > BRIDGE_MAX_FRAME) throw EBridgeFrame("OPC UA bridge frame of a bad length");
  if (available < 4 + size_t(length)) return std::nullopt;
  const uint8_t* body = FPending.data() + FStart + 4;
  TBridgeFrame frame;
  frame.Type = body[0];
  std::memcpy(&frame.RequestId, body + 1, 4);
  frame.Body.assign(body + 5, body + length);
  FStart += 4 + length;
  if (FStart == FPending.size()) {
    FPending.clear();
    FStart = 0;
  } else if (FStart > 1024 * 1024) {
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<ptrdiff_t>(FStart));
    FStart = 0;
  }
  return frame;
}

}  // namespace zorvu
