// The SPbus codec byte for byte: CRC, stuffing, frames, the answer check and both decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/logika/SpBusFrame.h"

namespace zorvu::spbus {
namespace {

using TBytes = std::vector<uint8_t>;

// Turns text into bytes, keeping control characters such as HT and FF.
TBytes B(std::string_view AText) { return TBytes(AText.begin(), AText.end()); }

TEST(SpBusCrcTest, XmodemOverBytesFromTheThirdSwapped) {
  TBytes buffer = {0xAA, 0xBB};
  for (char c : std::string("123456789")) buffer.push_back(static_cast<uint8_t>(c));
  // The CRC skips the first two bytes and returns the CRC-16/XMODEM result byte-swapped: the
  // standard check value 0x31C3 for "123456789" comes out as 0xC331. With nothing after the first
  // two bytes the result is 0xFFFF, and a two-byte frame does not pass SpBusCheckCrc.
  EXPECT_EQ(SpBusCrc16(buffer), 0xC331);
  EXPECT_EQ(SpBusCrc16(TBytes{1, 2}), 0xFFFF);
  EXPECT_FALSE(SpBusCheckCrc(TBytes{0x10, 0x01}));
}

TEST(SpBusFrameTest, WorkedExampleUnaddressedRead) {
  const TSpBusRef refs[] = {{0, 3}};
  // An unaddressed read of channel 0, parameter 3. On the wire: DLE SOH, DLE 0x1F, FNC 0x1D, DLE
  // STX, the data HT '0' HT '3' FF, DLE ETX, then the two CRC bytes.
  const TBytes wire = SpBusFrame({.Addressed = false}, FncReadParams, SpBusPlainReadData(refs));
  const TBytes expected = {0x10, 0x01, 0x10, 0x1F, 0x1D, 0x10, 0x02, 0x09, 0x30, 0x09, 0x33, 0x0C, 0x10, 0x03, 0x74, 0xD3};
  EXPECT_EQ(wire, expected);
  EXPECT_TRUE(SpBusCheckCrc(wire));
}

struct TFrameCase {
  const char* Name;
  TSpBusAddress Address;
  uint8_t Fnc;
  TBytes Data;
  // A prefix of the wire frame; only this many bytes are compared.
  TBytes Head;  // the first bytes on the wire
};

TEST(SpBusFrameTest, OffsetsExemptFromStuffing) {
  // The address bytes and the FNC byte are never doubled, even when they equal DLE (0x10) or
  // another control value such as 0x01 or 0x03. Only data bytes are stuffed, as the last case
  // shows with DLE becoming DLE DLE.
  const TFrameCase cases[] = {
      {"DAD 0x10 unescaped", {true, 0x10, 0}, FncReadParams, {}, {0x10, 0x01, 0x10, 0x00, 0x10, 0x1F, 0x1D, 'Z'}},
      {"DAD 0x01 unescaped", {true, 0x01, 5}, FncReadParams, {}, {0x10, 0x01, 0x01, 0x05, 0x10, 0x1F, 0x1D, 'Z'}},
      {"addressed write FNC 0x03 unescaped", {true, 7, 0}, FncWriteParam, {}, {0x10, 0x01, 0x07, 0x00, 0x10, 0x1F, 0x03}},
      {"unaddressed write FNC 0x03 unescaped", {false}, FncWriteParam, {}, {0x10, 0x01, 0x10, 0x1F, 0x03, 0x10, 0x02}},
      {"DLE in the data doubled", {false}, FncReadParams, {0x10}, {0x10, 0x01, 0x10, 0x1F, 0x1D, 0x10, 0x02, 0x10, 0x10, 0x10, 0x03}},
  };
  for (const TFrameCase& c : cases) {
    const TBytes wire = SpBusFrame(c.Address, c.Fnc, c.Data);
    ASSERT_GE(wire.size(), c.Head.size()) << c.Name;
    // The cast to long supplies the iterator offset type.
    EXPECT_EQ(TBytes(wire.begin(), wire.begin() + static_cast<long>(c.Head.size())), c.Head) << c.Name;
    EXPECT_TRUE(SpBusCheckCrc(wire)) << c.Name;
    // ETX is always escaped, right before the CRC.
    EXPECT_EQ(wire[wire.size() - 4], DLE) << c.Name;
    EXPECT_EQ(wire[wire.size() - 3], ETX) << c.Name;
  }
}

TEST(SpBusFrameTest, AddressedFrameCarriesTheDataHead) {
  // The two CRC bytes are dropped before unstuffing, and false selects the addressed form. What
  // remains shows the order SOH, DAD, SAD, 0x1F, FNC, the text head "Zorvu", STX and ETX.
  const TBytes wire = SpBusFrame({true, 3, 0}, FncReadParams, {});
  const TBytes plain = SpBusUnstuff(TBytes(wire.begin(), wire.end() - 2), false);
  EXPECT_EQ(plain, (TBytes{0x01, 0x03, 0x00, 0x1F, 0x1D, 'Z', 'o', 'r', 'v', 'u', 0x02, 0x03}));
}

TEST(SpBusFrameTest, DataParts) {
  // An index read adds two fields after the reference. A plain read ends each reference with FF. A
  // write sends a reference item followed by a value item, and an element write adds the index and
  // a "1" to the reference.
  EXPECT_EQ(SpBusIndexReadData({1, 45}, 2, 5), B("\t1\t45\t2\t5\x0C"));
  const TSpBusRef refs[] = {{0, 60}, {2, 340}};
  EXPECT_EQ(SpBusPlainReadData(refs), B("\t0\t60\x0C\t2\t340\x0C"));
  EXPECT_EQ(SpBusWriteData({0, 24}, -1, "5"), B("\t0\t24\x0C\t5\x0C"));
  EXPECT_EQ(SpBusWriteData({3, 115}, 3, "1.5"), B("\t3\t115\t3\t1\x0C\t1.5\x0C"));
  EXPECT_EQ(SpBusWriteFnc(-1), FncWriteParam);
  EXPECT_EQ(SpBusWriteFnc(0), FncWriteIndex);
}

TEST(SpBusFrameTest, StuffingRoundTripsEveryByte) {
  // Data holding each byte value 0–255 must come back unchanged after stuffing and unstuffing, for
  // both the addressed and the unaddressed header.
  TBytes data;
  for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b));
  for (bool unaddressed : {false, true}) {
    TBytes frame = {SOH};
    if (!unaddressed) frame.insert(frame.end(), {0x10, 0x01});
    frame.insert(frame.end(), {ISI, 0x03, STX});
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(ETX);
    EXPECT_EQ(SpBusUnstuff(SpBusStuff(frame, unaddressed), unaddressed), frame) << unaddressed;
  }
}

