// The ABAK+ flow computer in the engine against the Modbus simulator, its tags chosen by name
// from the built-in register map: after a client's start without OPC DA items only the clock is
// read, and the start says so; a manual start reads every tag; floats low
// register first, doubles lowest register first; a register written with function 6, a float
// with function 16; the answers it refuses, an exception not repeated; silence and recovery
// in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ModbusSim.h"
#include "PathRig.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::conformance {
// Named: the folder builds in unity groups.
namespace abak_path {

using sim::TFault;
using sim::TModbusFraming;
using sim::TModbusSim;
using sim::TSimPeer;

std::string Rtu(std::string AFrame) { return TModbusSim::WithCrc(std::move(AFrame)); }

const std::string kTags =
    "<tag name=\"P\" group=\"G\" abaktagname=\"P_VAL_LINE_1\"/>"
    "<tag name=\"Vs\" group=\"G\" abaktagname=\"VS_SUM_LINE_1\"/>"
    "<tag name=\"En\" group=\"G\" abaktagname=\"ENABLE_LINE_1\"/>"
    "<tag name=\"Subst\" group=\"G\" abaktagname=\"P_SUBST_LINE_1\"/>";

class AbakPath : public TPathRig {
 protected:
  void SetUp() override {
    ::setenv("ALLUSERSPROFILE", Data.Path().c_str(), 1);
    Sim = std::make_shared<TModbusSim>(TModbusFraming::Rtu, 1);
  }
  void TearDown() override {
    TPathRig::TearDown();
    ::unsetenv("ALLUSERSPROFILE");
  }
  void Start(bool AWithoutOpc, const std::string& AMoreTags = {}, bool ATcp = false) {
    // P 2.5 (0x40200000), Vs 1.5 (0x3FF8000000000000), the line switched on.
    Sim->SetHolding(1, 0x4020);
    Sim->SetHolding(23, 0x3FF8);
    Sim->SetHolding(100, 1);
    Peer = ATcp ? TSimPeer::OnTcp(Sim) : TSimPeer::OnPty(Sim);
    StartEngine(OneDeviceXml(ATcp ? TcpLineXml("L", Peer->Port())
                                  : "<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                        "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                             std::string("<device type=\"abakplus\" name=\"Abak\" channel=\"L\" id=\"1\" "
                                         "period1=\"" + Period + "\" period2=\"" + Period + "\" trycount=\"1\" trydelay=\"200\" "
                                         "enablepollwithoutopc=\"") +
                                 (AWithoutOpc ? "true" : "false") + "\">",
                             kTags + AMoreTags));
  }
  // Requests whose registers take in AAddr.
  size_t ReadsOf(uint16_t AAddr) const {
    const auto requests = Peer->Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
      if (r.size() != 8 || r[1] != '\x03') return false;
      const unsigned start = uint8_t(r[2]) << 8 | uint8_t(r[3]), count = uint8_t(r[4]) << 8 | uint8_t(r[5]);
      return start <= AAddr && AAddr < start + count;
    }));
  }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("Abak", AName)->GetValue().AsInt64());
  }

  std::string Period = "200";
  testing::TTempFolder Data;
  std::shared_ptr<TModbusSim> Sim;
};

TEST_F(AbakPath, WithoutOpcItemsOnlyTheClockIsRead) {
  Start(false);
  ASSERT_TRUE(Peer->WaitRequests(3));
  for (const std::string& request : Peer->Requests())
    EXPECT_EQ(request, std::string("\x01\x03\x29\x86\x00\x07\xED\xBD", 8));
}

