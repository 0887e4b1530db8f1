// The flow meters' user path in the engine against their simulators on pseudo-terminals:
// a VSE meter whose late answer arrives after its request timed out must not be taken for
// the answer to the next request, and a write to it is refused at once. A Pulsar pulse
// counter's hour write carries the last clock read with the new hour, and its error answers
// fail only the block that got them.
#include <gtest/gtest.h>

#include <string>

#include "PathRig.h"
#include "model/Blocks.h"
#include "PulsarSim.h"
#include "VseSim.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSimPeer;

class FlowPath : public TPathRig {
 protected:
  void SetUp() override {
    Vse = std::make_shared<sim::TVseMeter>(7);
    Vse->SetCountingVolume(true);
    VsePeer = TSimPeer::OnPty(Vse);
  }
  // No retry: a request that timed out is followed by the next one only after the try delay,
  // long after its late answer came.
  void Start(const std::string& ABlockAndTags = "<blocks><block period=\"1500\" trycount=\"0\" "
                                                "trydelay=\"1500\"/></blocks><tags/>") {
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
        "<channel type=\"serial\" name=\"Vse line\" port=\"" + VsePeer->Path() +
        "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
        "<device type=\"vse\" name=\"Vse\" channel=\"Vse line\" id=\"7\">" + ABlockAndTags +
        "</device></devices></root>\n";
    StartEngine(config);
  }

  std::shared_ptr<sim::TVseMeter> Vse;
  std::unique_ptr<TSimPeer> VsePeer;
};

TEST_F(FlowPath, AVseAnswerThatCameLateIsNotTakenForTheNextOne) {
  VsePeer->SetFault(TFault::Late, 700, 1);
  Start();
  TTag* volume = Engine->Tag("Vse", "Volume");
  ASSERT_NE(volume, nullptr);
  ASSERT_TRUE(Eventually([&] { return volume->GetQuality() == 24; }));
  ASSERT_TRUE(Eventually([&] { return volume->GetQuality() == 192; }, std::chrono::seconds(15)));
  // The meter numbers its answers: the first good value is the second answer's, the late
  // first one was dropped before the second request went out.
  EXPECT_EQ(volume->GetValue().AsInt64(), 2);
  EXPECT_EQ(VsePeer->Requests()[0], std::string("\x06\xE6\x07\x00\x06\x07", 6));
}

