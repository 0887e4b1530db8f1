// The Pulsar Modbus counter without a peer: its register catalogue for 10 and 16 channels
// against the golden dumps, how a tag binds to a row, the archive command bytes, record steps
// and depths, and its settings (the channel count, "maxregs" below 2).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "tests/unit/FrameBytes.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// Writes one tab-separated line per register row: group, name, description, address in hex with
// 0x, index, value type, and ro or rw.
std::string PulsarModbusDump(const TPulsarModbusCounter& ADevice) {
  std::ostringstream out;
  for (size_t i = 0; i < ADevice.ParamsCount(); ++i) {
    const TPulsarModbusParam& row = *ADevice.GetParam(static_cast<int>(i));
    // std::hex stays set on the stream, so std::dec follows the address; otherwise the index would
    // also print in hex.
    out << row.Group << '\t' << row.Name << '\t' << row.Description << '\t' << std::hex << "0x" << row.Addres
        << std::dec << '\t' << int(row.Index) << '\t' << row.vType << '\t' << (row.ReadOnly ? "ro" : "rw") << '\n';
  }
  return out.str();
}

// Reads the golden file from the source tree. A missing file gives an empty string, so the
// comparison fails.
std::string PulsarModbusGolden(const std::string& AName) {
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/" + AName);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(PulsarModbusCatalogue, GroupCountsAndGoldenDumps) {
  test::TTagFixture fixture;
  // Per-channel groups hold one row per channel, and the flag rows number 20 for 16 channels and
  // 14 for 10.
  struct TCase {
    TPulsarModbusType Type;
    const char* File;
    size_t PerChannel, Flags;
  } cases[] = {{pmtCH16, "pulsar_modbus16.txt", 16, 20}, {pmtCH10, "pulsar_modbus10.txt", 10, 14}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    auto device = MakeDevice<TPulsarModbusCounter>();
    // The counter type is set before the catalogue is read, because the row counts below depend on
    // it.
    device->SetCounterType(c.Type);
    const std::vector<std::pair<std::string, size_t>> groups = {
        {"Системное время", 6},         {"Текущие значения", c.PerChannel},  {"Веса импульсов", c.PerChannel},
        {"Длительности импульсов", c.PerChannel}, {"Длительности пауз", c.PerChannel},
        {"Флаги контроллера", c.Flags}, {"Команда чтения архива", 14},       {"Массив архивных значений", 62}};
    std::vector<std::string> names;
    for (const auto& [group, count] : groups) {
      names.push_back(group);
      EXPECT_EQ(device->GetParamsList(group).size(), count) << group;
    }
    EXPECT_EQ(device->ParamsGroups(), names);
    // Three history groups of one tag per channel.
    EXPECT_EQ(device->HistoryTags().Count(), static_cast<int>(3 * c.PerChannel));
    const std::string dump = PulsarModbusDump(*device);
    EXPECT_EQ(dump, PulsarModbusGolden(c.File));
    // On a mismatch, a new dump is written beside the test binary to check against the tables.
    if (dump != PulsarModbusGolden(c.File)) std::ofstream(std::string(c.File) + ".new") << dump;
  }
}