// A manual start (the window's Start, the service) polls every tag whatever
// "enablepollwithoutopc" says; only a start that polls just what clients add says so in the log.
TEST_F(AbakPath, TheStartSaysWhenOnlyClientItemsArePolled) {
  const std::string line = "Устройство \"Abak\": опрашиваются только теги, добавленные клиентами OPC DA;";
  struct TCase {
    const char* Name;
    bool Manual, WithoutOpc, ClientItemsOnly;
  };
  const TCase cases[] = {
      {"a client's start", false, false, true},
      {"a manual start", true, false, false},
      {"a client's start with every tag polled", false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ManualStart = c.Manual;
    Start(c.WithoutOpc);
    // Logged after the start's own lines: by then the start has said all it says.
    ASSERT_TRUE(Log->WaitFor("Есть связь"));
    EXPECT_EQ(Log->Count(line), c.ClientItemsOnly ? 1 : 0);
    if (c.ClientItemsOnly) {
      ASSERT_TRUE(Peer->WaitRequests(3));
      EXPECT_EQ(ReadsOf(0), 0u);
    } else {
      EXPECT_TRUE(Shows("Abak", "P", 192));
    }
    TearDown();
    SetUp();
  }
}

// A tag in the archive's answer registers is not put into the archive block (it takes no
// tags) but planned into a block of its own, and read.
TEST_F(AbakPath, ATagInTheArchiveAnswerGetsABlockOfItsOwn) {
  Sim->SetHolding(10811, 1);
  Start(true, "<tag name=\"Valid\" group=\"G\" abaktagname=\"ARCH_VALID\"/>");
  ASSERT_TRUE(Shows("Abak", "Valid", 192));
  EXPECT_EQ(Engine->Tag("Abak", "Valid")->GetValue().AsInt64(), 1);
  const auto requests = Peer->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), Rtu(std::string("\x01\x03\x2A\x3B\x00\x01", 6))),
            requests.end());
}

TEST_F(AbakPath, ValuesAreDecodedInTheMapsWordOrders) {
  Start(true);
  for (const char* tag : {"P", "Vs", "En"}) ASSERT_TRUE(Shows("Abak", tag, 192)) << tag;
  EXPECT_DOUBLE_EQ(Engine->Tag("Abak", "P")->GetValue().AsDouble(), 2.5);
  EXPECT_DOUBLE_EQ(Engine->Tag("Abak", "Vs")->GetValue().AsDouble(), 1.5);
  EXPECT_EQ(Engine->Tag("Abak", "En")->GetValue().AsInt64(), 1);
}

TEST_F(AbakPath, ARegisterIsWrittenWithFunction6AFloatWithFunction16) {
  struct TCase {
    const char* Tag;
    Value Written;
    std::string Frame;
  };
  const TCase cases[] = {
      {"En", Value(uint16_t{5}), Rtu(std::string("\x01\x06\x00\x64\x00\x05", 6))},
      {"Subst", Value(1.5f), Rtu(std::string("\x01\x10\x00\x65\x00\x02\x04\x00\x00\x3F\xC0", 11))},
  };
  Start(true);
  ASSERT_TRUE(Shows("Abak", "Subst", 192));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    auto task = Engine->Write("Abak", c.Tag, c.Written);
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    const auto requests = Peer->Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), c.Frame), requests.end());
  }
  EXPECT_EQ(Sim->Holding(100), 5);
  EXPECT_EQ(Sim->Holding(102), 0x3FC0);
  // "writepoll" (on when the element does not say): each written tag is read back on its own.
  const std::string readBack = Rtu(std::string("\x01\x03\x00\x65\x00\x02", 6));
  EXPECT_TRUE(Eventually([&] {
    const auto requests = Peer->Requests();
    return std::find(requests.begin(), requests.end(), readBack) != requests.end();
  }, std::chrono::seconds(3)));
}