TEST_F(FlowPath, AWriteToAVseTagIsRefusedAtOnce) {
  Start();
  TTag* expense = Engine->Tag("Vse", "Expense");
  ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 192; }));
  const size_t before = VsePeer->RequestCount();
  auto task = Engine->Write("Vse", "Expense", Value(1.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(1)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  // Only polls went out, each the fixed request.
  for (const std::string& request : VsePeer->Requests()) EXPECT_EQ(request.size(), 6u);
  EXPECT_LE(VsePeer->RequestCount(), before + 1);
}

TEST_F(FlowPath, AVseDeviceTakesItsTagsAndItsBlockNameFromTheFile) {
  // The first two tags renamed, retyped and made writable; the third left as made.
  Vse->SetCountingVolume(false);
  Vse->SetValues(12.5f, 1000, 10.0f);
  Start("<blocks><block name=\"Счётчик\" period=\"500\" trycount=\"0\" trydelay=\"500\"/></blocks><tags>"
        "<tag name=\"Flow\" type=\"5\" group=\"Elsewhere\" access=\"0\" desc=\"Расход, м3/ч\"/>"
        "<tag name=\"Total\" type=\"8\" access=\"1\"/></tags>");
  TDevice* device = Engine->Device("Vse");
  ASSERT_NE(device, nullptr);
  TTag* flow = Engine->Tag("Vse", "Flow");
  TTag* total = Engine->Tag("Vse", "Total");
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(Engine->Tag("Vse", "Expense"), nullptr);
  // The values arrive by position, in the types the file gave.
  ASSERT_TRUE(Eventually([&] { return flow->GetQuality() == 192; }));
  EXPECT_EQ(flow->GetvType(), varDouble);
  EXPECT_EQ(flow->AccessType(), atFull);
  EXPECT_EQ(flow->Description(), "Расход, м3/ч");
  EXPECT_DOUBLE_EQ(flow->GetValue().AsDouble(), 12.5);
  EXPECT_EQ(total->GetvType(), varOleStr);
  EXPECT_EQ(total->GetValue().AsString(), "1000");
  EXPECT_NE(Engine->Tag("Vse", "Running"), nullptr);
  // The group is the device's own.
  EXPECT_EQ(flow->Group()->Name(), "AI");
  EXPECT_EQ(device->Blocks().GetItem(0)->Name(), "Счётчик");
  // A copy (the editors work on one) keeps all of it.
  std::unique_ptr<TDevice> copy = device->CloneSelf();
  EXPECT_EQ(copy->Tags().GetItem(0)->Name(), "Flow");
  EXPECT_EQ(copy->Tags().GetItem(0)->GetvType(), varDouble);
  EXPECT_EQ(copy->Tags().GetItem(1)->Name(), "Total");
  EXPECT_EQ(copy->Tags().GetItem(0)->Group()->Name(), "AI");
  EXPECT_EQ(copy->Blocks().GetItem(0)->Name(), "Счётчик");
}

// The answer's head is not examined: another meter's answer with a right checksum is taken.
// A 14-byte answer carries no running time, which keeps its value and shows good.
TEST_F(FlowPath, AVseAnswerIsTakenOnItsChecksumAndItsLengthAlone) {
  Vse->SetCountingVolume(false);
  Vse->SetValues(12.5f, 1000, 10.0f);
  Start("<blocks><block period=\"200\" trycount=\"0\" trydelay=\"200\"/></blocks><tags/>");
  TTag* volume = Engine->Tag("Vse", "Volume");
  TTag* running = Engine->Tag("Vse", "Running");
  ASSERT_TRUE(Eventually([&] { return volume->GetQuality() == 192 && running->GetQuality() == 192; }));
  EXPECT_DOUBLE_EQ(running->GetValue().AsDouble(), 10.0);
  VsePeer->SetFault(TFault::Foreign);
  Vse->SetValues(12.5f, 2000, 20.0f);
  ASSERT_TRUE(Eventually([&] { return volume->GetValue().AsInt64() == 2000; }));
  EXPECT_EQ(volume->GetQuality(), 192);
  VsePeer->SetFault(TFault::None);
  Vse->SetShort(true);
  Vse->SetValues(12.5f, 3000, 30.0f);
  ASSERT_TRUE(Eventually([&] { return volume->GetValue().AsInt64() == 3000; }));
  EXPECT_DOUBLE_EQ(running->GetValue().AsDouble(), 20.0);
  EXPECT_EQ(running->GetQuality(), 192);
  EXPECT_EQ(Log->Count("\"Vse\": Несовпадение контрольной суммы!."), 0);
}

// A refused answer gives its line; every try sends the same six bytes (three tries: four
// sends) before the data fail.
TEST_F(FlowPath, ARefusedVseAnswerGivesItsLineAfterEveryTry) {
  struct TCase {
    TFault Fault;
    size_t Cut;
    const char* Line;  // none: silence says nothing
  } cases[] = {
      {TFault::BadCheck, 0, "\"Vse\": Несовпадение контрольной суммы!."},
      {TFault::None, 12, "\"Vse\": Размер пакета недостаточен для разбора!."},
      {TFault::Silent, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line ? c.Line : "silent");
    SetUp();
    Start("<blocks><block period=\"200\" trycount=\"3\" trydelay=\"60000\"/></blocks><tags/>");
    TTag* expense = Engine->Tag("Vse", "Expense");
    ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 192; }));
    const size_t before = VsePeer->RequestCount();
    VsePeer->SetFault(c.Fault);
    Vse->SetCut(c.Cut);
    ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 24; }));
    const auto requests = VsePeer->Requests();
    EXPECT_GE(requests.size() - before, 4u);
    EXPECT_LE(requests.size() - before, 5u);
    for (const std::string& request : requests) EXPECT_EQ(request, std::string("\x06\xE6\x07\x00\x06\x07", 6));
    if (c.Line) {
      EXPECT_TRUE(Log->WaitFor(c.Line));
      EXPECT_GE(Log->Count(c.Line), 4);
    }
    TearDown();
  }
}

// Every send counts, retries too; only a refused reply is a bad packet, silence is not.
// "ID" written moves the address of the next request; the meter at the old address is then
// silent.
TEST_F(FlowPath, AVseMeterCountsItsPacketsAndMovesItsAddressWithItsIdTag) {
  Start("<blocks><block period=\"200\" trycount=\"3\" trydelay=\"60000\"/></blocks><tags/>");
  TTag* expense = Engine->Tag("Vse", "Expense");
  ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 192; }));
  auto count = [&](const char* AName) { return Engine->SystemTag("Vse", AName)->GetValue().AsInt64(); };
  ASSERT_TRUE(Eventually([&] { return count("GoodPackets") >= 1; }));
  // The counters move together with the requests: read them when no exchange is in flight.
  VsePeer->SetFault(TFault::BadCheck, 0, 1);
  ASSERT_TRUE(Eventually([&] { return count("BadPackets") == 1; }));
  ASSERT_TRUE(Eventually([&] { return count("GoodPackets") + count("BadPackets") == count("SentPackets"); }));
  EXPECT_EQ(count("ReceivedPackets"), count("SentPackets"));
  TTag* id = Engine->SystemTag("Vse", "ID");
  id->SetWriteValue(Value(uint16_t{0x0102}));
  const size_t asked = VsePeer->RequestCount();
  ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 24; }));
  const auto requests = VsePeer->Requests();
  ASSERT_GT(requests.size(), asked);
  EXPECT_EQ(requests.back(), std::string("\x06\xE6\x02\x01\x06\x0B", 6));
  // Silence: four sends, none received, none bad.
  EXPECT_EQ(count("BadPackets"), 1);
  EXPECT_EQ(count("SentPackets") - count("ReceivedPackets"), 4);
}

