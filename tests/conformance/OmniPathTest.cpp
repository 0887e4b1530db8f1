// The Omni flow computer in the engine against its simulator on a pseudo-terminal: its read
// requests byte for byte and the values they bring, the replies it refuses (with their quality,
// their message and whether they are repeated), a lost line, and a float written in points and
// read back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "OmniSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
namespace {

std::string OmniBytes(std::initializer_list<int> AList) {
  std::string out;
  for (int b : AList) out += static_cast<char>(b);
  return out;
}

// The Omni, with replies the kit's faults do not make: a stray byte after a good reply (not a
// zero: a zero after a CRC leaves a CRC that checks), and an
// exception in place of every reply.
class TOmniReplies : public sim::TProtocol {
 public:
  enum class TMode : uint8_t { Plain, StrayByte, Exception };
  explicit TOmniReplies(std::shared_ptr<sim::TModbusSim> AOmni) : Omni(std::move(AOmni)) {}
  size_t RequestLength(std::string_view ABytes) const override { return Omni->RequestLength(ABytes); }
  std::string Answer(std::string_view ARequest) override {
    std::string answer = Omni->Answer(ARequest);
    if (answer.empty()) return answer;
    switch (Mode.load()) {
      case TMode::StrayByte: return answer + '\x55';
      case TMode::Exception: return sim::TModbusSim::WithCrc({ARequest[0], static_cast<char>(ARequest[1] | 0x80), 2});
      case TMode::Plain: break;
    }
    return answer;
  }
  std::string BreakCheck(std::string AAnswer) const override { return Omni->BreakCheck(std::move(AAnswer)); }
  std::string Foreign(std::string_view ARequest) override { return Omni->Foreign(ARequest); }

  std::shared_ptr<sim::TModbusSim> Omni;
  std::atomic<TMode> Mode{TMode::Plain};
};

std::string PointTag(const std::string& AName, int AType, int AAccess, int APoint) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" addr=\"" + std::to_string(APoint) +
         "\" space=\"2\" period=\"60000\" rperiod=\"60000\"/>";
}

constexpr const char* kTries = " trycount=\"3\" trydelay=\"60000\"";

class OmniPath : public TPathRig {
 protected:
  // AStore fills the meter's points before the engine starts, so its first poll reads them.
  void Start(const std::string& ATags, const std::string& AAttrs = kTries,
             const std::function<void(sim::TModbusSim&)>& AStore = {}) {
    if (Engine) Engine->Stop();
    Log.reset();  // one capture at a time
    Engine.reset();
    Replies = std::make_shared<TOmniReplies>(sim::MakeOmniSim(sim::TModbusFraming::Rtu, 1));
    if (AStore) AStore(*Replies->Omni);
    Peer = sim::TSimPeer::OnPty(Replies);
    const std::string line = "<channel type=\"serial\" name=\"Main\" port=\"" + Peer->Path() +
                             "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
    StartEngine(OneDeviceXml(line,
                             "<device type=\"omni\" name=\"O\" channel=\"Main\" id=\"1\"" + AAttrs + ">",
                             ATags));
  }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("O", AName)->GetValue().AsInt64());
  }
  std::shared_ptr<TOmniReplies> Replies;
};

// ---------------------------------------------------------------- reads

