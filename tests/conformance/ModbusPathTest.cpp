// The Modbus device and the Enron reading of the Omni in the engine against the Modbus
// simulator: the replies each refuses (with its log text, quality and tries, no retry for an
// exception), the Modbus TCP header checks and transaction numbers, and the write frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ModbusSim.h"
#include "OmniSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace modbus_path {

using sim::TModbusFraming;
using sim::TModbusSim;
using sim::TSimPeer;

std::string Bytes(std::initializer_list<int> AValues) {
  std::string bytes;
  for (int value : AValues) bytes += static_cast<char>(value);
  return bytes;
}

std::string Rtu(std::initializer_list<int> AValues) { return TModbusSim::WithCrc(Bytes(AValues)); }

// The simulator's answers passed through a change (an answer with another byte, stray bytes
// after it, an exception instead of data).
struct TTampered : sim::TProtocol {
  std::shared_ptr<TModbusSim> Sim;
  std::function<std::string(std::string_view ARequest, std::string AAnswer)> Change;
  size_t RequestLength(std::string_view ABytes) const override { return Sim->RequestLength(ABytes); }
  std::string Answer(std::string_view ARequest) override {
    std::string answer = Sim->Answer(ARequest);
    return Change && !answer.empty() ? Change(ARequest, std::move(answer)) : answer;
  }
};

// One fixed block of holding registers 0..9 read with FC 03, two repeats, a minute's wait
// after a failure (so the sends of one failure can be counted); tag V at register 0.
std::string ModbusDevice(const std::string& AAttrs = "", const std::string& ATags = "") {
  return "<device type=\"modbus\" name=\"M\" channel=\"Line\" id=\"1\"" + AAttrs +
         "><groups><group name=\"G\"/></groups><blocks><block name=\"B\" period=\"100\" rperiod=\"100\" "
         "trycount=\"2\" trydelay=\"60000\" startreg=\"0\" endreg=\"9\" count=\"10\" cmd=\"3\" fixed=\"true\"/>"
         "</blocks><tags><tag name=\"V\" type=\"18\" group=\"G\" access=\"1\" addr=\"0\" space=\"2\"/>" + ATags +
         "</tags></device>";
}

std::string Config(const std::string& AChannel, const std::string& ADevice) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel + "</channels><groups/><devices>" +
         ADevice + "</devices></root>\n";
}

class ModbusPath : public TPathRig {
 protected:
  void Start(TModbusFraming AFraming, const std::string& ADevice,
             std::function<std::string(std::string_view, std::string)> AChange = {}) {
    Sim = std::make_shared<TModbusSim>(AFraming, 1);
    Sim->SetHolding(0, 5);
    Tampered = std::make_shared<TTampered>();
    Tampered->Sim = Sim;
    Tampered->Change = std::move(AChange);
    Peer = AFraming == TModbusFraming::Tcp ? TSimPeer::OnTcp(Tampered) : TSimPeer::OnPty(Tampered);
    const std::string line = AFraming == TModbusFraming::Tcp
                                 ? TcpLineXml("Line", Peer->Port())
                                 : "<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
                                       "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>";
    StartEngine(Config(line, ADevice));
  }
  // A client's write of several tags in one task.
  TDeviceWriteTaskPtr WriteAll(const std::string& ADevice, const std::vector<std::pair<std::string, Value>>& AValues) {
    TDevice* device = Engine->Device(ADevice);
    auto task = device->CreateWriteTask();
    TWriteLockGuard lock;
    device->AddWriteTask(task);
    for (const auto& [name, value] : AValues) {
      TTag* tag = TEngine::FindIn(device->Tags(), name);
      tag->SetWriteValue(value);
      task->AddTag(tag, 0);
    }
    return task;
  }
  bool Sent(const std::string& AFrame) const {
    return Eventually([&] {
      for (const std::string& request : Peer->Requests())
        if (request == AFrame) return true;
      return false;
    });
  }

  std::shared_ptr<TModbusSim> Sim;
  std::shared_ptr<TTampered> Tampered;
};

// ---------------------------------------------------------------- replies refused (RTU)

struct TReplyCase {
  const char* Name;
  std::function<std::string(std::string_view, std::string)> Change;
  uint16_t Quality;
  const char* Logged;  // empty: no device message
  size_t Sends;        // of the failing block before it waits: the first and the repeats
};

