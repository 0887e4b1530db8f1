#pragma once
// The bridge's byte stream as a fuzz input: the first byte cuts the rest into reads of that many
// bytes (a socket's pieces), the frame splitter joins them, and every whole frame goes to ATake.
// A broken frame ends the stream, as it ends the bridge's connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/opcua/BridgeFrames.h"

namespace zorvu::fuzz {

template <class F>
void FeedBridgeStream(const uint8_t* AData, size_t ASize, F ATake) {
  if (ASize < 1) return;
  const size_t piece = 1 + AData[0] % 64;
  AData++;
  ASize--;
  TFrameSplitter splitter;
  try {
    for (size_t at = 0; at < ASize; at += piece) {
      splitter.Push(AData + at, std::min(piece, ASize - at));
      while (auto frame = splitter.Next()) ATake(*frame);
    }
  } catch (const EBridgeFrame&) {
  }
}

}  // namespace zorvu::fuzz