TEST(PulsarModbusCatalogue, TagsBindToTheirRows) {
  test::TTagFixture fixture;
  auto device = MakeDevice<TPulsarModbusCounter>();
  // Each case gives the expected binding: register space, address (used for writes too), format,
  // and, when bits are on, bits 8 to 15 of the register. Archive value 62 sits at 0x100 + 122, two
  // registers per value: (62 − 1) × 2 = 122.
  struct TCase {
    const char* Param;
    TModbusSpaceType Space;
    uint16_t Addr;
    TModbusFormat Format;
    bool Bits;
    int FirstBit;
    bool ReadOnly;
  } cases[] = {
      {"Текущие значения.Канал №3", msRHR, 0x24, mf_3210, false, 0, false},
      {"Системное время.Месяц", msRHR, 0, mf_01, true, 8, false},
      {"Команда чтения архива.Канал", msRHR, 9, mf_01, true, 8, false},
      {"Флаги контроллера.Ошибка диода №16", msRC, 31, mf_None, false, 0, true},
      {"Флаги контроллера.Неисправность EEPROM", msRC, 47, mf_None, false, 0, false},
      {"Массив архивных значений.Архивное значение №62", msRHR, 0x100 + 122, mf_3210, false, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Param);
    const TPulsarModbusParam* param = device->FindParam(c.Param);
    ASSERT_NE(param, nullptr);
    TPulsarModbusTag tag;
    tag.BindParam(*param, true);
    EXPECT_EQ(tag.SpaceType(), c.Space);
    EXPECT_EQ(tag.Addr(), c.Addr);
    // The write address equals the read address for every row here.
    EXPECT_EQ(tag.WriteAddr(), c.Addr);
    if (c.Format != mf_None) {
      EXPECT_EQ(tag.DataFormat(), c.Format);
    }
    EXPECT_EQ(tag.EnableBits(), c.Bits);
    if (c.Bits) {
      EXPECT_EQ(tag.FirstBit(), c.FirstBit);
      EXPECT_EQ(tag.LastBit(), c.FirstBit + 7);
    }
    EXPECT_EQ(tag.GetOnlyForRead(), c.ReadOnly);
    EXPECT_EQ(tag.InternalName(), c.Param);
    EXPECT_EQ(tag.Name(), param->Name);
  }
  // A default counter has no channel 17, and a negative index returns nullptr.
  EXPECT_EQ(device->FindParam("Текущие значения.Канал №17"), nullptr);
  EXPECT_EQ(device->GetParam(-1), nullptr);
}

// Seconds and milliseconds are always zero; the minute defaults to zero.
TDateTime PmTime(int AYear, int AMonth, int ADay, int AHour, int AMinute = 0) {
  return EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, 0, 0);
}

// Per the expected bytes, the command is start year − 2000, month, day, hour, minute, second, the
// same six for the end, then the period (1 hour, 2 day, 3 month) and the channel. For example,
// 2024-02-28 22:00 gives 18 02 1C 16 00 00, and channel 16 gives 10.
TEST(PulsarModbusArchive, CommandBytesStepsAndDepths) {
  EXPECT_EQ(PulsarArchiveCommand(PmTime(2024, 3, 1, 0), PmTime(2024, 3, 5, 0), ppDay, 7),
            testkit::Hex("18 03 01 00 00 00 18 03 05 00 00 00 02 07"));
  EXPECT_EQ(PulsarArchiveCommand(PmTime(2024, 2, 28, 22), PmTime(2024, 2, 29, 7), ppHour, 16),
            testkit::Hex("18 02 1C 16 00 00 18 02 1D 07 00 00 01 10"));
  EXPECT_EQ(PulsarArchiveCommand(PmTime(2023, 11, 1, 0), PmTime(2024, 1, 1, 0), ppMonth, 1),
            testkit::Hex("17 0B 01 00 00 00 18 01 01 00 00 00 03 01"));
  // Truncate cuts to the start of the period: the hour, midnight for a day, the first at midnight
  // for a month. Step moves N periods and keeps the rest, clamping the day for months, so 31
  // January + 1 month is 29 February 2024, and −13 months from 2024-01-15 is 2022-12-15.
  struct TStep {
    TPulsarPeriod Period;
    TDateTime From;
    int N;
    TDateTime Truncated, Stepped;
  } steps[] = {
      {ppHour, PmTime(2024, 2, 29, 23, 40), 1, PmTime(2024, 2, 29, 23), PmTime(2024, 3, 1, 0, 40)},
      {ppDay, PmTime(2024, 3, 1, 12, 30), -1, PmTime(2024, 3, 1, 0), PmTime(2024, 2, 29, 12, 30)},
      {ppMonth, PmTime(2024, 1, 31, 5), 1, PmTime(2024, 1, 1, 0), PmTime(2024, 2, 29, 5)},
      {ppMonth, PmTime(2024, 1, 15, 0), -13, PmTime(2024, 1, 1, 0), PmTime(2022, 12, 15, 0)},
  };
  for (const TStep& s : steps) {
    EXPECT_EQ(DateTimeToMs(TruncatePulsarTime(s.From, s.Period)), DateTimeToMs(s.Truncated)) << int(s.Period);
    EXPECT_EQ(DateTimeToMs(StepPulsarTime(s.From, s.N, s.Period)), DateTimeToMs(s.Stepped)) << int(s.Period);
  }
  // Archive depth in records depends on counter type: 696 hourly for 16 channels, 1080 for 10.
  EXPECT_EQ(PulsarArchiveDepth(ppHour, pmtCH16), 696);
  EXPECT_EQ(PulsarArchiveDepth(ppHour, pmtCH10), 1080);
  EXPECT_EQ(PulsarArchiveDepth(ppDay, pmtCH16), 180);
  EXPECT_EQ(PulsarArchiveDepth(ppMonth, pmtCH10), 60);
}

