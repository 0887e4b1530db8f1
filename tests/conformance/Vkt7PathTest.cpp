// The VKT-7 in the engine against its simulator on a pseudo-terminal: the session's requests
// byte for byte in each address mode, the shortcut of a second pass, a device with no tags,
// a broken answer to one state that fails every tag, and the ID write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PathRig.h"
#include "Vkt7Sim.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace vkt7_path {

using sim::TFault;
using sim::TSimPeer;
using sim::TVkt7Meter;

std::string VktTag(const std::string& AName, const std::string& AParam, int APeriod = 300) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" group=\"G\" intname=\"" + AParam + "\" period=\"" + period + "\" rperiod=\"" +
         period + "\"/>";
}

const std::string kT1 = VktTag("t1", "Текущие значения.t1_1");
const std::string kClock = VktTag("Clock", "Дата и время.Дата");

std::string Bytes(std::initializer_list<uint8_t> ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

const std::string kOpen = Bytes({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00, 0x60, 0xA8});
const std::string kRead = Bytes({0x01, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x28, 0x2E});
const std::string kType6 = Bytes({0x01, 0x10, 0x3F, 0xFD, 0x00, 0x00, 0x02, 0x06, 0x00, 0x7E, 0xE2});
const std::string kProps = Bytes({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0x06, 0x39, 0x00, 0x00, 0x40, 0x01, 0x00, 0x59, 0x5F});
const std::string kActive = Bytes({0x01, 0x03, 0x3F, 0xFC, 0x00, 0x00, 0x89, 0xEE});
const std::string kType4 = Bytes({0x01, 0x10, 0x3F, 0xFD, 0x00, 0x00, 0x02, 0x04, 0x00, 0x7F, 0x82});
const std::string kList = Bytes({0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x40, 0x04, 0x00, 0x5F, 0x66});
const std::string kClockRead = Bytes({0x01, 0x03, 0x3F, 0xFB, 0x00, 0x00, 0x38, 0x2F});

class Vkt7Path : public TPathRig {
 protected:
  void Start(const std::string& ATags, const std::string& AAttrs = "id=\"1\"", uint8_t AAddrType = 0,
             uint8_t AExtID = 1) {
    Sim = std::make_shared<TVkt7Meter>(1, AAddrType, AExtID);
    Peer = TSimPeer::OnPty(Sim);
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"Main\" port=\"" + Peer->Path() +
                                 "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                             "<device type=\"vkt7\" name=\"V\" channel=\"Main\" trycount=\"1\" trydelay=\"500\" " +
                                 AAttrs + ">",
                             ATags));
  }
  void Restart() {
    TearDown();
    Peer.reset();
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("V", ATag, AQuality); }

  std::shared_ptr<TVkt7Meter> Sim;
};

// ---------------------------------------------------------------- the wire

TEST_F(Vkt7Path, TheSessionsRequestsAndTheShortcutOfTheNextPass) {
  // The clock read once a minute: the current values come due first.
  Start(kT1 + VktTag("Clock", "Дата и время.Дата", 60000));
  ASSERT_TRUE(Peer->WaitRequests(12));
  const std::vector<std::string> requests = Peer->Requests();
  // Open, version, properties, active elements, current values, clock; then only the read of
  // the values the device still holds the kind and list of.
  const std::vector<std::string> expected = {kOpen,  kRead, kType6, kProps,     kRead, kActive,
                                             kType4, kList, kRead,  kClockRead, kRead};
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 11), expected);
  ASSERT_TRUE(Shows("t1", 192));
  EXPECT_DOUBLE_EQ(Engine->Tag("V", "t1")->GetValue().AsDouble(), 65.43);
  EXPECT_TRUE(Shows("Clock", 192));
}

// A tag on an element the meter does not list as active: no value kind and no element list go
// out for it, and it stays uncertain as the session open left it.
TEST_F(Vkt7Path, AnInactiveElementIsNeverAskedFor) {
  Start(VktTag("t3", "Текущие значения.t3_1") + VktTag("Clock", "Дата и время.Дата", 60000));
  ASSERT_TRUE(Shows("Clock", 192));
  ASSERT_TRUE(Peer->WaitRequests(7));
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 7),
            (std::vector<std::string>{kOpen, kRead, kType6, kProps, kRead, kActive, kClockRead}));
  for (const std::string& r : requests) EXPECT_NE(r, kType4);
  EXPECT_EQ(Engine->Tag("V", "t3")->GetQuality(), 64);
}

// The address modes: what goes before every request (outside the CRC), and the answers they
// bring back taken.
TEST_F(Vkt7Path, AddressModesPrefixEveryRequest) {
  struct TCase {
    uint8_t Type;
    std::string Prefix;
  };
  for (const TCase& c : {TCase{1, "\xFF\xFF"}, TCase{2, "\x07"}}) {
    SCOPED_TRACE(int(c.Type));
    Restart();
    Start(kT1, "id=\"1\" extid=\"7\" addrtype=\"" + std::to_string(c.Type) + "\"", c.Type, 7);
    ASSERT_TRUE(Shows("t1", 192));
    const std::vector<std::string> requests = Peer->Requests();
    EXPECT_EQ(requests[0], c.Prefix + kOpen);
    EXPECT_EQ(requests[1], c.Prefix + kRead);
  }
}

// With no tags the device opens its session again and again.
TEST_F(Vkt7Path, WithoutTagsOnlySessionOpensGoOut) {
  Start("");
  ASSERT_TRUE(Peer->WaitRequests(3));
  for (const std::string& r : Peer->Requests()) EXPECT_EQ(r, kOpen);
}

// ---------------------------------------------------------------- failures

// A broken answer to the clock read alone: after the repeat every tag of the device fails with
// 24, not only the clock, and the session starts again after the pause.
TEST_F(Vkt7Path, ABrokenAnswerToOneStateFailsEveryTag) {
  Start(kT1 + kClock);
  ASSERT_TRUE(Shows("t1", 192));
  ASSERT_TRUE(Shows("Clock", 192));
  Peer->SetFault(TFault::Truncate, 0, 0, [](std::string_view ARequest) { return ARequest == kClockRead; });
  ASSERT_TRUE(Shows("Clock", 24));
  EXPECT_EQ(Engine->Tag("V", "t1")->GetQuality(), 24);
  EXPECT_FALSE(Engine->SystemTag("V", "Connected")->GetValue().AsBoolean());
  const size_t mark = Peer->RequestCount();
  Peer->SetFault(TFault::None);
  ASSERT_TRUE(Shows("t1", 192));
  EXPECT_EQ(Peer->Requests()[mark], kOpen);
}

// "ID" written 5: the next requests go to 5 (the meter at 1 keeps quiet), and once a meter
// answers as 5 the values are good again.
TEST_F(Vkt7Path, TheIdTagMovesTheAddress) {
  Start(kT1);
  ASSERT_TRUE(Shows("t1", 192));
  TTag* id = Engine->SystemTag("V", "ID");
  id->SetWriteValue(Value(uint8_t{5}));
  ASSERT_TRUE(Shows("t1", 24));
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), Bytes({0x05, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x29, 0xAA})),
            requests.end());
  EXPECT_EQ(id->GetValue().AsInt64(), 5);
}

}  // namespace
}  // namespace zorvu::conformance
