// OPC error names and texts, quality texts, variant type names and the supported-type test.
#include <gtest/gtest.h>

#include "servers/opc/OpcErrors.h"

namespace zorvu {
namespace {

// Known codes print their symbolic name and unknown ones print "Unknown Error". The code follows
// in upper-case hex without 0x, padded to at least four digits: 0x12 prints as 0012, while
// 0x0004000E prints as 4000E.
TEST(OpcErrors, NamesCarryTheCodeInUpperCaseHexWithAtLeastFourDigits) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00000000, "S_OK (0000)"},
      {0x0004000E, "OPC_S_CLAMP (4000E)"},
      {0x80004005, "E_FAIL (80004005)"},
      {0xC0048000, "OPC_E_WRITEQUERY (C0048000)"},
      {0x12345678, "Unknown Error (12345678)"},
      {0x00000012, "Unknown Error (0012)"},
  };
  // Streaming the code in hex names the case that failed.
  for (auto [code, name] : cases) EXPECT_EQ(GetOpcErrorName(static_cast<HRESULT>(code)), name) << std::hex << code;
}

// The table's texts are returned as stored, including the embedded carriage return in the
// conversion-error row.
TEST(OpcErrors, TableTextsOfTheSystemsOwnRows) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00000000, "Success"},
      {0x80004001, "Not implemented"},
      {0x80004004, "Operation aborted."},
      {0x80004005, "Unspecified error."},
      {0x80070057, "One or more arguments are invalid."},
      {0xC0040004, "The server cannot convert the data between the\rrequested data type and the canonical data type."},
      {0xC0040302, "Server requires higher impersonation level to access secured"},
      {0xC0048000, "Exceeded the maximum number of write queries."},
  };
  for (auto [code, text] : cases) {
    std::string found;
    ASSERT_TRUE(GetOpcErrorTableText(static_cast<HRESULT>(code), found)) << std::hex << code;
    EXPECT_EQ(found, text);
  }
  // On a code with no row, the lookup returns false and leaves the output string untouched, which
  // the "kept" value proves.
  std::string none = "kept";
  EXPECT_FALSE(GetOpcErrorTableText(0x12345678, none));
  EXPECT_EQ(none, "kept");
}

class TAnsweringServer : public IOpcErrorStrings {
 public:
  std::optional<std::string> GetErrorString(HRESULT ACode) override {
    if (ACode == 0x12345678) return "own text";
    return std::nullopt;
  }
};

// The lookup order is table, then server, then a generic text with the code in lower-case hex
// padded to eight digits, as 0abcdef0 shows.
TEST(OpcErrors, TextFallsBackFromTableToServerToUnknown) {
  TAnsweringServer server;
  EXPECT_EQ(GetOpcErrorText(&server, E_FAIL), "Unspecified error.") << "the table comes first";
  EXPECT_EQ(GetOpcErrorText(&server, 0x12345678), "own text");
  EXPECT_EQ(GetOpcErrorText(&server, 0x0ABCDEF0), "Unknown error code 0abcdef0");
  // A null server is skipped rather than called, so an unknown code goes straight to the generic
  // text.
  EXPECT_EQ(GetOpcErrorText(static_cast<IOpcErrorStrings*>(nullptr), 0x12345678), "Unknown error code 12345678");
}

// The COM codes have their texts on Linux too, after the table's and a server's own.
TEST(OpcErrors, SystemTextsOfComCodes) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x800401F3, "Invalid class string"},
      {0x80040154, "Class not registered"},
      {0x80004002, "No such interface supported"},
      {0x80010108, "The object invoked has disconnected from its clients."},
      {0x8001011F, "This operation returned because the timeout period expired."},
      {0x800706BA, "The RPC server is unavailable."},
  };
  // Each code is checked directly and through GetOpcErrorText with no server, so the system-text
  // fallback is exercised.
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(SystemMessageText(static_cast<HRESULT>(code)), std::optional<std::string>(text)) << code;
    EXPECT_EQ(GetOpcErrorText(static_cast<IOpcErrorStrings*>(nullptr), static_cast<HRESULT>(code)), text);
  }
  EXPECT_EQ(SystemMessageText(0x12345678), std::nullopt);
  EXPECT_EQ(GetOpcErrorText(static_cast<IOpcErrorStrings*>(nullptr), E_FAIL), "Unspecified error.")
      << "the table comes first";
}

// 86 is 0x56: 0x40 gives Uncertain, 0x14 egu exceeded, and the low two bits 2 give limit high. A
// status with no name, as in 0x80, leaves only the limit words.
TEST(OpcErrors, QualityTexts) {
  const std::pair<uint16_t, const char*> cases[] = {
      {192, "Good limit ok"},
      {24, "Bad comm failure limit ok"},
      {86, "Uncertain egu exceeded limit high"},
      {0x80, "limit ok"},
      {0xD8, "Good local override limit ok"},
      {0x01, "Bad limit low"},
      {0x43, "Uncertain limit const"},
      {0xC4, "Good limit ok"},  // a substatus the good status does not name
  };
  for (auto [quality, text] : cases) EXPECT_EQ(OpcQualityText(quality), text) << quality;
}

TEST(OpcErrors, VarTypeNamesAndSupportedTypes) {
  EXPECT_EQ(GetVarTypeName(272), "UnixTime");
  EXPECT_EQ(GetVarTypeName(273), "LocalText");
  EXPECT_EQ(GetVarTypeName(21), "Uint64");
  EXPECT_EQ(GetVarTypeName(13), "Unknown");
  // The 0x2000 bit counts as supported alone or with a supported base type such as 5, while 21 has
  // a name yet is not supported.
  const std::pair<uint16_t, bool> cases[] = {
      {0x2000, true}, {5, true}, {0x2005, true}, {21, false}, {12, false}, {1, false}, {22, true}, {24, false},
  };
  for (auto [type, supported] : cases) EXPECT_EQ(IsSupportedVarType(type), supported) << type;
}

// 0x103 keeps only its low byte, so bit 8 is dropped and 3 remains.
TEST(OpcErrors, AccessRightsAreTheLowByte) { EXPECT_EQ(AccessRightsFromMask(0x103), 3); }

}  // namespace
}  // namespace zorvu