// "Poll" makes the block due at once; the block's own "Period" tag sets how often it is asked
// from the next step on.
TEST_F(FlowPath, AVseBlockIsAskedAtOnceOnPollAndAtTheIntervalItsPeriodTagSets) {
  Start("<blocks><block name=\"B\" period=\"60000\" trycount=\"0\" trydelay=\"200\" enableopc=\"true\"/></blocks><tags/>");
  TTag* expense = Engine->Tag("Vse", "Expense");
  ASSERT_TRUE(Eventually([&] { return expense->GetQuality() == 192; }));
  ASSERT_EQ(VsePeer->RequestCount(), 1u);
  Engine->SystemTag("Vse", "Poll")->SetWriteValue(Value(true));
  ASSERT_TRUE(VsePeer->WaitRequests(2));
  TDevice* device = Engine->Device("Vse");
  TTag* period = TEngine::FindIn(device->BlocksTags(), "Period");
  ASSERT_NE(period, nullptr);
  period->SetWriteValue(Value(uint32_t{100}));
  EXPECT_TRUE(VsePeer->WaitRequests(6));
  EXPECT_EQ(device->Blocks().GetItem(0)->GetPeriod(0), 100u);
}

// A pulse counter with a channel value and the clock's hour, on a pseudo-terminal.
class PulsarPath : public TPathRig {
 protected:
  void SetUp() override {
    Meter = std::make_shared<sim::TPulsarMeter>(12345678, true);
    Meter->SetValue(2, 1234.5);
    Meter->SetClock({24, 3, 5, 10, 20, 30});
    Peer = TSimPeer::OnPty(Meter);
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
        "<channel type=\"serial\" name=\"Pulsar line\" port=\"" + Peer->Path() +
        "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
        "<device type=\"pulsarpulsecounter\" name=\"P\" channel=\"Pulsar line\" id=\"12345678\" ctype=\"4\" "
        "trycount=\"1\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
        "<tag name=\"C2\" type=\"5\" group=\"G\" access=\"1\" period=\"300\" rperiod=\"300\" "
        "intname=\"Текущие значения.Канал №2\"/>"
        "<tag name=\"H\" type=\"17\" group=\"G\" access=\"0\" period=\"300\" rperiod=\"300\" "
        "intname=\"Системное время.Час\"/>"
        "<tag name=\"D\" type=\"7\" group=\"G\" access=\"0\" period=\"300\" rperiod=\"300\" "
        "intname=\"Системное время.Дата и время\"/></tags></device></devices></root>\n";
    StartEngine(config);
  }

  std::shared_ptr<sim::TPulsarMeter> Meter;
};

TEST_F(PulsarPath, TheHourWriteSendsTheLastClockReadWithTheNewHour) {
  TTag* hour = Engine->Tag("P", "H");
  TTag* channel = Engine->Tag("P", "C2");
  ASSERT_TRUE(Eventually([&] { return hour->GetQuality() == 192 && channel->GetQuality() == 192; }));
  EXPECT_EQ(hour->GetValue().AsInt64(), 10);
  EXPECT_DOUBLE_EQ(channel->GetValue().AsDouble(), 1234.5);
  auto task = Engine->Write("P", "H", Value(uint8_t{14}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const auto writes = Meter->ClockWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (std::array<uint8_t, 6>{0x18, 0x03, 0x05, 0x0E, 0x14, 0x1E}));
  ASSERT_TRUE(Eventually([&] { return hour->GetValue().AsInt64() == 14; }));
}

TEST_F(PulsarPath, AnErrorAnswerGivesDeviceFailureAndAClearLine) {
  TTag* channel = Engine->Tag("P", "C2");
  ASSERT_TRUE(Eventually([&] { return channel->GetQuality() == 192; }));
  Meter->SetErrorCode(5);
  ASSERT_TRUE(Eventually([&] { return channel->GetQuality() == 12; }));
  // The device still answers: Connected stays true.
  EXPECT_TRUE(Engine->SystemTag("P", "Connected")->GetValue().AsBoolean());
}

}  // namespace
}  // namespace zorvu::conformance
