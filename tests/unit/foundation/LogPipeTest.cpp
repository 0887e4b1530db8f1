/*
 * Checks the log pipe's binary framing. Each message starts with a little-endian 32-bit total
 * length and a 32-bit code. Strings travel as a TPipeString: a 32-bit length that counts itself,
 * UTF-16LE units, then a 0 unit. Log records place an 8-byte time and a source code before two
 * such strings. The tests also fix the XML sources document built from TLogPipeSources, and how
 * large messages split into packets no bigger than PipeMaxPacket, which TPipeMessageJoiner
 * reassembles or rejects as a broken sequence before starting afresh.
 */
#include "foundation/LogPipe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/CodePages.h"

namespace zorvu {
namespace {

// Reads low byte first, so bytes 10 0 0 0 give 10.
uint32_t U32At(const TPipeMessage& m, size_t at) {
  return uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 | uint32_t(m[at + 3]) << 24;
}

// The TPipeString at `at`: its length field must match its contents and end in a 0 unit.
std::u16string PipeStringAt(const TPipeMessage& m, size_t at) {
  // The length counts the 4-byte field, the units and the 2-byte terminator, so an empty string is
  // 6 and every length is even.
  const uint32_t length = U32At(m, at);
  EXPECT_GE(length, 6u);
  EXPECT_EQ(length % 2, 0u);
  EXPECT_LE(at + length, m.size());
  std::u16string text;
  // The loop stops before the last two bytes, which are the terminator checked next.
  for (size_t p = at + 4; p + 2 < at + length; p += 2) text += char16_t(m[p] | m[p + 1] << 8);
  EXPECT_EQ(m[at + length - 2], 0);
  EXPECT_EQ(m[at + length - 1], 0);
  return text;
}

TEST(LogPipe, GreetingIsTenExactBytes) {
  // Length 10, code 1, then two fixed bytes.
  const TPipeMessage expected{10, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x01};
  EXPECT_EQ(*PipeGreetingMessage(), expected);
}

TEST(LogPipe, SourcesMessageCarriesTheTextAsUtf16) {
  // The emoji lies beyond the BMP, so n must count UTF-16 units, not characters or UTF-8 bytes.
  for (std::string text : {std::string(), std::string("<root/>"), std::string("Каналы связи 😀")}) {
    SCOPED_TRACE(text);
    TPipeMessagePtr m = PrepareSourcesMessage(text);
    ASSERT_TRUE(m);
    const size_t n = Utf8ToUtf16(text).size();
    // 14 is 4 bytes of length, 4 of code and 6 for an empty TPipeString; "<root/>" is 7 units,
    // giving 28 bytes.
    EXPECT_EQ(m->size(), 14 + 2 * n);
    EXPECT_EQ(U32At(*m, 0), m->size());
    EXPECT_EQ(U32At(*m, 4), 2u);
    EXPECT_EQ(U32At(*m, 8), 6 + 2 * n);
    EXPECT_EQ(Utf16ToUtf8(PipeStringAt(*m, 8)), text);
  }
  // Little-endian code units: "A" is 41 00.
  TPipeMessagePtr a = PrepareSourcesMessage("A");
  // Byte 12 is the first unit after the string's length field at offset 8.
  EXPECT_EQ((*a)[12], 0x41);
  EXPECT_EQ((*a)[13], 0x00);
}

// Layout: length at 0, code 3 at 4, time at 8, source code at 16, source string at 20, text string
// at 26 + 2s. With two empty strings the size is 20 + 6 + 6 = 32.
TEST(LogPipe, LogMessageLayout) {
  struct Case {
    std::string source, text;
    size_t sourceUnits, textUnits;
  } cases[] = {
      {"APPLICATION", "Запуск Zorvu", 11, 12},
      {"APPLICATION", "", 11, 0},          // the text is a terminator alone
      {"COM\xF0\x9F\x98\x80", "x", 5, 1},  // a character beyond the BMP is two code units
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + "|" + c.text);
    // A nonzero time is kept as given, so the exact double can be compared.
    TLogRecord record(c.source, c.text, 45356.25);
    TPipeMessagePtr m = PrepareLogMessage(record);
    ASSERT_TRUE(m);
    const size_t s = c.sourceUnits, t = c.textUnits;
    ASSERT_EQ(m->size(), 32 + 2 * s + 2 * t);
    EXPECT_EQ(U32At(*m, 0), m->size());
    EXPECT_EQ(U32At(*m, 4), 3u);
    double time = 0;
    std::memcpy(&time, m->data() + 8, 8);
    // Exact equality holds because the double is copied byte for byte.
    EXPECT_EQ(time, 45356.25);
    EXPECT_EQ(U32At(*m, 16), 0u);
    EXPECT_EQ(U32At(*m, 20), 6 + 2 * s);
    EXPECT_EQ(Utf16ToUtf8(PipeStringAt(*m, 20)), c.source);
    EXPECT_EQ(U32At(*m, 26 + 2 * s), 6 + 2 * t);
    EXPECT_EQ(Utf16ToUtf8(PipeStringAt(*m, 26 + 2 * s)), c.text);
  }
  // A TAppLogRecord puts lscApplication in the source-code field, where a plain TLogRecord gave 0.
  TAppLogRecord app("APPLICATION", "t", 1);
  EXPECT_EQ(U32At(*PrepareLogMessage(app), 16), uint32_t(lscApplication));
}

TEST(LogPipe, SourcesDocument) {
  // With nothing loaded, only the APPLICATION source is offered.
  EXPECT_EQ(BuildLogSourcesDocument({}),
            "<root><sources><source caption=\"Приложение\" name=\"APPLICATION\"/></sources></root>");
  // Names of a configuration that is not loaded are not offered.
  TLogPipeSources unloaded;
  unloaded.Channels = {"COM1"};
  EXPECT_EQ(BuildLogSourcesDocument(unloaded), BuildLogSourcesDocument({}));

  TLogPipeSources loaded;
  // Only with ConfigurationLoaded set do the groups appear. Names are XML-escaped, and the OPC UA
  // group adds fixed library-event and server entries beside the connections.
  loaded.ConfigurationLoaded = true;
  loaded.Channels = {"COM1", "TCP <2>"};
  loaded.MqttBrokers = {"broker"};
  loaded.OpcUaConnections = {"ua1"};
  EXPECT_EQ(BuildLogSourcesDocument(loaded),
            "<root><sources>"
            "<source caption=\"Приложение\" name=\"APPLICATION\"/>"
            "<group caption=\"Каналы связи\">"
            "<source caption=\"COM1\" name=\"COM1\"/>"
            "<source caption=\"TCP &lt;2&gt;\" name=\"TCP &lt;2&gt;\"/>"
            "</group>"
            "<group caption=\"MQTT\"><source caption=\"broker\" name=\"broker\"/></group>"
            "<group caption=\"OPC DA\"/>"
            "<group caption=\"OPC UA\">"
            "<group caption=\"События библиотеки\">"
            "<source caption=\"Клиентская часть\" name=\"CLEVENTS\"/>"
            "<source caption=\"Серверная часть\" name=\"SRVEVENTS\"/>"
            "</group>"
            "<group caption=\"Клиенты\"><source caption=\"ua1\" name=\"ua1\"/></group>"
            "<source caption=\"Сервер\" name=\"Server\"/>"
            "</group>"
            "</sources></root>");
}

TEST(LogPipe, LargeMessagesSplitAndJoinAgain) {
  // One joiner serves every size, so it must return to idle after each completed message.
  TPipeMessageJoiner joiner;
  // With source "S" the message is 34 + 2 × textUnits bytes: 32750 gives 65534 and 32751 gives
  // 65536. Choosing the branch by PipeMaxPacket covers both cases without hard-coding the limit.
  for (size_t textUnits : {size_t(10), size_t(32750), size_t(32751), size_t(100000)}) {
    SCOPED_TRACE(textUnits);
    TLogRecord record("S", std::string(textUnits, 'x'), 1);
    TPipeMessagePtr m = PrepareLogMessage(record);
    auto packets = SplitPipeMessage(*m);
    if (m->size() < PipeMaxPacket) {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0], *m);
    } else {
      // A split message is a start packet, at least two parts and an end packet.
      ASSERT_GE(packets.size(), 4u);
      EXPECT_EQ(PipeMessageCode(packets.front().data(), packets.front().size()), uint32_t(pmcMultiStart));
      EXPECT_EQ(PipeMessageCode(packets.back().data(), packets.back().size()), uint32_t(pmcMultiEnd));
    }
    TPipeMessage joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_LE(packets[i].size(), PipeMaxPacket);
      auto result = joiner.Add(packets[i].data(), packets[i].size(), joined);
      // Every packet but the last yields prPending; only the last fills joined.
      EXPECT_EQ(result, i + 1 == packets.size() ? TPipeMessageJoiner::TResult::prMessage
                                                 : TPipeMessageJoiner::TResult::prPending);
    }
    EXPECT_EQ(joined, *m);
  }
}

