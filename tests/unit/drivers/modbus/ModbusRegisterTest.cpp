/*
 * Checks TModbusRegister, a Modbus tag, against its defaults, how many registers each data type
 * takes, how read and write addresses are parsed and printed in decimal or hex with an optional
 * bit part, and how the tag is imported from CSV fields and saved to and loaded from XML. The last
 * test stores a value in a TModbusSpace image and reads it back through the tag's Point(), which
 * hands the tag's settings to the image readers. MakeTag sets the type and register space first,
 * because the register count and address parsing depend on both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/modbus/ModbusRegister.h"
#include "foundation/ConvertErrors.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {
namespace {

// Returns an owned tag so each case can vary its type and space. The space defaults to the holding
// registers, which is also what a new tag reports.
std::unique_ptr<TModbusRegister> MakeTag(uint16_t type, TModbusSpaceType space = msRHR) {
  auto tag = std::make_unique<TModbusRegister>();
  tag->SetvType(type);
  tag->SetSpaceType(space);
  return tag;
}

TEST(ModbusRegister, NewTag) {
  TModbusRegister tag;
  EXPECT_EQ(tag.SpaceType(), msRHR);
  EXPECT_EQ(tag.DataFormat(), mf_None);
  EXPECT_EQ(tag.FirstBit(), 0);
  EXPECT_EQ(tag.LastBit(), 15);
  EXPECT_EQ(tag.StringType(), mstASCII);
  EXPECT_FALSE(tag.SplitAddres());
  EXPECT_FALSE(tag.UnixTime());
  EXPECT_EQ(tag.CommandString(), "READ HOLD REGS (0x03)");
  EXPECT_EQ(tag.BitsString(), "0 .. 15");
}

TEST(ModbusRegister, RegisterCountByType) {
  struct Case {
    uint16_t type;
    bool unixTime;
    int regs;
  };
  // Only the string keeps the requested count of 5. Every other type takes the width of its value:
  // 1 register for 16 bits, 2 for 32 and 4 for 64. A date takes 2 registers only as Unix time.
  const Case cases[] = {{varBoolean, false, 1}, {varSmallint, false, 1}, {varWord, false, 1},
                        {varInteger, false, 2}, {varLongWord, false, 2}, {varSingle, false, 2},
                        {varDate, true, 2},     {varDate, false, 4},     {varDouble, false, 4},
                        {varInt64, false, 4},   {varUInt64, false, 4},   {varOleStr, false, 5}};
  for (const auto& c : cases) {
    auto tag = MakeTag(c.type);
    tag->SetUnixTime(c.unixTime);
    tag->SetRegsCount(5);
    EXPECT_EQ(tag->GetRegsCount(), c.regs) << c.type;
  }
  auto text = MakeTag(varOleStr);
  text->SetRegsCount(1000000);  // bounded by the register space
  EXPECT_EQ(text->GetRegsCount(), 65536);
  // Counts are clamped into 0..65536 rather than refused, so 1000000 gives 65536 and -3 gives 0.
  text->SetRegsCount(-3);
  EXPECT_EQ(text->GetRegsCount(), 0);
}

TEST(ModbusRegister, AddressText) {
  auto word = MakeTag(varSmallint);
  // The second argument picks the write address and the third picks hex parsing. "1A2B" in hex is
  // 6699, so the same address prints either way.
  word->StringToAddr("1A2B", false, true);
  EXPECT_EQ(word->Addr(), 0x1A2B);
  EXPECT_EQ(word->AddrToString(false, true), "1A2B");
  EXPECT_EQ(word->AddrToString(false, false), "6699");
  word->StringToAddr("ff", true, true);
  EXPECT_EQ(word->WriteAddr(), 0xFF);
  // Hex output is padded to four digits, so 0xFF prints as 00FF.
  EXPECT_EQ(word->AddrToString(true, true), "00FF");

  struct Bad {
    const char* text;
    bool hex;
    const char* message;  // nullptr: any conversion error
  };
  // Hex text over four digits and hex text with a foreign character raise messages checked word
  // for word. Empty, non-numeric, over 65535 or negative decimal text only has to raise some
  // EConvertError.
  const Bad bad[] = {
      {"12345", true, "Количество символов в строке не должно быть более 4"},
      {"12G", true, "Некорректный символ: G"},
      {"", false, nullptr},
      {"abc", false, nullptr},
      {"70000", false, nullptr},
      {"-1", false, nullptr},
  };
  for (const auto& b : bad) {
    try {
      word->StringToAddr(b.text, false, b.hex);
      // Reached only when StringToAddr did not throw.
      ADD_FAILURE() << b.text;
    } catch (const EConvertError& e) {
      if (b.message) {
        EXPECT_STREQ(e.what(), b.message);
      }
    }
  }

  auto bit = MakeTag(varBoolean);
  // For a boolean in a register space, the part after the dot is the bit. 20 is beyond 15 and is
  // stored as 15.
  bit->StringToAddr("10.20", false, false);
  EXPECT_EQ(bit->Addr(), 10);
  EXPECT_EQ(bit->BitAddr(), 15);
  EXPECT_EQ(bit->AddrToString(false, false), "10.15");
  // In hex mode only the register part is hex and padded; the bit stays decimal.
  EXPECT_EQ(bit->AddrToString(false, true), "000A.15");
  // An address without a dot resets the bit to 0.
  bit->StringToAddr("12", false, false);
  EXPECT_EQ(bit->BitAddr(), 0);
  // In the coil space a boolean has no bit part: it prints without a dot, and a dotted address is
  // refused.
  auto coil = MakeTag(varBoolean, msRC);
  coil->StringToAddr("7", false, false);
  EXPECT_EQ(coil->AddrToString(false, false), "7");
  EXPECT_THROW(coil->StringToAddr("7.1", false, false), EConvertError);

  bit->SetAddr(10);
  bit->SetBitAddr(1);
  bit->SetWriteAddr(10);
  bit->SetWriteBitAddr(1);
  // The write address is shown after a slash only when it differs from the read one: 10.1 alone,
  // then 10.1/20.1 once the write address is 20.
  EXPECT_EQ(bit->GetAddressString(), "10.1");
  bit->SetWriteAddr(20);
  EXPECT_EQ(bit->GetAddressString(), "10.1/20.1");
}

TEST(ModbusRegister, CsvTypeCodes) {
  TModbusRegister tag;
  // Code 32775 selects varDate with Unix time, and 32776 selects varOleStr with Unicode text.
  // GetTypeCSVString gives the same code back, so the variant survives a CSV round trip.
  tag.ApplyCSVField("type", "32775", nullptr);
  EXPECT_EQ(tag.GetvType(), varDate);
  EXPECT_TRUE(tag.UnixTime());
  EXPECT_EQ(tag.GetTypeCSVString(), "32775");
  tag.ApplyCSVField("type", "32776", nullptr);
  EXPECT_EQ(tag.GetvType(), varOleStr);
  EXPECT_EQ(tag.StringType(), mstUnicode);
  EXPECT_EQ(tag.GetTypeCSVString(), "32776");
  EXPECT_EQ(tag.GetvTypeString(), "String (Unicode)");
  tag.ApplyCSVField("type", "8", nullptr);  // the string type stays as it is
  EXPECT_EQ(tag.StringType(), mstUnicode);
  tag.SetStringType(mstASCII);
  EXPECT_EQ(tag.GetvTypeString(), "String (ASCII)");
  EXPECT_THROW(tag.ApplyCSVField("type", "abc", nullptr), EConvertError);
}

TEST(ModbusRegister, CsvLine) {
  auto tag = MakeTag(varSingle, msRIR);
  tag->SetName("t");
  tag->SetAddr(100);
  tag->SetDataFormat(mf_3210);
  tag->SetWriteAddr(100);
  tag->SetPollOnce(true);
  // The fields follow the header order used below. The size field is 2 because a single always
  // takes two registers.
  EXPECT_EQ(tag->MakeCSVTagFields(), "t;4;;;FULL;True;100;0;2;6;3;100;0;False;0;15;False");

  const std::vector<std::string> header = {"name",  "type",   "group", "desc",   "access",   "pollonce",
                                           "addr",  "baddr",  "size",  "format", "space",    "waddr",
                                           "wbaddr", "enbits", "bitfirst", "bitlast", "splitaddr"};
  TModbusRegister imported;
  // Size 7 is kept because the type is a string. waddr 99 and wbaddr 3 are not taken, because
  // splitaddr is False.
  imported.ProcessCSVData(
      header, {"s", "8", "", "", "READ", "False", "20", "0", "7", "2", "2", "99", "3", "True", "4", "7", "False"},
      nullptr);
  EXPECT_EQ(imported.GetvType(), varOleStr);
  EXPECT_EQ(imported.GetRegsCount(), 7);
  EXPECT_EQ(imported.Addr(), 20);
  EXPECT_EQ(imported.DataFormat(), mf_10);
  EXPECT_TRUE(imported.EnableBits());
  EXPECT_EQ(imported.FirstBit(), 4);
  EXPECT_EQ(imported.LastBit(), 7);
  // Without the split setting the write address follows the read one.
  EXPECT_EQ(imported.WriteAddr(), 20);
  EXPECT_EQ(imported.WriteBitAddr(), 0);

  auto word = MakeTag(varWord);
  EXPECT_FALSE(word->ApplyCSVField("size", "9", nullptr));  // only strings take a size
  EXPECT_EQ(word->GetRegsCount(), 1);
  // Each value is refused by its field and must throw rather than be clamped.
  for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"addr", "65536"}, {"baddr", "16"}, {"format", "15"}, {"space", "4"}, {"bitlast", "-1"},
           {"enbits", "maybe"}}) {
    EXPECT_ANY_THROW(word->ApplyCSVField(name, value, nullptr)) << name;
  }
}

TEST(ModbusRegister, XmlRoundTripAndDefaults) {
  auto tag = MakeTag(varOleStr, msRIR);
  tag->SetName("s");
  tag->SetAddr(300);
  tag->SetBitAddr(2);
  tag->SetSplitAddres(true);
  tag->SetWriteAddr(400);
  tag->SetWriteBitAddr(5);
  tag->SetRegsCount(12);
  tag->SetDataFormat(mf_10);
  tag->SetEnableBits(true);
  tag->SetFirstBit(3);
  tag->SetLastBit(9);
  tag->SetStringType(mstUnicode);
  TXmlConfig config;
  auto node = config.GetRoot()->AppendNode("tag");
  // The saved text is reparsed with pugixml, so loading reads a plain document, as it would from a
  // file.
  tag->SaveSettings(*node);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(config.GetText().c_str()));
  TModbusRegister loaded;
  loaded.LoadSettings(doc.child("root").child("tag"));
  EXPECT_EQ(loaded.Addr(), 300);
  EXPECT_EQ(loaded.BitAddr(), 2);
  EXPECT_TRUE(loaded.SplitAddres());
  EXPECT_EQ(loaded.WriteAddr(), 400);
  EXPECT_EQ(loaded.WriteBitAddr(), 5);
  EXPECT_EQ(loaded.GetRegsCount(), 12);
  EXPECT_EQ(loaded.DataFormat(), mf_10);
  EXPECT_EQ(loaded.SpaceType(), msRIR);
  EXPECT_TRUE(loaded.EnableBits());
  EXPECT_EQ(loaded.FirstBit(), 3);
  EXPECT_EQ(loaded.LastBit(), 9);
  EXPECT_EQ(loaded.StringType(), mstUnicode);

  // CloneSelf returns the base type. The cast shows the copy keeps the concrete class and its
  // write address and size.
  auto copy = loaded.CloneSelf();
  auto* same = dynamic_cast<TModbusRegister*>(copy.get());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->WriteAddr(), 400);
  EXPECT_EQ(same->GetRegsCount(), 12);

  // Defaults on reading; waddr is read only with splitaddr.
  ASSERT_TRUE(doc.load_string("<tag type=\"8\" addr=\"7\" baddr=\"3\" waddr=\"9\"/>"));
  TModbusRegister partial;
  // Missing attributes take defaults: size 1, mf_1032, the holding registers and last bit 15.
  // Without splitaddr the write address and bit follow the read ones, so waddr 9 is ignored and
  // the write bit is 3.
  partial.LoadSettings(doc.child("tag"));
  EXPECT_EQ(partial.Addr(), 7);
  EXPECT_EQ(partial.WriteAddr(), 7);
  EXPECT_EQ(partial.WriteBitAddr(), 3);
  EXPECT_EQ(partial.GetRegsCount(), 1);
  EXPECT_EQ(partial.DataFormat(), mf_1032);
  EXPECT_EQ(partial.SpaceType(), msRHR);
  EXPECT_EQ(partial.LastBit(), 15);
  // Damaged values are not read as defaults: the tag is refused.
  for (const char* damaged : {R"(size="99999999")", R"(format="77")", R"(space="9")"}) {
    ASSERT_TRUE(doc.load_string((std::string("<tag type=\"8\" addr=\"7\" ") + damaged + "/>").c_str()));
    TModbusRegister refused;
    EXPECT_THROW(refused.LoadSettings(doc.child("tag")), EXmlError) << damaged;
  }
}

TEST(ModbusRegister, ValueFromTheImage) {
  TModbusSpace image;
  const uint8_t bytes[] = {0x41, 0x20, 0x00, 0x00};
  image.BuffToSpace(10, 2, bytes, msRHR);
  // Quality is stored per register apart from the data, so ModbusPointQuality reads the 192 set
  // here.
  image.QualityToSpace(10, 2, 192, msRHR);
  auto tag = MakeTag(varSingle);
  tag->SetAddr(10);
  tag->SetDataFormat(mf_3210);
  // Getting 10.0 shows the point carries the tag's address, type and format.
  EXPECT_EQ(ReadModbusPoint(image, tag->Point()).AsDouble(), 10.0);
  EXPECT_EQ(ModbusPointQuality(image, tag->Point()), 192);
  // Point(true) describes the write side, so its address is the write address 20, while Point()
  // keeps the read address.
  tag->SetWriteAddr(20);
  EXPECT_EQ(tag->Point(true).Addr, 20);
}

}  // namespace
}  // namespace zorvu