TEST_F(OmniPath, ReadRequestsByPointAndTheValuesTheyBring) {
  struct TPoint {
    int Point, Type;
    uint64_t Stored;
    double Expected;
  };
  struct TCase {
    const char* Name;
    std::vector<TPoint> Points;
    std::string Request;
  };
  const TCase cases[] = {
      // Two floats of two registers: one block of three points.
      {"floats", {{7001, 4, 0x42C80000u, 100.0}, {7003, 4, 0x3F800000u, 1.0}},
       OmniBytes({0x01, 0x03, 0x1B, 0x59, 0x00, 0x03, 0xD3, 0x3C})},
      {"32-bit number", {{5001, 19, 123456, 123456}}, OmniBytes({0x01, 0x03, 0x13, 0x89, 0x00, 0x01, 0x51, 0x64})},
      // The first space is read as the data packet at its first point.
      {"data packet", {{50, 18, 0x1234, 0x1234}, {120, 18, 7, 7}},
       OmniBytes({0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5, 0xCA})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string tags;
    for (const TPoint& p : c.Points) tags += PointTag("P" + std::to_string(p.Point), p.Type, 1, p.Point);
    Start(tags, kTries, [&](sim::TModbusSim& AOmni) {
      for (const TPoint& p : c.Points) AOmni.SetPoint(static_cast<uint16_t>(p.Point), p.Stored);
    });
    for (const TPoint& p : c.Points) {
      const std::string name = "P" + std::to_string(p.Point);
      ASSERT_TRUE(Shows("O", name, 192)) << name;
      EXPECT_DOUBLE_EQ(Engine->Tag("O", name)->GetValue().AsDouble(), p.Expected) << name;
    }
    ASSERT_GE(Peer->RequestCount(), 1u);
    EXPECT_EQ(Peer->Requests()[0], c.Request);
  }
}

// ---------------------------------------------------------------- refused replies

TEST_F(OmniPath, RefusedRepliesGiveTheirQualityAndMessage) {
  struct TCase {
    const char* Name;
    sim::TFault Fault;
    TOmniReplies::TMode Mode;
    uint16_t Quality;
    const char* Message;  // nullptr: none
    size_t Sends;         // before the tag shows the quality
  };
  const TCase cases[] = {
      {"another unit", sim::TFault::Foreign, TOmniReplies::TMode::Plain, 12,
       "Устройство \"O\": Пришел ответ от устройства с другим номером.", 4},
      {"stray byte after the CRC", sim::TFault::None, TOmniReplies::TMode::StrayByte, 24,
       "Устройство \"O\": Несовпадение контрольной суммы!.", 4},
      // An exception is the device's answer: no repeat, no message.
      {"exception", sim::TFault::None, TOmniReplies::TMode::Exception, 12, nullptr, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(PointTag("Flow", 4, 1, 7001));
    Replies->Omni->SetPoint(7001, 0x42C80000u);
    ASSERT_TRUE(Shows("O", "Flow", 192));
    const size_t sent = Peer->RequestCount();
    const uint32_t bad = Counter("BadPackets");
    const size_t lines = Log->Lines().size();
    Peer->SetFault(c.Fault);
    Replies->Mode = c.Mode;
    Engine->JumpClock(60000);
    ASSERT_TRUE(Shows("O", "Flow", c.Quality)) << Engine->Tag("O", "Flow")->GetQuality() << " "
                                                << ::testing::PrintToString(Log->Lines());
    EXPECT_EQ(Peer->RequestCount() - sent, c.Sends);
    EXPECT_EQ(Counter("BadPackets") - bad, c.Sends);
    if (c.Message) {
      EXPECT_TRUE(Log->WaitFor(c.Message, static_cast<int>(c.Sends))) << ::testing::PrintToString(Log->Lines());
    } else {
      // Besides the link's own lines.
      for (size_t i = lines; i < Log->Lines().size(); ++i) {
        const std::string& line = Log->Lines()[i];
        if (line.find("Есть связь") == std::string::npos && line.find("Не отвечает") == std::string::npos) {
          EXPECT_EQ(line.find("Устройство \"O\": "), std::string::npos) << line;
        }
      }
    }
    Peer->SetFault(sim::TFault::None);
    Replies->Mode = TOmniReplies::TMode::Plain;
  }
}

// An element without "trycount": a refused reply is asked again three times.
TEST_F(OmniPath, WithoutTriesARefusedReplyIsAskedFourTimes) {
  Start(PointTag("Flow", 4, 1, 7001), "");
  ASSERT_TRUE(Shows("O", "Flow", 192));
  const size_t sent = Peer->RequestCount();
  Peer->SetFault(sim::TFault::Foreign);
  Engine->JumpClock(60000);
  ASSERT_TRUE(Shows("O", "Flow", 12));
  EXPECT_EQ(Peer->RequestCount() - sent, 4u);
}

// ---------------------------------------------------------------- lost line

TEST_F(OmniPath, ALostLineMakesEveryTagNotConnected) {
  Start(PointTag("Flow", 4, 1, 7001) + PointTag("Batch", 19, 1, 5001));
  ASSERT_TRUE(Shows("O", "Flow", 192));
  ASSERT_TRUE(Shows("O", "Batch", 192));
  Peer->Drop();
  Engine->JumpClock(60000);
  EXPECT_TRUE(Shows("O", "Flow", 8));
  EXPECT_TRUE(Shows("O", "Batch", 8));
  EXPECT_FALSE(Engine->SystemTag("O", "Connected")->GetValue().AsBoolean());
}

// ---------------------------------------------------------------- writes

TEST_F(OmniPath, AFloatIsWrittenInPointsAndShowsAfterItsReadBack) {
  Start(PointTag("Flow", 4, 0, 7001));
  Replies->Omni->SetPoint(7001, 0x3F800000u);
  ASSERT_TRUE(Shows("O", "Flow", 192));
  const size_t sent = Peer->RequestCount();
  auto task = Engine->Write("O", "Flow", Value(100.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  ASSERT_TRUE(Peer->WaitRequests(sent + 2));
  EXPECT_EQ(Peer->Requests()[sent], OmniBytes({0x01, 0x10, 0x1B, 0x59, 0x00, 0x01, 0x04, 0x42, 0xC8, 0x00, 0x00, 0x1D,
                                           0xBC}));
  EXPECT_EQ(Peer->Requests()[sent + 1], OmniBytes({0x01, 0x03, 0x1B, 0x59, 0x00, 0x01, 0x52, 0xFD}));
  EXPECT_TRUE(Eventually([&] { return Engine->Tag("O", "Flow")->GetValue().AsDouble() == 100.0; }))
      << VarToStr(Engine->Tag("O", "Flow")->GetValue());
}

}  // namespace
}  // namespace zorvu::conformance