std::string Recrc(std::string AAnswer) { return TModbusSim::WithCrc(AAnswer.substr(0, AAnswer.size() - 2)); }

std::string Exception(int ACode) { return Rtu({1, 0x83, ACode}); }

TEST_F(ModbusPath, RepliesAreJudgedAsTheModbusDeviceDoes) {
  const TReplyCase cases[] = {
      {"stray bytes after the CRC", [](std::string_view, std::string a) { return a + Bytes({0xAA, 0x55}); }, 192, "", 1},
      {"spoiled CRC", [](std::string_view, std::string a) { a.back() ^= 1; return a; }, 24,
       "Несовпадение контрольной суммы!", 3},
      {"another unit", [](std::string_view, std::string a) { a[0] = 2; return Recrc(a); }, 24,
       "Пришел ответ от устройства с другим номером!", 3},
      {"another function", [](std::string_view, std::string a) { a[1] = 4; return Recrc(a); }, 12,
       "Несовпадение команд в запросе и ответе!", 3},
      {"18 bytes for 10 registers",
       [](std::string_view, std::string a) {
         a.erase(3 + 18, 2);
         a[2] = 18;
         return Recrc(a);
       },
       12, "Несовпадение количества регистров в ответе.", 3},
      {"exception 2", [](std::string_view, std::string) { return Exception(2); }, 12,
       "Устройство ответило кодом ошибки \"ILLEGAL DATA ADDRESS (2)\"", 1},
      {"exception 7", [](std::string_view, std::string) { return Exception(7); }, 12,
       "Устройство ответило кодом ошибки \"7\"", 1},
      {"exception 11", [](std::string_view, std::string) { return Exception(11); }, 24,
       "Устройство ответило кодом ошибки \"GATEWAY TARGET DEVICE FAILED TO RESPOND (11)\"", 1},
  };
  for (const TReplyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(TModbusFraming::Rtu, ModbusDevice(), c.Change);
    EXPECT_TRUE(Shows("M", "V", c.Quality)) << Engine->Tag("M", "V")->GetQuality();
    if (*c.Logged) {
      EXPECT_TRUE(Log->WaitFor(c.Logged, static_cast<int>(c.Sends))) << ::testing::PrintToString(Log->Lines());
      EXPECT_EQ(Log->Count(c.Logged), static_cast<int>(c.Sends));
    }
    if (c.Quality != 192) {
      EXPECT_EQ(Peer->RequestCount(), c.Sends);
    }
    TearDown();
  }
}

// Silence: the same frame again (the same transaction number), no message, then the block fails
// "comm failure".
TEST_F(ModbusPath, SilenceResendsTheSameFrame) {
  for (TModbusFraming framing : {TModbusFraming::Rtu, TModbusFraming::Tcp}) {
    SCOPED_TRACE(framing == TModbusFraming::Rtu ? "RTU" : "TCP");
    Start(framing, ModbusDevice(), [](std::string_view, std::string) { return std::string(); });
    EXPECT_TRUE(Shows("M", "V", 24));
    const auto requests = Peer->Requests();
    ASSERT_EQ(requests.size(), 3u);
    if (framing == TModbusFraming::Rtu)
      EXPECT_EQ(requests[0], Bytes({1, 3, 0, 0, 0, 10, 0xC5, 0xCD}));
    else
      EXPECT_EQ(requests[0].substr(2), Bytes({0, 0, 0, 6, 1, 3, 0, 0, 0, 10}));
    EXPECT_EQ(requests[1], requests[0]);
    EXPECT_EQ(requests[2], requests[0]);
    EXPECT_EQ(Log->Count("Несовпадение"), 0);
    TearDown();
  }
}

// Coils 0..9 (FC 01) answered with one data byte where two are due.
TEST_F(ModbusPath, ABitReplyOfTheWrongByteCountIsADeviceFailure) {
  const std::string device =
      "<device type=\"modbus\" name=\"M\" channel=\"Line\" id=\"1\"><groups><group name=\"G\"/></groups><blocks>"
      "<block name=\"B\" period=\"100\" rperiod=\"100\" trycount=\"2\" trydelay=\"60000\" startreg=\"0\" "
      "endreg=\"9\" count=\"10\" cmd=\"1\" fixed=\"true\"/></blocks><tags><tag name=\"V\" type=\"11\" group=\"G\" "
      "access=\"1\" addr=\"0\" space=\"0\"/></tags></device>";
  Start(TModbusFraming::Rtu, device, [](std::string_view, std::string a) {
    a.erase(3, 1);
    a[2] = 1;
    return Recrc(a);
  });
  EXPECT_TRUE(Shows("M", "V", 12));
  EXPECT_TRUE(Log->WaitFor("Несовпадение количества бит в ответе.", 3));
  EXPECT_EQ(Peer->RequestCount(), 3u);
}