TEST(LogPipe, JoinerRefusesBrokenSequences) {
  TLogRecord record("S", std::string(40000, 'y'), 1);
  const auto packets = SplitPipeMessage(*PrepareLogMessage(record));
  // 40000 units gives 80034 bytes, which split into exactly four packets.
  ASSERT_EQ(packets.size(), 4u);  // start, two parts, end
  TPipeMessage shortStart = packets[0];
  // Bytes 8 to 11 are overwritten with a little-endian total of 100, less than the first part
  // alone.
  shortStart[8] = 100;  // the whole is announced smaller than its first part
  shortStart[9] = shortStart[10] = shortStart[11] = 0;
  TPipeMessage liar = packets[1];
  // Flipping the lowest bit moves the length field one away from the packet's real size.
  liar[0] ^= 1;  // length field does not match the packet

  struct Case {
    const char* name;
    std::vector<TPipeMessage> sequence;
  } cases[] = {
      {"end without start", {packets[3]}},
      {"part without start", {packets[1]}},
      {"end before all parts", {packets[0], packets[1], packets[3]}},
      {"more than announced", {shortStart, packets[1]}},
      {"length field lies", {packets[0], liar}},
      {"plain message inside", {packets[0], *PipeGreetingMessage()}},
      {"runt", {TPipeMessage{1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPipeMessageJoiner joiner;
    TPipeMessage out;
    TPipeMessageJoiner::TResult last = TPipeMessageJoiner::TResult::prPending;
    for (const auto& p : c.sequence) last = joiner.Add(p.data(), p.size(), out);
    EXPECT_EQ(last, TPipeMessageJoiner::TResult::prError);
    // It starts afresh: a plain message then comes through.
    auto greeting = PipeGreetingMessage();
    EXPECT_EQ(joiner.Add(greeting->data(), greeting->size(), out), TPipeMessageJoiner::TResult::prMessage);
    EXPECT_EQ(out, *greeting);
  }
}

}  // namespace
}  // namespace zorvu