// A write the computer never answers (its reads it does) fails after its tries.
TEST_F(AbakPath, AnUnansweredWriteFails) {
  Start(true);
  ASSERT_TRUE(Shows("Abak", "Subst", 192));
  Peer->SetFault(TFault::Silent, 0, 0, [](std::string_view ARequest) { return ARequest.size() > 1 && ARequest[1] == '\x10'; });
  auto task = Engine->Write("Abak", "Subst", Value(1.5f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
}

// The answers it refuses: the tag's quality, the message, and for an exception no repeat.
TEST_F(AbakPath, RefusedAnswersGiveTheirQualitiesAndMessages) {
  struct TCase {
    const char* Name;
    TFault Fault;  // None: register 0 answers exception 2, or reads come back as function 4
    bool AsFunction4;
    uint16_t Quality;
    const char* Message;
  };
  const TCase cases[] = {
      {"exception", TFault::None, false, 12, "Устройство ответило кодом ошибки \"ILLEGAL DATA ADDRESS (2)\""},
      {"another function", TFault::None, true, 12, "Несовпадение команд в запросе и ответе!"},
      {"another unit", TFault::Foreign, false, 24, "Пришел ответ от устройства с другим номером!"},
      {"bad CRC", TFault::BadCheck, false, 24, "Несовпадение контрольной суммы!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(true);
    ASSERT_TRUE(Shows("Abak", "P", 192));
    const size_t reads = ReadsOf(0);
    if (c.AsFunction4)
      Sim->SetReadFunction(4);
    else if (c.Fault == TFault::None)
      Sim->SetException(0, 2);
    else
      Peer->SetFault(c.Fault);
    ASSERT_TRUE(Shows("Abak", "P", c.Quality));
    EXPECT_TRUE(Log->WaitFor(c.Message));
    if (c.Fault == TFault::None && !c.AsFunction4) {
      EXPECT_EQ(ReadsOf(0) - reads, 1u);
    }
    TearDown();
    SetUp();
  }
}

// "TryCount" written goes into the blocks: each is sent once, not twice, before it fails.
TEST_F(AbakPath, AWrittenTryCountGoesIntoTheBlocks) {
  Start(true);
  ASSERT_TRUE(Shows("Abak", "P", 192));
  TTag* tries = Engine->SystemTag("Abak", "TryCount");
  ASSERT_NE(tries, nullptr);
  EXPECT_EQ(tries->GetValue().AsInt64(), 1);
  tries->SetWriteValue(Value(uint32_t{0}));
  ASSERT_TRUE(Eventually([&] { return tries->GetValue().AsInt64() == 0; }));
  const size_t before = Peer->RequestCount();
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Peer->WaitRequests(before + 6));
  // After the first unanswered one, no request follows its own twin.
  const auto requests = Peer->Requests();
  for (size_t i = before + 2; i < before + 6; ++i) EXPECT_NE(requests[i], requests[i - 1]) << i;
}

// ID written: the requests carry the new unit id and its answers are taken (the TCP simulator
// answers as the unit asked); an answer from the next unit is refused.
TEST_F(AbakPath, WrittenIdIsTheUnitOfRequestsAndAnswers) {
  Sim = std::make_shared<TModbusSim>(TModbusFraming::Tcp, 1);
  Start(true, {}, true);
  ASSERT_TRUE(Shows("Abak", "P", 192));
  Engine->SystemTag("Abak", "ID")->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return Peer->Requests().back()[6] == '\x02'; }));
  const uint32_t good = Counter("GoodPackets");
  ASSERT_TRUE(Eventually([&] { return Counter("GoodPackets") > good + 2; }));
  EXPECT_EQ(Engine->Tag("Abak", "P")->GetQuality(), 192);
  Peer->SetFault(TFault::Foreign);
  EXPECT_TRUE(Shows("Abak", "P", 24));
  EXPECT_TRUE(Log->WaitFor("Пришел ответ от устройства с другим номером!"));
}

// Enable off: the values uncertain, nothing sent; back on, the blocks are polled again.
TEST_F(AbakPath, EnableOffAndOnAgain) {
  Start(true);
  ASSERT_TRUE(Shows("Abak", "P", 192));
  TTag* enable = Engine->SystemTag("Abak", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("Abak", "P", 64));
  EXPECT_FALSE(Engine->SystemTag("Abak", "Connected")->GetValue().AsBoolean());
  size_t before = Peer->RequestCount();
  while (Peer->WaitRequests(before + 1, std::chrono::milliseconds(600))) before = Peer->RequestCount();
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Shows("Abak", "P", 192));
  EXPECT_GT(ReadsOf(0), 0u);
}

// "Poll" written true makes every block due at once, then falls back to false. The blocks'
// period is an hour, so only the command reads them again; it is written once the line is quiet.
TEST_F(AbakPath, PollReadsEveryBlockAtOnce) {
  Period = "3600000";
  Start(true);
  Engine->JumpClock(3600000);
  ASSERT_TRUE(Shows("Abak", "P", 192));
  size_t before = Peer->RequestCount();
  while (Peer->WaitRequests(before + 1, std::chrono::milliseconds(700))) before = Peer->RequestCount();
  const size_t values = ReadsOf(0), clock = ReadsOf(10630);
  TTag* poll = Engine->SystemTag("Abak", "Poll");
  poll->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] { return ReadsOf(0) > values && ReadsOf(10630) > clock; }));
  EXPECT_TRUE(Eventually([&] { return !poll->GetValue().AsBoolean(); }));
}

TEST_F(AbakPath, SilenceAndRecoveryAreLogged) {
  Start(true);
  ASSERT_TRUE(Log->WaitFor("Есть связь"));
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Log->WaitFor("Устройство \"Abak\": Не отвечает.", 1, 10000));
  EXPECT_TRUE(Shows("Abak", "P", 24));
  Peer->SetFault(TFault::None);
  EXPECT_TRUE(Log->WaitFor("Есть связь", 2, 30000));
  EXPECT_TRUE(Shows("Abak", "P", 192));
}

}  // namespace abak_path
}  // namespace zorvu::conformance