// ---------------------------------------------------------------- Modbus TCP

struct TTcpCase {
  const char* Name;
  std::function<std::string(std::string_view, std::string)> Change;
  const char* Attrs;
  uint16_t Quality;
  const char* Logged;
};

TEST_F(ModbusPath, ModbusTcpHeaderChecks) {
  const TTcpCase cases[] = {
      // The shared connection hands a reply to the exchange of its number: this one has none.
      {"another transaction", [](std::string_view, std::string a) { a[0] = static_cast<char>(a[0] + 1); return a; }, "",
       24, ""},
      {"8 bytes", [](std::string_view, std::string a) { return a.substr(0, 8); }, "", 24,
       "Слишком маленький пакет с данными!"},
      {"length past the bytes", [](std::string_view, std::string a) { a[5] = static_cast<char>(a[5] + 1); return a; }, "",
       24, "Несоответствие размера данных размеру в Modbus TCP пакете!"},
      {"length past the bytes, length ignored",
       [](std::string_view, std::string a) { a[5] = static_cast<char>(a[5] + 1); return a; }, " ignmodlen=\"true\"", 192,
       ""},
      {"bytes past the length", [](std::string_view, std::string a) { return a + Bytes({0, 0, 0}); }, "", 192, ""},
  };
  for (const TTcpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(TModbusFraming::Tcp, ModbusDevice(c.Attrs), c.Change);
    EXPECT_TRUE(Shows("M", "V", c.Quality)) << Engine->Tag("M", "V")->GetQuality();
    if (*c.Logged) {
      EXPECT_TRUE(Log->WaitFor(c.Logged)) << ::testing::PrintToString(Log->Lines());
    }
    TearDown();
  }
}

// The transaction number goes up by one a request and is sent low byte first.
TEST_F(ModbusPath, TransactionNumbersAreSentLowByteFirst) {
  Start(TModbusFraming::Tcp, ModbusDevice());
  ASSERT_TRUE(Peer->WaitRequests(3));
  const auto requests = Peer->Requests();
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(requests[i].size(), 12u);
    EXPECT_EQ(requests[i].substr(2), Bytes({0, 0, 0, 6, 1, 3, 0, 0, 0, 10}));
  }
  for (size_t i = 1; i < 3; ++i) {
    const unsigned before = static_cast<uint8_t>(requests[i - 1][0]) | static_cast<uint8_t>(requests[i - 1][1]) << 8;
    const unsigned now = static_cast<uint8_t>(requests[i][0]) | static_cast<uint8_t>(requests[i][1]) << 8;
    EXPECT_EQ(now, before + 1 == 0xFFFF ? 0 : before + 1);
  }
}

// A written "ID" is the unit of the next requests and the unit its replies must carry (the TCP
// slave answers every unit as asked).
TEST_F(ModbusPath, AWrittenIdIsTheUnitAskedAndExpected) {
  Start(TModbusFraming::Tcp, ModbusDevice());
  ASSERT_TRUE(Shows("M", "V", 192));
  TTag* id = Engine->SystemTag("M", "ID");
  ASSERT_NE(id, nullptr);
  id->SetWriteValue(Value(uint8_t{5}));
  const size_t from = Peer->RequestCount();
  ASSERT_TRUE(Eventually([&] {
    const auto requests = Peer->Requests();
    return requests.size() > from && requests.back().size() > 6 && requests.back()[6] == 5;
  }));
  Sim->SetHolding(0, 6);
  EXPECT_TRUE(Eventually([&] { return Engine->Tag("M", "V")->GetValue().AsInt64() == 6; }));
  EXPECT_EQ(Engine->Tag("M", "V")->GetQuality(), 192);
  EXPECT_EQ(Log->Count("другим номером"), 0);
}

// ---------------------------------------------------------------- writes

struct TWriteCase {
  const char* Name;
  const char* Attrs;
  std::string Tags;
  std::vector<std::pair<std::string, Value>> Values;
  std::string Frame;
};