// ---------------------------------------------------------------- the answer check

TBytes Answer(bool AAddressed, uint8_t ADevice, uint8_t AFnc, const TBytes& AData) {
  // An answer: DAD is our number, SAD the device's.
  return SpBusFrame({AAddressed, 0, ADevice}, AFnc, AData);
}

TEST(SpBusAnswerTest, Verdicts) {
  const TBytes data = B("\t0\t3\x0C\t42\x0C");
  // An answer from device 7 with the expected number passes, and Data ends one byte after the
  // payload.
  TBytes good = Answer(true, 7, FncValuesAnswer, data);
  TSpBusAnswer answer = SpBusCheckAnswer(good, true, 7);
  EXPECT_EQ(answer.Verdict, TSpBusVerdict::Ok);
  EXPECT_EQ(answer.Fnc, FncValuesAnswer);
  EXPECT_EQ(TBytes(answer.Data.end() - static_cast<long>(data.size()) - 1, answer.Data.end() - 1), data);

  TBytes leading = {0xFF, 0xFF};
  leading.insert(leading.end(), good.begin(), good.end());
  // Leading noise before the frame is skipped. Noise alone or empty input counts as a checksum
  // mismatch.
  EXPECT_EQ(SpBusCheckAnswer(leading, true, 7).Verdict, TSpBusVerdict::Ok);
  EXPECT_EQ(SpBusCheckAnswer(TBytes{0xFF, 0xFF, 0xFF}, true, 7).Verdict, TSpBusVerdict::ChecksumMismatch);
  EXPECT_EQ(SpBusCheckAnswer(TBytes{}, true, 7).Verdict, TSpBusVerdict::ChecksumMismatch);

  TBytes broken = good;
  broken[broken.size() - 1] ^= 0x01;
  EXPECT_EQ(SpBusCheckAnswer(broken, true, 7).Verdict, TSpBusVerdict::ChecksumMismatch);

  // A well-formed answer from another number is reported as OtherDevice, and Device holds the
  // sender, 7.
  const TSpBusAnswer other = SpBusCheckAnswer(good, true, 8);
  EXPECT_EQ(other.Verdict, TSpBusVerdict::OtherDevice);
  EXPECT_EQ(other.Device, 7);

  // For an unaddressed answer, the expected number 9 is not checked.
  const TSpBusAnswer plain = SpBusCheckAnswer(Answer(false, 0, FncAccepted, {}), false, 9);
  EXPECT_EQ(plain.Verdict, TSpBusVerdict::Ok);
  EXPECT_EQ(plain.Fnc, FncAccepted);
}

