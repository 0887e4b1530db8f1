// Frames between the program and the OPC UA bridge.
#include <gtest/gtest.h>

#include "platform/opcua/BridgeFrames.h"

namespace zorvu {
namespace {

// Two frames are joined into one stream and pushed in two pieces at every cut point from 0 to the
// full length. The splitter must keep partial input and give each frame only when it is whole,
// whatever the split.
TEST(BridgeFramesTest, FramesSurviveAnySplitOfTheStream) {
  TBridgeWriter a, b;
  a.U32(7).Str("Привет").I64(-2);
  b.U8(1);
  std::vector<uint8_t> stream = a.Frame(129, 5);
  const std::vector<uint8_t> second = b.Frame(130, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    TFrameSplitter splitter;
    std::vector<TBridgeFrame> frames;
    splitter.Push(stream.data(), cut);
    while (auto f = splitter.Next()) frames.push_back(*f);
    splitter.Push(stream.data() + cut, stream.size() - cut);
    while (auto f = splitter.Next()) frames.push_back(*f);
    ASSERT_EQ(frames.size(), 2u) << cut;
    EXPECT_EQ(frames[0].Type, 129);
    EXPECT_EQ(frames[0].RequestId, 5u);
    TBridgeReader r = frames[0].Reader();
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.Str(), "Привет");
    EXPECT_EQ(r.I64(), -2);
    EXPECT_EQ(frames[1].Type, 130);
  }
}

TEST(BridgeFramesTest, BadLengthsAndShortFieldsAreRefused) {
  // The four bytes pushed are a frame length. Lengths of 0, 4 and one above BRIDGE_MAX_FRAME make
  // Next throw EBridgeFrame.
  for (uint32_t length : {0u, 4u, BRIDGE_MAX_FRAME + 1}) {
    TFrameSplitter splitter;
    splitter.Push(reinterpret_cast<const uint8_t*>(&length), 4);
    EXPECT_THROW(splitter.Next(), EBridgeFrame) << length;
  }
  // A text longer than what is left.
  TBridgeWriter w;
  w.U32(1000).U8('x');
  const std::vector<uint8_t> frame = w.Frame(129, 0);
  // The payload starts 9 bytes into the frame. Str reads a length of 1000 but only one byte
  // follows, so it throws rather than reading past the end.
  TBridgeReader r(frame.data() + 9, frame.size() - 9);
  EXPECT_THROW(r.Str(), EBridgeFrame);
  TBridgeReader empty(frame.data(), 0);
  EXPECT_THROW(empty.U32(), EBridgeFrame);
}

}  // namespace
}  // namespace zorvu
