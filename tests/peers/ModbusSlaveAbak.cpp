/*
 * Emulates an archive read through Modbus registers. LoadAbakArchive fills a file-scope table
 * keyed by archive number, period, date and hour. AbakArchiveBeforeReply runs before each reply:
 * it takes a command write, looks the record up and later copies it into the register image. The
 * pending flag, busy counter and answer record carry state from the command to the data read, so a
 * new command replaces one still unanswered.
 */
#include "ModbusSlaveAbak.h"

#include "ModbusSlaveArchive.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace zorvu::peers {

namespace {

constexpr int kCmdStart = 10800;
constexpr int kReadFlag = 10809;
constexpr int kValid = 10811;
constexpr int kParams = 10812;
constexpr int kParamCount = 22;

using TKey = std::tuple<int, int, int, int, int, int>;  // number, period, day, month, year, hour

struct TRecord {
  int Valid = 0;
  double Values[kParamCount] = {};
};

std::map<TKey, TRecord> GTable;
int GBusyReads = 0;
// The record asked for and the reads it still stays busy for.
bool GPending = false;
int GBusyLeft = 0;
TRecord GAnswer;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutDouble(uint16_t* ARegisters, int AAddr, double AValue) {
  uint64_t bits = 0;
  std::memcpy(&bits, &AValue, sizeof bits);
  // Low word first: bits 0..15 of the double go to AAddr and bits 48..63 to AAddr + 3.
  for (int i = 0; i < 4; ++i) ARegisters[AAddr + i] = static_cast<uint16_t>(bits >> (16 * i));
}

}  // namespace

bool LoadAbakArchive(const std::string& APath, int ABusyReads, std::string& AError) {
  GBusyReads = ABusyReads;
  return ReadArchiveTable(APath, AError, [](const TArchiveLineHead& AHead, std::istringstream& AFields) {
    TRecord record;
    if (!(AFields >> record.Valid)) return false;
    for (double& value : record.Values)
      if (!(AFields >> value)) break;
    // A later line with the same key replaces the earlier one, and values the line lacks keep
    // their zero.
    GTable[TKey{AHead.First, AHead.Second, AHead.Day, AHead.Month, AHead.Year, AHead.Hour}] = record;
    return true;
  });
}

std::string AbakArchiveBeforeReply(const uint8_t* APdu, int ALength, uint16_t* ARegisters, int ASize) {
  // The image must have more than 10900 registers to reach the last parameter word, and the PDU
  // must hold function, address and count.
  if (ASize <= kParams + 4 * kParamCount || ALength < 5) return "";
  const int function = APdu[0], address = Word(APdu + 1), count = Word(APdu + 3);
  if (function == 0x10 && address == kCmdStart && count == 10 && ALength >= 6 + 20) {
    const uint8_t* values = APdu + 6;
    auto reg = [&](int AIndex) { return static_cast<int>(Word(values + 2 * AIndex)); };
    if (reg(9) != 1) return "";
    // reg(i) is the written value of register 10800 + i. The key takes number and period from
    // 10804 and 10805, then day, month, year and hour from 10800..10803.
    const TKey key{reg(4), reg(5), reg(0), reg(1), reg(2), reg(3)};
    auto it = GTable.find(key);
    GAnswer = it == GTable.end() ? TRecord{} : it->second;
    GPending = true;
    GBusyLeft = GBusyReads;
    char text[96];
    std::snprintf(text, sizeof text, "abak record %d %d %02d.%02d.%04d %02d %s", reg(4), reg(5), reg(0), reg(1), reg(2),
                  reg(3), it == GTable.end() ? "missing" : "found");
    return text;
  }
  const bool readsFlag = (function == 0x03 || function == 0x04) && address <= kReadFlag && address + count > kReadFlag;
  if (!readsFlag || !GPending) return "";
  // With ABusyReads 2, the first two reads covering 10809 see the flag at 1, and the third gets
  // the record with the flag cleared.
  if (GBusyLeft > 0) {
    --GBusyLeft;
    ARegisters[kReadFlag] = 1;
    return "";
  }
  ARegisters[kValid] = static_cast<uint16_t>(GAnswer.Valid);
  for (int i = 0; i < kParamCount; ++i) PutDouble(ARegisters, kParams + 4 * i, GAnswer.Values[i]);
  ARegisters[kReadFlag] = 0;
  GPending = false;
  return "";
}

}  // namespace zorvu::peers