// ---------------------------------------------------------------- decoders

struct TTestTag {
  int32_t Channel, Param, Index;
  // Set records that SetValue reached the tag, and Readable holds the last flag it passed.
  std::string Text;
  bool Set = false;
  bool Readable = true;
};

struct TDecoderRig {
  std::vector<TTestTag> Tags;
  std::vector<std::string> Log;
  // FindTags matches on channel and parameter, and on the index too unless -1 is asked for; each
  // match is returned with the tag's own index. SetValue and Log write into the rig so the tests
  // can inspect them.
  TSpBusSink Sink() {
    TSpBusSink sink;
    sink.FindTags = [this](int32_t AChannel, int32_t AParam, int32_t AIndex) {
      std::vector<TSpBusTagRef> refs;
      for (TTestTag& tag : Tags)
        if (tag.Channel == AChannel && tag.Param == AParam && (AIndex == -1 || tag.Index == AIndex))
          refs.push_back({&tag, tag.Index});
      return refs;
    };
    sink.SetValue = [](void* ATag, std::string_view AText, bool AReadable) {
      auto* tag = static_cast<TTestTag*>(ATag);
      tag->Text = AText;
      tag->Set = true;
      tag->Readable = AReadable;
    };
    sink.Log = [this](const std::string& AText) { Log.push_back(AText); };
    return sink;
  }
};

TEST(SpBusDecoderTest, ValuesAnswerReachesWholeAndElementZeroOnly) {
  TDecoderRig rig;
  rig.Tags = {{0, 3, -1, ""}, {0, 3, 0, ""}, {0, 3, 2, ""}, {0, 4, -1, ""}};
  // Only the first field of the value item is used ("abc", not "9"). It reaches the whole tag and
  // the element 0 tag, and element 2 is left untouched.
  EXPECT_TRUE(SpBusParseValuesAnswer(B("\t0\t3\x0C\tabc\t9\x0C"), rig.Sink()));
  EXPECT_EQ(rig.Tags[0].Text, "abc");
  EXPECT_EQ(rig.Tags[1].Text, "abc");
  EXPECT_FALSE(rig.Tags[2].Set);  // element 2 keeps its own value
  EXPECT_FALSE(rig.Tags[3].Set);
}

