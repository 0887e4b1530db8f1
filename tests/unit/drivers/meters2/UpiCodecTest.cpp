// The UPI wire layer: request frames byte for byte, the control code, the reply check in its
// order with its texts and qualities, the data-size check and the decoders bounded by the
// data they get.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "drivers/meters2/upi/UpiCatalogue.h"
#include "drivers/meters2/upi/UpiCodec.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"

namespace zorvu {
namespace {

using namespace upi;

// A reply as a concentrator frames it; the CRC is spoiled on request.
TBytes Reply(uint8_t AAddress, uint16_t AFunction, const TBytes& AData, uint8_t AStatus, uint16_t ACode,
             TBytes AClock = {30, 12, 15, 6, 24}) {
  // Reply layout: leader 0xC3, address, big-endian length, big-endian function, data, status, five
  // clock bytes, control code low byte first, then the CRC low byte first.
  TBytes out{0xC3, AAddress, 0, 0, static_cast<uint8_t>(AFunction >> 8), static_cast<uint8_t>(AFunction)};
  out.insert(out.end(), AData.begin(), AData.end());
  out.push_back(AStatus);
  out.insert(out.end(), AClock.begin(), AClock.end());
  out.push_back(static_cast<uint8_t>(ACode));
  out.push_back(static_cast<uint8_t>(ACode >> 8));
  // The length counts the two CRC bytes too; with no data it is 6 + 1 + 5 + 2 + 2 = 16, the
  // smallest reply the check accepts.
  const size_t length = out.size() + 2;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  // The CRC covers every byte before it, the length included, so the length is filled in first.
  const uint16_t crc = CalcCRC(out.data(), out.size());
  out.push_back(static_cast<uint8_t>(crc));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

TEST(UpiCodec, RequestsByteForByte) {
  struct TCase {
    const char* Name;
    uint8_t Address;
    uint16_t Function;
    TBytes Payload;
    uint16_t Code;
    TBytes Expected;
  };
  // Requests begin 0x55, the address, then the big-endian total length and function, then payload,
  // control code low byte first and CRC; the information request's length 0x000A matches its 10
  // bytes.
  const TCase cases[] = {
      {"information, code 1", 1, fnInfo, {}, 1, {0x55, 0x01, 0x00, 0x0A, 0x00, 0xD0, 0x01, 0x00, 0x0D, 0xA0}},
      {"password 1234 at 3", 3, fnPassword, PasswordPayload("1234"), 0x0102,
       {0x55, 0x03, 0x00, 0x12, 0x00, 0xE0, 0x31, 0x32, 0x33, 0x34, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x86, 0xB6}},
      {"current values of meter 1, parameters 1-4", 2, fnCurrent, CurrentValuesPayload(1, 0x0F), 5,
       {0x55, 0x02, 0x00, 0x18, 0x00, 0xF1, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x05, 0x00, 0x7B, 0x3C}},
      // Channels 5 to 7 and channel 30 of one command, index and tariff (N = 10).
      {"day counters 5..7", 1, fnDay, CounterPayload(5, 3, 0, 0), 7,
       {0x55, 0x01, 0x00, 0x12, 0x00, 0x40, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0xE2, 0xEC}},
      {"day counters 30", 1, fnDay, CounterPayload(30, 1, 0, 0), 8,
       {0x55, 0x01, 0x00, 0x12, 0x00, 0x40, 0x00, 0x1E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7A, 0x2C}},
      // With a longest reply of 256: 13 types, 3 meters, 4 channels per request.
      {"13 types", 1, fnTypes, RangePayload(1, static_cast<uint16_t>(RecordsFit(256, TypeRecordLength))), 9,
       {0x55, 0x01, 0x00, 0x0E, 0x00, 0xD1, 0x00, 0x01, 0x00, 0x0D, 0x09, 0x00, 0x8B, 0x0C}},
      {"3 meters", 1, fnCounters, RangePayload(1, static_cast<uint16_t>(RecordsFit(256, CounterRecordLength))), 10,
       {0x55, 0x01, 0x00, 0x0E, 0x00, 0xD2, 0x00, 0x01, 0x00, 0x03, 0x0A, 0x00, 0xD9, 0x3F}},
      {"4 channels", 1, fnChannels, RangePayload(1, static_cast<uint16_t>(RecordsFit(256, ChannelRecordLength))), 11,
       {0x55, 0x01, 0x00, 0x0E, 0x00, 0xD3, 0x00, 0x01, 0x00, 0x04, 0x0B, 0x00, 0x79, 0xAE}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Passing true keeps the code given, so the expected bytes can hold a fixed one.
    uint16_t code = c.Code;
    EXPECT_EQ(MakeRequest(c.Address, c.Function, c.Payload, code, true), c.Expected);
  }
}

TEST(UpiCodec, PayloadsOfTheBlocks) {
  // The first two bytes are the big-endian first argument, the next two the big-endian second.
  EXPECT_EQ(SinceResetPayload(0x0102, 3, 0), (TBytes{0x01, 0x02, 0x00, 0x03, 0x00, 0x00}));
  EXPECT_EQ(SinceResetPayload(1, 1, 2), (TBytes{0x00, 0x01, 0x00, 0x01, 0x02, 0x01}));
  EXPECT_EQ(CounterPayload(1, 2, 1, 3), (TBytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x03, 0x01}));
  // Bit k asks for parameter k + 1, the mask big-endian.
  EXPECT_EQ(CurrentValuesPayload(0x0203, 0x8000000000000001ull),
            (TBytes{0x02, 0x03, 0x00, 0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x01}));
  // At most 8 characters of the password, zero-filled.
  EXPECT_EQ(PasswordPayload("123456789"), (TBytes{'1', '2', '3', '4', '5', '6', '7', '8'}));
  // An empty password gives eight zero bytes.
  EXPECT_EQ(PasswordPayload(""), TBytes(8, 0));
}

TEST(UpiCodec, ControlCodeStartsAtOneWrapsAndRepeats) {
  // Within a fresh TRuntimeScope the first code taken is 1.
  TRuntimeScope scope;
  uint16_t code = 0;
  // Passing false takes a new code and stores it in code; the frame carries it low byte first at
  // bytes 6 and 7.
  TBytes frame = MakeRequest(1, fnInfo, {}, code, false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(frame[6], 1);
  EXPECT_EQ(frame[7], 0);
  // A retry sends the stored code again; a new poll takes the next.
  EXPECT_EQ(MakeRequest(1, fnInfo, {}, code, true), frame);
  MakeRequest(1, fnInfo, {}, code, false);
  EXPECT_EQ(code, 2);
  // The loop takes codes 3 to 65535, so the next two are 0 and 1: the counter wraps through zero.
  for (int i = 3; i <= 65535; ++i) NextControlCode();
  EXPECT_EQ(NextControlCode(), 0);
  EXPECT_EQ(NextControlCode(), 1);
}

// Threads taking codes together never get one twice.
TEST(UpiCodec, ControlCodesFromThreadsAreDistinct) {
  TRuntimeScope scope;
  std::vector<uint16_t> a, b;
  // Two threads take 40000 codes in all, fewer than 65536, so no value can repeat by wrapping and
  // any repeat means two threads got the same code.
  std::thread t1([&] { for (int i = 0; i < 20000; ++i) a.push_back(NextControlCode()); });
  std::thread t2([&] { for (int i = 0; i < 20000; ++i) b.push_back(NextControlCode()); });
  t1.join();
  t2.join();
  std::vector<bool> seen(65536, false);
  for (const auto* list : {&a, &b})
    for (uint16_t v : *list) {
      EXPECT_FALSE(seen[v]) << v;
      seen[v] = true;
    }
}

TEST(UpiCodec, ReplyCheckInOrder) {
  // good is a 16-byte reply with no data, the minimum size.
  const TBytes good = Reply(1, fnInfo, {}, 0, 7);
  TBytes badCrc = good;
  badCrc.back() ^= 0xFF;
  TBytes leader = good;
  leader[0] = 0x55;
  TBytes longer = Reply(1, fnInfo, {1, 2}, 0, 7);
  // The data bytes {1, 2} make 18 bytes while the length field says 16.
  longer[3] = 16;  // declares 16 of 18
  struct TCase {
    const char* Name;
    TBytes Reply;
    uint16_t Function, Code;
    uint16_t Quality;
    bool Failed;
    const char* Text;
  };
  // Each case spoils one thing and the text names the check that refused it: size, leader, length,
  // CRC, address, function, control code, then the status. Refusals set Failed, with quality 24
  // except the function mismatch at 12; statuses 0 and 1, and 6 to the password, give 192; error
  // statuses give 12 with the device's text but do not fail.
  const TCase cases[] = {
      {"nothing", {}, fnInfo, 7, 24, true, "Устройство не отвечает"},
      {"15 bytes", TBytes(good.begin(), good.begin() + 15), fnInfo, 7, 24, true,
       "Некорректный пакет, размер меньше минимального 15 < 16"},
      {"leader 0x55", leader, fnInfo, 7, 24, true, "Лидер байт \"55\" не равен C3"},
      {"length", longer, fnInfo, 7, 24, true,
       "Некорректный пакет, количество байт 18 не соотвествует указанному в пакете 16"},
      {"crc", badCrc, fnInfo, 7, 24, true, "Несовпадение контрольной суммы"},
      {"other address", Reply(2, fnInfo, {}, 0, 7), fnInfo, 7, 24, true,
       "Пришел ответ от устройства с другим номером!"},
      {"function", good, fnClock, 7, 12, true, "Несовпадение кодов функций в запросе и ответе!"},
      {"control code", good, fnInfo, 8, 24, true, "Несовпадение контрольного кода пакета!"},
      {"16 valid bytes", good, fnInfo, 7, 192, false, ""},
      {"status 1", Reply(1, fnInfo, {}, 1, 7), fnInfo, 7, 192, false, ""},
      {"status 6 to the password", Reply(1, fnPassword, {}, 6, 7), fnPassword, 7, 192, false, ""},
      {"status 6 to the clock", Reply(1, fnClock, {}, 6, 7), fnClock, 7, 12, false,
       "Устройство ответило кодом ошибки \"Доступ открыт\"!"},
      {"status 7 to the password", Reply(1, fnPassword, {}, 7, 7), fnPassword, 7, 12, false,
       "Устройство ответило кодом ошибки \"Неверный пароль\"!"},
      {"status 4", Reply(1, fnCurrent, {}, 4, 7), fnCurrent, 7, 12, false,
       "Устройство ответило кодом ошибки \"Для выполнения функции необходимо открытие доступа к УСПД\"!"},
      {"status 200", Reply(1, fnCurrent, {}, 200, 7), fnCurrent, 7, 12, false,
       "Устройство ответило кодом ошибки \"Неизвестное значение кода достоверности - 200\"!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TResponse r = CheckPacket(c.Reply, 1, c.Function, c.Code);
    EXPECT_EQ(r.Quality, c.Quality);
    EXPECT_EQ(r.Failed, c.Failed);
    EXPECT_EQ(r.Text, c.Text);
    // No case carries data bytes, so Data is empty whether or not the reply passed.
    EXPECT_TRUE(r.Data.empty());
    // An error status is not asked again; status 4 asks for the password.
    EXPECT_EQ(r.NoRetry, !c.Failed && c.Quality == 12);
    EXPECT_EQ(r.AskPassword, !c.Failed && r.Status == 4);
  }
}

TEST(UpiCodec, ReplyClockAndData) {
  // The clock bytes 30, 12, 15, 6, 24 read as minute, hour, day, month and two-digit year:
  // 15.06.2024 12:30:00.
  const TResponse r = CheckPacket(Reply(1, fnClock, {1, 2, 3}, 0, 9, {30, 12, 15, 6, 24}), 1, fnClock, 9);
  EXPECT_EQ(r.Data, (TBytes{1, 2, 3}));
  EXPECT_DOUBLE_EQ(r.DT, EncodeDateTime(2024, 6, 15, 12, 30, 0, 0));
  // 31 February: the local time now.
  const TDateTime before = Now();
  const TResponse feb = CheckPacket(Reply(1, fnClock, {}, 0, 9, {0, 0, 31, 2, 24}), 1, fnClock, 9);
  EXPECT_FALSE(feb.Failed);
  // An impossible date does not fail the reply; DT falls back to the local time, bracketed by the
  // two Now() calls.
  EXPECT_GE(feb.DT, before);
  EXPECT_LE(feb.DT, Now());
}

TEST(UpiCodec, DataSize) {
  struct TCase {
    uint8_t Status;
    size_t Size, Expected;
    bool Exact;
    uint16_t Quality;
  };
  // With status 0 and Exact the size must equal the expected one; without Exact more bytes pass
  // but fewer give 12 (8 < 12). Status 1 passes any size, shorter or longer.
  const TCase cases[] = {
      {0, 82, 82, true, 192}, {0, 81, 82, true, 12},  {0, 83, 82, true, 12},  {0, 83, 82, false, 192},
      {0, 8, 12, false, 12},  {1, 0, 82, true, 192},  {1, 100, 6, true, 192},
  };
  for (const TCase& c : cases) {
    TResponse r;
    r.Status = c.Status;
    r.Quality = 192;
    r.Data.assign(c.Size, 0);
    EXPECT_EQ(CheckDataSize(r, c.Expected, c.Exact), c.Quality) << int(c.Status) << " " << c.Size;
  }
  EXPECT_EQ(DataSizeText("Блок №1"), "Блок №1: некорректный пакет c информацией");
}

// An 82-byte information block with its fields at the offsets DecodeInfo reads.
TBytes InfoData() {
  TBytes data(82, 0);
  const char info[] = "  SEM-3 \x01";
  std::copy(info, info + sizeof info - 1, data.begin());
  const char object[] = "\xCF\xEE\xE4\xF1\xF2\xE0\xED\xF6\xE8\xFF";  // "Подстанция" in 1251
  std::copy(object, object + sizeof object - 1, data.begin() + 32);
  // The serial, big-endian: 0x0001E240 = 123456.
  data[64] = 0x00; data[65] = 0x01; data[66] = 0xE2; data[67] = 0x40;
  // The low bytes of the big-endian words from byte 68 get 1 to 7; byte 80 then raises word 6 to
  // 0x0107.
  for (int i = 0; i < 7; ++i) data[69 + 2 * i] = static_cast<uint8_t>(i + 1);
  data[80] = 0x01;  // reply length 0x0107
  return data;
}

TEST(UpiCodec, InformationDecodedAndBoundedByItsData) {
  const TInfo full = DecodeInfo(InfoData());
  // The surrounding spaces and the 0x01 byte do not reach the decoded text.
  EXPECT_EQ(full.Info, "SEM-3");
  EXPECT_EQ(full.Object, "Подстанция");
  EXPECT_EQ(full.Serial, 123456u);
  EXPECT_EQ(full.Words[0], 1);
  EXPECT_EQ(full.Words[6], 0x0107);
  // A short (status-1) block: what it lacks stays empty.
  const TBytes data = InfoData();
  // 71 bytes hold word 0 (bytes 68 and 69) but not word 1, which needs byte 71.
  const TInfo part = DecodeInfo(TBytes(data.begin(), data.begin() + 71));
  EXPECT_TRUE(part.Object.has_value());
  EXPECT_EQ(part.Serial, 123456u);
  EXPECT_EQ(part.Words[0], 1);
  EXPECT_FALSE(part.Words[1].has_value());
  EXPECT_FALSE(part.Words[6].has_value());
  // Ten bytes give no Info at all.
  EXPECT_FALSE(DecodeInfo(TBytes(10, 'x')).Info.has_value());
}

TEST(UpiCodec, ClockDecoded) {
  // The bytes run seconds, minutes, hour, day, month, year; hour 25 is kept as a part, but no date
  // is made.
  const TClockData c = DecodeClock({0, 0, 25, 1, 1, 24});
  EXPECT_EQ(c.Parts[2], 25);
  EXPECT_FALSE(c.DT.has_value());
  const TClockData ok = DecodeClock({5, 4, 3, 2, 1, 24});
  ASSERT_TRUE(ok.DT.has_value());
  EXPECT_DOUBLE_EQ(*ok.DT, EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  // Two bytes fill only the seconds and minutes.
  const TClockData part = DecodeClock({5, 4});
  EXPECT_EQ(part.Parts[1], 4);
  EXPECT_FALSE(part.Parts[2].has_value());
  EXPECT_FALSE(part.DT.has_value());
}

TEST(UpiCodec, ValuesAndRecordsDecoded) {
  // 1.5 and -2 big-endian, then two stray bytes.
  const std::vector<float> v = DecodeFloats({0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 0xAA, 0xBB});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FLOAT_EQ(v[0], 1.5f);
  EXPECT_FLOAT_EQ(v[1], -2.0f);
  // Records are ten bytes, six clock bytes then a big-endian float; 21 bytes give two records and
  // the last byte is dropped. The second record's 31 February leaves its time empty but keeps its
  // value.
  const std::vector<TSinceReset> r =
      DecodeSinceReset({10, 20, 3, 15, 6, 24, 0x3F, 0xC0, 0, 0, 0, 0, 0, 31, 2, 24, 0x3F, 0x80, 0, 0, 1});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_DOUBLE_EQ(*r[0].Time, EncodeDateTime(2024, 6, 15, 3, 20, 10, 0));
  EXPECT_FLOAT_EQ(r[0].Value, 1.5f);
  EXPECT_FALSE(r[1].Time.has_value());
  EXPECT_FLOAT_EQ(r[1].Value, 1.0f);
}

TEST(UpiCodec, ConfigurationRecords) {
  // DecodeUspdInfo reads a whole reply, leader included, and wants at least 98 bytes; 97 are
  // refused.
  TBytes info(98, 0);
  info[0] = 0xC3;
  info[38] = 'O';
  // Serial big-endian from byte 70: 0x00003039 = 12345; bytes 86 and 87 give a longest reply of
  // 0x0100 = 256.
  info[70] = 0; info[71] = 0; info[72] = 0x30; info[73] = 0x39;
  info[77] = 4; info[81] = 2; info[83] = 10; info[85] = 3; info[86] = 1; info[87] = 0;
  const auto u = DecodeUspdInfo(info);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Channels, 4);
  EXPECT_EQ(u->Tariffs, 2);
  EXPECT_EQ(u->MaxDevices, 10);
  EXPECT_EQ(u->Devices, 3);
  EXPECT_EQ(u->MaxReply, 256);
  EXPECT_EQ(u->Object, "O");
  EXPECT_EQ(u->Serial, 12345u);
  EXPECT_FALSE(DecodeUspdInfo(TBytes(97, 0)).has_value());

  // Type records are 18 bytes from the data start at byte 6, a big-endian id then the name; the
  // second id sits at 24 and 25.
  TBytes types = Reply(1, fnTypes, TBytes(18 * 2 + 5, 0), 0, 1);
  types[6] = 0; types[7] = 5; types[8] = 'A';
  types[24] = 0; types[25] = 7;
  const auto t = DecodeTypes(types);
  ASSERT_EQ(t.size(), 2u);  // the 5 stray bytes make no record
  EXPECT_EQ(t[0].Id, 5);
  EXPECT_EQ(t[0].Name, "A");
  EXPECT_EQ(t[1].Id, 7);

  TBytes meters = Reply(1, fnCounters, TBytes(64, 0), 0, 1);
  // 64 data bytes hold one counter record; each field is set through the low byte of its
  // big-endian value.
  meters[7] = 2; meters[9] = 5; meters[13] = 9; meters[15] = 4; meters[17] = 3; meters[37] = 0x01;
  const auto m = DecodeCounters(meters);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Number, 2);
  EXPECT_EQ(m[0].Type, 5);
  EXPECT_EQ(m[0].Serial, 9u);
  EXPECT_EQ(m[0].NetNum, 4);
  EXPECT_EQ(m[0].Channels, 3);
  EXPECT_EQ(m[0].Mask, 1u);

  TBytes channels = Reply(1, fnChannels, TBytes(52, 0), 0, 1);
  // Channel and meter numbers are big-endian from byte 6, the name at byte 26.
  channels[7] = 6; channels[9] = 2; channels[26] = 'K';
  const auto c = DecodeChannels(channels);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Channel, 6);
  EXPECT_EQ(c[0].Meter, 2);
  EXPECT_EQ(c[0].Name, "K");
  // Ten bytes hold no record, so the list is empty.
  EXPECT_TRUE(DecodeChannels(TBytes(10, 0)).empty());
}

TEST(UpiCatalogue, ParameterNamesAndGroups) {
  // Names run from 1 to 64; 24 has no name of its own and gets a numbered placeholder; 0 and 65
  // give empty strings.
  EXPECT_EQ(CurrentParamName(1), "Активная мощность (фаза 1)");
  EXPECT_EQ(CurrentParamName(23), "Частота");
  EXPECT_EQ(CurrentParamName(24), "Неизвестный параметр №24");
  EXPECT_EQ(CurrentParamName(0), "");
  EXPECT_EQ(CurrentParamName(65), "");
  EXPECT_EQ(std::size(CounterGroups), 7u);
}

}  // namespace
}  // namespace zorvu