TEST_F(ModbusPath, WritesSendTheFramesOfTheirFunction) {
  const auto holding = [](const char* AName, int AAddr) {
    return std::string("<tag name=\"") + AName + "\" type=\"18\" group=\"G\" access=\"0\" addr=\"" +
           std::to_string(AAddr) + "\" space=\"2\"/>";
  };
  const std::string coil = "<tag name=\"C\" type=\"11\" group=\"G\" access=\"0\" addr=\"7\" space=\"0\"/>";
  const TWriteCase cases[] = {
      {"one register", "", holding("H", 10), {{"H", Value(uint16_t{0x1234})}}, Rtu({1, 6, 0, 10, 0x12, 0x34})},
      {"one register, FC 06 off", " use06cmd=\"false\"", holding("H", 10), {{"H", Value(uint16_t{0x1234})}},
       Rtu({1, 16, 0, 10, 0, 1, 2, 0x12, 0x34})},
      {"three registers", "", holding("A", 10) + holding("B", 11) + holding("D", 12),
       {{"A", Value(uint16_t{1})}, {"B", Value(uint16_t{2})}, {"D", Value(uint16_t{3})}},
       Bytes({1, 0x10, 0, 0x0A, 0, 3, 6, 0, 1, 0, 2, 0, 3, 0x1A, 0xA1})},
      {"coil on", "", coil, {{"C", Value(true)}}, Bytes({1, 5, 0, 7, 0xFF, 0, 0x3D, 0xFB})},
      {"coil off", "", coil, {{"C", Value(false)}}, Bytes({1, 5, 0, 7, 0, 0, 0x7C, 0x0B})},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(TModbusFraming::Rtu, ModbusDevice(c.Attrs, c.Tags));
    ASSERT_TRUE(Shows("M", "V", 192));
    auto task = WriteAll("M", c.Values);
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    for (int i = 0; i < task->ResultsCount(); ++i) EXPECT_EQ(task->GetWriteTask(i).Error, S_OK) << i;
    EXPECT_TRUE(Sent(c.Frame)) << ::testing::PrintToString(Peer->Requests());
    TearDown();
  }
}

// With "writepoll" (on when the file does not say) the written register is read back at once;
// without it the written value shows as soon as the write is taken.
TEST_F(ModbusPath, AWriteIsReadBackOnlyWithWritePoll) {
  const std::string tag = "<tag name=\"H\" type=\"18\" group=\"G\" access=\"0\" addr=\"3\" space=\"2\"/>";
  const std::string reread = Rtu({1, 3, 0, 3, 0, 1});
  for (const bool poll : {true, false}) {
    SCOPED_TRACE(poll ? "writepoll" : "no writepoll");
    Start(TModbusFraming::Rtu, ModbusDevice(poll ? "" : " writepoll=\"false\"", tag));
    ASSERT_TRUE(Shows("M", "H", 192));
    auto task = Engine->Write("M", "H", Value(uint16_t{9}));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    EXPECT_TRUE(Eventually([&] { return Engine->Tag("M", "H")->GetValue().AsInt64() == 9; }));
    if (poll) {
      EXPECT_TRUE(Sent(reread)) << ::testing::PrintToString(Peer->Requests());
    }
    ASSERT_TRUE(Peer->WaitRequests(Peer->RequestCount() + 3));
    const auto requests = Peer->Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), reread) > 0, poll);
    TearDown();
  }
}