TEST(PulsarModbusCounter, SettingsKeepTheChannelsAndRaiseTooFewRegisters) {
  test::TTagFixture fixture;
  auto device = MakeDevice<TPulsarModbusCounter>();
  EXPECT_EQ(device->MaxRegsCount(), 20);
  EXPECT_EQ(device->DeviceType(), dtPulsarModbusCounter);
  auto group = device->CreateGroup(nullptr);
  group->SetName("G");
  TGroup* user = group.get();
  device->Groups().Add(std::move(group));
  for (int channel : {2, 12}) {
    auto tag = std::make_unique<TPulsarModbusTag>();
    tag->BindParam(*device->FindParam("Текущие значения.Канал №" + std::to_string(channel)), true);
    tag->SetName("C" + std::to_string(channel));
    tag->SetGroup(user);
    device->AddTag(std::move(tag));
  }
  TXmlConfig xml;
  device->SaveSettings(*xml.GetRoot());
  pugi::xml_node node = xml.Document().document_element();
  // The default counter saves countertype 1 and trycount 3.
  EXPECT_EQ(node.attribute("countertype").as_int(), 1);
  EXPECT_EQ(node.attribute("trycount").as_int(), 3);
  // No blocks element is saved for this device.
  EXPECT_FALSE(node.child("blocks"));
  node.attribute("countertype").set_value(0);
  // maxregs 1 is below the minimum. Loading raises it to 2 and logs the value read.
  node.attribute("maxregs").set_value(1);

  auto loaded = MakeDevice<TPulsarModbusCounter>();
  loaded->LoadSettings(node);
  EXPECT_EQ(loaded->CounterType(), pmtCH10);
  EXPECT_EQ(loaded->MaxRegsCount(), 2);
  // 30 is three history groups of one tag for each of the 10 channels.
  EXPECT_EQ(loaded->HistoryTags().Count(), 30);
  bool logged = false;
  for (const std::string& line : fixture.Log->Lines()) logged = logged || line.find("\"maxregs\" = 1") != std::string::npos;
  EXPECT_TRUE(logged);
  // Channel 12 names no row of a 10-channel counter: its binding is cleared, and a copy drops it.
  auto copy = loaded->CloneSelf();
  // A non-empty internal name marks a tag that is still bound; only channel 2 is counted.
  int bound = 0;
  for (int i = 0; i < copy->Tags().Count(); ++i)
    if (auto* tag = dynamic_cast<TPulsarModbusTag*>(copy->Tags().GetItem(i)); tag && !tag->InternalName().empty())
      ++bound;
  EXPECT_EQ(bound, 1);
}

}  // namespace
}  // namespace zorvu
