// SuperFlo-21B frames, the answer check and the records on worked bytes; the catalogue
// against its checked-in dump.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "drivers/flow/superflo/SuperFloCatalogue.h"
#include "drivers/flow/superflo/SuperFloCodec.h"

namespace zorvu {
namespace {

using namespace superflo;

// Checks the SuperFlo-21B codec against fixed bytes: request builders after CRC and framing, how
// the CRC scan finds its length, each branch of the answer check with its result, quality and
// text, records decoded at fixed offsets, and the parameter catalogue's group counts and text dump
// compared with a golden file. Framed is the helper shared by the request cases. It appends the
// CRC first and then frames the payload, which is the order the expected arrays assume: six 0xFF
// bytes, the payload, two CRC bytes, then three 0x3F bytes.
TBytes Framed(TBytes APayload) {
  SuperFloAppendCRC(APayload);
  return SuperFloMakeFrame(APayload);
}

TEST(SuperFloCodec, WorkedRequests) {
  // Payload 55 01 41 00 00 is the start byte, address 1, command 0x41, a zero status byte and a
  // zero length byte; with 6 lead bytes, 2 CRC bytes and 3 tail bytes that makes 16 bytes.
  const TBytes clock = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x01, 0x41, 0x00, 0x00, 0x79, 0xE4, 0x3F, 0x3F, 0x3F};
  EXPECT_EQ(Framed(MakeRequest(1, cmdSystemTime)), clock);
  // The minute archive of run 2 from 2023-09-26 09:30:40 UTC.
  const TBytes archive = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x01, 0x90, 0x00, 0x08, 0x00, 0x00, 0x02,
                          0x00, 0xC0, 0xA4, 0x12, 0x65, 0x18, 0x35, 0x3F, 0x3F, 0x3F};
  // Length byte 8 announces two little-endian 16-bit fields (0, then 2) and the 32-bit start time:
  // 1695720640 is 0x6512A4C0, sent as C0 A4 12 65.
  EXPECT_EQ(Framed(MakeArchiveRequest(1, 0, 2, 1695720640u)), archive);
  // MakeRunRequest returns the bare payload with no CRC and no frame: length 2, carrying run 1 as
  // the little-endian word 01 00.
  EXPECT_EQ(MakeRunRequest(3, cmdFlow, 1), (TBytes{0x55, 0x03, 0x2A, 0x00, 0x02, 0x01, 0x00}));
  // The correction: a system-time record of zeros but CurrRTCError at 19 (-60 = C4 FF).
  const TBytes correction = MakeCorrection(1, -60);
  // Five header bytes plus the 24 the length byte at index 4 announces give 29.
  ASSERT_EQ(correction.size(), 29u);
  EXPECT_EQ(correction[4], 24);
  EXPECT_EQ(correction[19], 0xC4);
  EXPECT_EQ(correction[20], 0xFF);
  // Every record byte except the 16-bit offset must be zero, so the correction carries nothing
  // else.
  for (size_t i = 5; i < 29; ++i) {
    if (i != 19 && i != 20) {
      EXPECT_EQ(correction[i], 0) << i;
    }
  }
  // The composition write: run, two zero bytes, four singles, six zero bytes.
  const TBytes gas = MakeGasWrite(1, 2, 0.5f, 1.0f, 2.0f, -1.0f);
  // Five header bytes plus 26: a run word, two zeros, four 4-byte floats and six zeros.
  ASSERT_EQ(gas.size(), 31u);
  EXPECT_EQ(TBytes(gas.begin(), gas.begin() + 9), (TBytes{0x55, 0x01, 0x28, 0x00, 26, 0x02, 0x00, 0x00, 0x00}));
  // The floats are little-endian at payload offsets 9, 13, 17 and 21, in the order they were
  // passed.
  EXPECT_EQ(LeF32(gas.data() + 9), 0.5f);
  EXPECT_EQ(LeF32(gas.data() + 13), 1.0f);
  EXPECT_EQ(LeF32(gas.data() + 17), 2.0f);
  EXPECT_EQ(LeF32(gas.data() + 21), -1.0f);
  EXPECT_EQ(TBytes(gas.begin() + 25, gas.end()), TBytes(6, 0));
}