TEST(SpBusDecoderTest, ValuesAnswerSkipsParametersNobodyAskedFor) {
  TDecoderRig rig;
  rig.Tags = {{0, 4, -1, ""}};
  // The call returns false when no tag takes a value.
  EXPECT_FALSE(SpBusParseValuesAnswer(B("\t0\t3\x0C\t1\x0C"), rig.Sink()));
  EXPECT_FALSE(rig.Tags[0].Set);
  // The skipped value item is not taken for a reference: the next pair still decodes.
  EXPECT_TRUE(SpBusParseValuesAnswer(B("\x02\t0\t3\x0C\t0\t4\x0C\t0\t4\x0C\t7.5\x0C\x03"), rig.Sink()));
  EXPECT_EQ(rig.Tags[0].Text, "7.5");
}

TEST(SpBusDecoderTest, BrokenItemsAndFields) {
  TDecoderRig rig;
  rig.Tags = {{0, 3, -1, ""}, {0, 0, -1, ""}};
  // An item without its FF ends the answer.
  EXPECT_FALSE(SpBusParseValuesAnswer(B("\t0\t3\x0C\t12"), rig.Sink()));
  EXPECT_FALSE(rig.Tags[0].Set);
  // A value field over the field buffer is unreadable.
  EXPECT_TRUE(SpBusParseValuesAnswer(B("\t0\t3\x0C\t" + std::string(101, '1') + "\x0C"), rig.Sink()));
  EXPECT_FALSE(rig.Tags[0].Readable);
  EXPECT_TRUE(SpBusParseValuesAnswer(B("\t0\t3\x0C\t" + std::string(100, '1') + "\x0C"), rig.Sink()));
  EXPECT_TRUE(rig.Tags[0].Readable);
  // Numbers that do not read are logged and read as 0.
  rig.Log.clear();
  // The channel "x" and the 101-digit parameter both fail to parse and read as 0. The reference
  // then becomes 0/0, which matches the second tag, and it gets "5".
  EXPECT_TRUE(SpBusParseValuesAnswer(B("\tx\t" + std::string(101, '1') + "\x0C\t5\x0C"), rig.Sink()));
  EXPECT_EQ(rig.Tags[1].Text, "5");
  EXPECT_EQ(rig.Log, (std::vector<std::string>{"Не удалось расшифровать номер канала!",
                                                "Не удалось расшифровать номер параметра"}));
}

TEST(SpBusDecoderTest, ArrayAnswer) {
  TDecoderRig rig;
  rig.Tags = {{1, 45, 2, ""}, {1, 45, 3, ""}, {1, 45, 5, ""}};
  // More elements than tags: decoding stops at the first index without a tag (4).
  EXPECT_TRUE(SpBusParseArrayAnswer(B("\t1\t45\t2\x0C\ta\x0C\tb\x0C\tc\x0C\td\x0C"), rig.Sink()));
  EXPECT_EQ(rig.Tags[0].Text, "a");
  EXPECT_EQ(rig.Tags[1].Text, "b");
  EXPECT_FALSE(rig.Tags[2].Set);
  // A reference that matches no tag decodes nothing: its elements are no new reference.
  TDecoderRig other;
  other.Tags = {{1, 45, 2, ""}};
  // The start index 7 matches no tag, so the call returns false and the later "1\t45\t2" item is
  // not read as a new reference.
  EXPECT_FALSE(SpBusParseArrayAnswer(B("\t1\t45\t7\x0C\t1\t45\t2\x0C\tz\x0C"), other.Sink()));
  EXPECT_FALSE(other.Tags[0].Set);
  rig.Log.clear();
  // A start index that does not parse is logged, and the call returns false.
  EXPECT_FALSE(SpBusParseArrayAnswer(B("\t1\t45\tq\x0C"), rig.Sink()));
  EXPECT_EQ(rig.Log, std::vector<std::string>{"Не удалось расшифровать номер начального индекса массива"});
}

}  // namespace
}  // namespace zorvu::spbus