// An exception's code shows in the block's "Modbus Error" tag.
TEST_F(ModbusPath, AnExceptionCodeShowsInTheBlocksErrorTag) {
  std::string device = ModbusDevice();
  device.replace(device.find("fixed=\"true\""), 12, "fixed=\"true\" enableopc=\"true\"");
  Start(TModbusFraming::Rtu, device, [](std::string_view, std::string) { return Exception(3); });
  EXPECT_TRUE(Shows("M", "V", 12));
  TTag* error = TEngine::FindIn(Engine->Device("M")->BlocksTags(), "Modbus Error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(Eventually([&] { return !error->GetValue().IsNull() && error->GetValue().AsInt64() == 3; }));
  EXPECT_TRUE(Log->WaitFor("Устройство ответило кодом ошибки \"ILLEGAL DATA VALUE (3)\""));
}

// A block's "Enable" tag written false (the device connected) makes its tags uncertain at once
// and stops its requests.
TEST_F(ModbusPath, ABlocksEnableTagOffMakesItsTagsUncertainAndStopsIt) {
  std::string device = ModbusDevice();
  device.replace(device.find("fixed=\"true\""), 12, "fixed=\"true\" enableopc=\"true\"");
  Start(TModbusFraming::Rtu, device);
  ASSERT_TRUE(Shows("M", "V", 192));
  TTag* enable = TEngine::FindIn(Engine->Device("M")->BlocksTags(), "Enable");
  ASSERT_NE(enable, nullptr);
  enable->SetWriteValue(Value(false));
  EXPECT_TRUE(Shows("M", "V", 64));
  const size_t sent = Peer->RequestCount();
  EXPECT_FALSE(Peer->WaitRequests(sent + 2, std::chrono::milliseconds(500)));
}

// A write the device does not answer fails; one handed over while the device is not connected
// is refused without a frame.
TEST_F(ModbusPath, AFailedOrRefusedWriteIsAnsweredFailed) {
  const std::string tag = "<tag name=\"H\" type=\"18\" group=\"G\" access=\"0\" addr=\"3\" space=\"2\"/>";
  const auto isWrite = [](std::string_view ARequest) { return ARequest.size() > 1 && ARequest[1] == 6; };
  Start(TModbusFraming::Rtu, ModbusDevice("", tag),
        [isWrite](std::string_view ARequest, std::string a) { return isWrite(ARequest) ? std::string() : a; });
  ASSERT_TRUE(Shows("M", "V", 192));
  auto failed = Engine->Write("M", "H", Value(uint16_t{9}));
  ASSERT_TRUE(Eventually([&] { return failed->Ready(); }));
  EXPECT_EQ(failed->GetWriteTask(0).Error, E_FAIL);
  TearDown();

  Start(TModbusFraming::Rtu, ModbusDevice("", tag), [](std::string_view, std::string) { return std::string(); });
  EXPECT_TRUE(Shows("M", "V", 24));
  ASSERT_TRUE(Eventually([&] { return !Engine->SystemTag("M", "Connected")->GetValue().AsBoolean(); }));
  auto refused = Engine->Write("M", "H", Value(uint16_t{9}));
  ASSERT_TRUE(Eventually([&] { return refused->Ready(); }));
  EXPECT_EQ(refused->GetWriteTask(0).Error, E_FAIL);
  for (const std::string& request : Peer->Requests()) EXPECT_FALSE(isWrite(request));
}

// ---------------------------------------------------------------- Enron (Omni)

// The Omni's Enron reading: the CRC over the whole reply, a wrong unit a device failure, an
// exception without a message and no repeat, its texts without "!".
std::string OmniDevice() {
  return "<device type=\"omni\" name=\"O\" channel=\"Line\" id=\"1\" trycount=\"2\" trydelay=\"60000\">"
         "<groups><group name=\"G\"/></groups><tags><tag name=\"N\" type=\"19\" group=\"G\" access=\"1\" "
         "addr=\"5001\" space=\"2\" period=\"100\" rperiod=\"100\"/></tags></device>";
}

TEST_F(ModbusPath, EnronRepliesAreJudgedAsTheEnronDeviceDoes) {
  const TReplyCase cases[] = {
      {"stray bytes after the CRC", [](std::string_view, std::string a) { return a + Bytes({0xAA, 0x55}); }, 24,
       "Несовпадение контрольной суммы!", 3},
      {"another unit", [](std::string_view, std::string a) { a[0] = 2; return Recrc(a); }, 12,
       "Пришел ответ от устройства с другим номером.", 3},
      {"another function", [](std::string_view, std::string a) { a[1] = 4; return Recrc(a); }, 12,
       "Несовпадение команд в запросе и ответе.", 3},
      {"exception 11", [](std::string_view, std::string) { return Exception(11); }, 12, "", 1},
  };
  for (const TReplyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto omni = sim::MakeOmniSim(TModbusFraming::Rtu, 1);
    omni->SetPoint(5001, 77);
    auto tampered = std::make_shared<TTampered>();
    tampered->Sim = omni;
    tampered->Change = c.Change;
    Peer = TSimPeer::OnPty(tampered);
    StartEngine(Config("<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
                           "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>",
                       OmniDevice()));
    EXPECT_TRUE(Shows("O", "N", c.Quality)) << Engine->Tag("O", "N")->GetQuality();
    if (*c.Logged) {
      EXPECT_TRUE(Log->WaitFor(c.Logged)) << ::testing::PrintToString(Log->Lines());
    }
    EXPECT_EQ(Log->Count("кодом ошибки"), 0);
    EXPECT_EQ(Peer->RequestCount(), c.Sends);
    ASSERT_GE(Peer->RequestCount(), 1u);
    // Point 5001 asked for by its number, one point.
    EXPECT_EQ(Peer->Requests()[0], Rtu({1, 3, 0x13, 0x89, 0, 1}));
    TearDown();
  }
}

// An Enron coil reply whose byte count is not the points' is a comm failure without a message.
TEST_F(ModbusPath, EnronBitReplyOfTheWrongByteCountIsACommFailure) {
  auto omni = sim::MakeOmniSim(TModbusFraming::Rtu, 1);
  auto tampered = std::make_shared<TTampered>();
  tampered->Sim = omni;
  tampered->Change = [](std::string_view, std::string a) {
    a.insert(3, 1, '\0');
    a[2] = static_cast<char>(a[2] + 1);
    return Recrc(a);
  };
  Peer = TSimPeer::OnPty(tampered);
  StartEngine(Config("<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
                         "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>",
                     "<device type=\"omni\" name=\"O\" channel=\"Line\" id=\"1\" trycount=\"2\" trydelay=\"60000\">"
                     "<groups><group name=\"G\"/></groups><tags><tag name=\"C\" type=\"11\" group=\"G\" access=\"1\" "
                     "addr=\"1001\" space=\"0\" period=\"100\" rperiod=\"100\"/></tags></device>"));
  EXPECT_TRUE(Shows("O", "C", 24));
  EXPECT_EQ(Peer->RequestCount(), 3u);
  ASSERT_GE(Peer->RequestCount(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(Peer->Requests()[0][1]), 1);
  EXPECT_EQ(Log->Count("Несовпадение"), 0) << ::testing::PrintToString(Log->Lines());
}

// An Enron point write counts points (FC 16 of one two-register point: count 1, four bytes);
// the value read back is the one written.
TEST_F(ModbusPath, EnronPointWriteCountsPointsAndReadsBack) {
  auto omni = sim::MakeOmniSim(TModbusFraming::Rtu, 1);
  Peer = TSimPeer::OnPty(omni);
  StartEngine(Config("<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
                         "\" baud=\"9600\" timeout=\"200\" interval=\"10\"/>",
                     "<device type=\"omni\" name=\"O\" channel=\"Line\" id=\"1\" trycount=\"2\" trydelay=\"60000\">"
                     "<groups><group name=\"G\"/></groups><tags><tag name=\"W\" type=\"19\" group=\"G\" access=\"0\" "
                     "addr=\"5003\" space=\"2\" period=\"100000\" rperiod=\"100000\"/></tags></device>"));
  ASSERT_TRUE(Shows("O", "W", 192));
  auto task = Engine->Write("O", "W", Value(uint32_t{0x10005}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_TRUE(Sent(Rtu({1, 0x10, 0x13, 0x8B, 0, 1, 4, 0, 1, 0, 5})));
  EXPECT_TRUE(Eventually([&] { return Engine->Tag("O", "W")->GetValue().AsInt64() == 0x10005; }));
}

// Over Modbus TCP an MBAP length past the bytes received is refused with the Enron text (no "!").
TEST_F(ModbusPath, EnronTcpLengthPastTheBytesIsRefused) {
  auto omni = sim::MakeOmniSim(TModbusFraming::Tcp, 1);
  auto tampered = std::make_shared<TTampered>();
  tampered->Sim = omni;
  tampered->Change = [](std::string_view, std::string a) {
    a[5] = static_cast<char>(a[5] + 1);
    return a;
  };
  Peer = TSimPeer::OnTcp(tampered);
  StartEngine(Config(TcpLineXml("Line", Peer->Port()), OmniDevice()));
  EXPECT_TRUE(Shows("O", "N", 24));
  EXPECT_TRUE(Log->WaitFor("Несоответствие размера данных размеру в Modbus TCP пакете.", 3))
      << ::testing::PrintToString(Log->Lines());
}

}  // namespace
}  // namespace zorvu::conformance