TEST(SuperFloCodec, CrcScanTakesTheAnnouncedLengthAndIgnoresTheTail) {
  TBytes payload = {0x55, 0x01, 0x41, 0x00, 0x00};
  SuperFloAppendCRC(payload);
  TBytes withTail = payload;
  withTail.insert(withTail.end(), {0x3F, 0x3F, 0x3F, 0x12});
  // The result is the payload length before the CRC, so 5 here (5 header bytes plus length 0);
  // bytes after the CRC are ignored.
  EXPECT_EQ(SuperFloCheckCRC(withTail.data(), withTail.size()), 5u);
  // With one byte available the length byte is not even present, so the scan reports 0.
  EXPECT_EQ(SuperFloCheckCRC(payload.data(), 1), 0u);
  TBytes broken = payload;
  // Flipping one bit of the command byte makes the CRC mismatch, and 0 means no valid answer.
  broken[2] ^= 1;
  EXPECT_EQ(SuperFloCheckCRC(broken.data(), broken.size()), 0u);
  // The address byte is no Modbus function: address 3 would make the Modbus search expect
  // a read of 0x41 + 5 bytes.
  TBytes three = {0x55, 0x03, 0x41, 0x00, 0x00};
  SuperFloAppendCRC(three);
  EXPECT_EQ(SuperFloCheckCRC(three.data(), three.size()), 5u);
}

TEST(SuperFloCodec, AnswerCheckSteps) {
  const TBytes good = Framed({0x55, 0x01, 0x27, 0x00, 0x01, 0xAA});
  TBytes spoiled = good;
  // The good answer is 6 + 6 + 2 + 3 = 17 bytes, so index 11 is the last payload byte 0xAA;
  // flipping one of its bits breaks the CRC and nothing else.
  spoiled[11] ^= 0x40;
  struct TCase {
    const char* Name;
    TBytes Answer;
    bool Failed;
    uint16_t Result;
    uint16_t Quality;
    const char* Text;
  };
  // Transport faults (no bytes, too short, bad CRC, wrong address) give result 24 with quality 0,
  // and a wrong command gives 12. A device error code is not Failed, but result and quality are
  // both 12. The size text counts bytes after the FF preamble: nine FFs leave 0, one FF leaves 3,
  // against the 7 that a zero-length payload with its CRC takes. An answer without the preamble is
  // still accepted.
  const TCase cases[] = {
      {"good", good, false, 192, 192, ""},
      {"nothing", {}, true, 24, 0, "Устройство не отвечает"},
      {"only FF", TBytes(9, 0xFF), true, 24, 0, "Некорректный пакет, размер меньше минимального 0 < 7"},
      {"short", {0xFF, 0x55, 0x01, 0x27}, true, 24, 0, "Некорректный пакет, размер меньше минимального 3 < 7"},
      {"bad crc", spoiled, true, 24, 0, "Несовпадение контрольной суммы"},
      {"other address", Framed({0x55, 0x02, 0x27, 0x00, 0x01, 0xAA}), true, 24, 0,
       "Пришел ответ от устройства с другим номером!"},
      {"other command", Framed({0x55, 0x01, 0x28, 0x00, 0x01, 0xAA}), true, 12, 0,
       "Несовпадение кодов команды в запросе и ответе!"},
      {"error code", Framed({0x55, 0x01, 0x27, 0x05, 0x00}), false, 12, 12, "Устройство ответило кодом ошибки \"5\"!"},
      {"no preamble", TBytes(good.begin() + 6, good.end()), false, 192, 192, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TResponse response = CheckSuperFloAnswer(c.Answer.data(), c.Answer.size(), 1, cmdGasRead);
    EXPECT_EQ(response.Failed, c.Failed);
    EXPECT_EQ(response.Result, c.Result);
    EXPECT_EQ(response.Quality, c.Quality);
    EXPECT_EQ(response.Text, c.Text);
  }
  const TResponse response = CheckSuperFloAnswer(good.data(), good.size(), 1, cmdGasRead);
  EXPECT_EQ(response.Data[0], 0x55);
  // Data starts at 0x55 and keeps the CRC and tail: 17 - 6 = 11 bytes. Payload holds only the six
  // bytes the CRC covers.
  EXPECT_EQ(response.Data.size(), good.size() - 6);  // CRC and tail kept
  EXPECT_EQ(response.Payload, (TBytes{0x55, 0x01, 0x27, 0x00, 0x01, 0xAA}));
  EXPECT_EQ(CheckSuperFloAnswer(good.data(), good.size(), 1, cmdGasRead).Status, 0);
}

TEST(SuperFloCodec, RecordsAreReadAtTheirOffsets) {
  // Length 80 is two 40-byte flow records: 4 leading bytes, two 32-bit times, three floats and two
  // doubles.
  TBytes payload = {0x55, 0x01, 0x90, 0x00, 80};
  auto put32 = [&](uint32_t AValue) {
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  };
  auto putF = [&](float AValue) {
    uint32_t word;
    std::memcpy(&word, &AValue, 4);
    put32(word);
  };
  auto putD = [&](double AValue) {
    uint64_t word;
    std::memcpy(&word, &AValue, 8);
    put32(static_cast<uint32_t>(word));
    put32(static_cast<uint32_t>(word >> 32));
  };
  for (uint32_t k = 0; k < 2; ++k) {
    payload.insert(payload.end(), {0x01, 0x00, 0x02, 0x00});
    // The second record's time is one hour later, so rows[1] can be told apart from rows[0].
    put32(1700000000 + 3600 * k);
    put32(3600);
    putF(101325.5f);
    putF(-5.25f);
    putF(12.5f);
    // Each double is written low word first, giving eight little-endian bytes.
    putD(1234.5 + k);
    putD(9.75e7);
  }
  const std::vector<TFlowArchiveRow> rows = RecordsOf<TFlowArchiveRow>(payload);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].RecTime(), 1700003600u);
  EXPECT_EQ(rows[0].FlowTime(), 3600u);
  EXPECT_EQ(rows[0].AbsPress(), 101325.5f);
  EXPECT_EQ(rows[0].Temp(), -5.25f);
  EXPECT_EQ(rows[0].VolumeWC(), 12.5f);
  EXPECT_EQ(rows[1].Volume(), 1235.5);
  EXPECT_EQ(rows[0].Energy(), 9.75e7);
  // Len promising more than came: only whole records that are there.
  TBytes cut(payload.begin(), payload.end() - 1);
  EXPECT_EQ(RecordsOf<TFlowArchiveRow>(cut).size(), 1u);
  // An event's text is code page 866 up to its first zero byte.
  TBytes events = {0x55, 0x01, 0x90, 0x00, 50, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x8F, 0xE3, 0xE1, 0xAA};
  // Pads the record out to its full 50 bytes, and the zero after the text ends the string.
  events.resize(5 + 50, 0);
  const std::vector<TEventsArchiveRow> list = RecordsOf<TEventsArchiveRow>(events);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Events(), "Пуск");
  EXPECT_EQ(list[0].Source(), 1);
  // The system-time record.
  TBytes time(29, 0);
  // CurrRTCError is a signed little-endian 16-bit value at offset 19, so E7 FF reads as -25.
  // Daylight is the byte at offset 13.
  time[19] = 0xE7;  // -25
  time[20] = 0xFF;
  time[13] = 1;
  const auto record = TSuperFlo21BSystemTime::ReadAt<TSuperFlo21BSystemTime>(time, 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->CurrRTCError(), -25);
  EXPECT_EQ(record->Daylight(), 1);
  // One byte short of the 29 the record needs, so ReadAt returns nothing.
  EXPECT_FALSE(TSuperFlo21BSystemTime::ReadAt<TSuperFlo21BSystemTime>(TBytes(28, 0), 0));
  // The run name: 32 bytes from 9, Windows-1251.
  TBytes props(45, 0);
  const char name[] = "\xCD\xE8\xF2\xEA\xE0";
  std::memcpy(props.data() + 9, name, 5);
  EXPECT_EQ(RunNameOf(props), "Нитка");
}

TEST(SuperFloCatalogue, CountsPerGroupAndDump) {
  const ParamCatalogue<TSuperFloParamRow>& catalogue = SuperFloCatalogue();
  std::map<std::string, int> counts;
  // The expected group counts sum to 91 rows.
  for (size_t i = 0; i < catalogue.Count(); ++i) ++counts[catalogue[i].Group];
  const std::map<std::string, int> expected = {
      {"Системное время", 6},  {"Параметры потока", 9}, {"Свойства трубопровода", 3}, {"Свойства газа", 4},
      {"Параметры диафрагмы", 7}, {"Минутный архив", 14}, {"Часовой архив", 13},        {"Суточный архив", 12},
      {"Архив свойств газа", 13}, {"Архив событий", 10}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(catalogue.Groups().size(), 10u);
  std::ostringstream dump;
  for (size_t i = 0; i < catalogue.Count(); ++i) {
    const TSuperFloParamRow& row = catalogue[i];
    // One tab-separated line per row: group, name, type, index, ro/rw, once or empty, block,
    // description.
    dump << row.Group << '\t' << row.Name << '\t' << row.Type << '\t' << int(row.Index) << '\t'
         << (row.ReadOnly ? "ro" : "rw") << '\t' << (row.PollOnce ? "once" : "") << '\t' << int(row.Block) << '\t'
         << row.Description << '\n';
  }
  // Any change to a catalogue row, or to the order of the rows, must also be made in this
  // checked-in file, or the comparison below fails.
  std::ifstream file(ZORVU_SOURCE_DIR "/tests/golden/catalogues/superflo21b.txt");
  ASSERT_TRUE(file) << "no golden dump";
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(dump.str(), golden.str());
}

}  // namespace
}  // namespace zorvu
