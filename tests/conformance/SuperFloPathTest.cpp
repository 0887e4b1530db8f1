// The SuperFlo-21B's user path in the engine against the flow computer simulator on loopback
// TCP: a client's write to "ID" moves only the address the answers must carry (the requests
// keep the configured one), and an answer is as long as all that was received, CRC and tail
// included, against each block's shortest answer; a refused one names its block as the read
// block list numbers it, the system-time block first. A composition write keeps only values
// read after it was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PathRig.h"
#include "SuperFloSim.h"

namespace zorvu::conformance {
namespace {

using sim::TSimPeer;
using sim::TSuperFloSim;

std::string FloTag(const std::string& AName, const std::string& AParam) {
  return "<tag name=\"" + AName + "\" type=\"5\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" intname=\"" +
         AParam + "\"/>";
}

constexpr const char* kShort = ": некорректный пакет c информацией";

class SuperFloPath : public TPathRig {
 protected:
  void Start(size_t AShortData = 0, int ATryCount = 0, int ATryDelay = 200, const std::string& AMoreTags = {}) {
    Sim = std::make_shared<TSuperFloSim>(1);
    Sim->SetShortData(AShortData);
    Peer = TSimPeer::OnTcp(Sim);
    StartEngine(OneDeviceXml(
        TcpLineXml("Gas line", Peer->Port(), LineTimeout),
        "<device type=\"superflo21b\" name=\"Flo\" channel=\"Gas line\" id=\"1\" trycount=\"" + std::to_string(ATryCount) +
            "\" trydelay=\"" + std::to_string(ATryDelay) + "\">",
        FloTag("Qv", "Параметры потока 3.Qv") + FloTag("PipeDiam", "Параметры диафрагмы 1.PipeDiam") +
            FloTag("Density", "Свойства газа 1.Density") + AMoreTags));
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("Flo", ATag, AQuality); }
  double ValueOf(const std::string& ATag) const { return Engine->Tag("Flo", ATag)->GetValue().AsDouble(); }

  std::shared_ptr<TSuperFloSim> Sim;
  int LineTimeout = 400;
};

TEST_F(SuperFloPath, TheIdTagMovesOnlyTheAddressAnswersMustCarry) {
  Start();
  IdWriteMovesTheAnswersAddress("Flo", "Qv");
  if (HasFatalFailure()) return;
  EXPECT_DOUBLE_EQ(ValueOf("Qv"), 303.25);
  // After the six FF: 55, then the address.
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& R) { return R[7] != 1; }), 0);
}

// Answers short of their last data bytes. Whole, with CRC and three tail bytes, the flow
// answer is 90 bytes (shortest 85), the orifice answer 46 (43), the gas answer 34 (31).
TEST_F(SuperFloPath, AnAnswerCountsAllThatWasReceived) {
  struct TCase {
    size_t Short;
    bool Flow, Orifice, Gas;  // taken
  } cases[] = {{3, true, true, true}, {4, true, false, false}, {6, false, false, false}};
  // The read blocks in list order: the clock, flow 1..4, run properties, gas, orifice.
  const std::string names[] = {"Блок №4", "Блок №14", "Блок №10"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Short);
    Start(c.Short);
    const std::string tags[] = {"Qv", "PipeDiam", "Density"};
    const bool taken[] = {c.Flow, c.Orifice, c.Gas};
    const double values[] = {303.25, 10.5, 0.68};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(tags[i]);
      const bool shown = Shows(tags[i], taken[i] ? 192 : 12);
      EXPECT_TRUE(shown) << Engine->Tag("Flo", tags[i])->GetQuality();
      if (!taken[i]) {
        EXPECT_TRUE(Log->WaitFor(names[i] + kShort));
      } else {
        if (shown) {
          EXPECT_FLOAT_EQ(static_cast<float>(ValueOf(tags[i])), static_cast<float>(values[i]));
        }
        EXPECT_EQ(Log->Count(names[i] + kShort), 0);
      }
    }
    TearDown();
  }
}

// The first request is the clock read, byte for byte: six FF, the payload, its CRC low byte
// first, three 3F.
TEST_F(SuperFloPath, TheFirstRequestIsTheClockRead) {
  Start();
  ASSERT_TRUE(Peer->WaitRequests(1));
  EXPECT_EQ(Peer->Requests()[0], std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x55\x01\x41\x00\x00\x79\xE4\x3F\x3F\x3F", 16));
}

// Each refused answer gives its line and quality and fails its block alone; only an error code
// stops the tries of its request (three tries here: four sends, then the try delay).
TEST_F(SuperFloPath, ARefusedAnswerGivesItsLineItsQualityAndItsTries) {
  struct TCase {
    sim::TFault Fault;
    TSuperFloSim::TMode Mode;
    const char* Line;
    uint16_t Quality;
    size_t Sends;
  } cases[] = {
      {sim::TFault::Silent, TSuperFloSim::TMode::Normal, "\": Устройство не отвечает.", 24, 4},
      {sim::TFault::BadCheck, TSuperFloSim::TMode::Normal, "\": Несовпадение контрольной суммы.", 24, 4},
      {sim::TFault::Foreign, TSuperFloSim::TMode::Normal, "\": Пришел ответ от устройства с другим номером!.", 24, 4},
      {sim::TFault::None, TSuperFloSim::TMode::WrongCommand, "\": Несовпадение кодов команды в запросе и ответе!.", 12, 4},
      {sim::TFault::None, TSuperFloSim::TMode::ErrorStatus, "\": Устройство ответило кодом ошибки \"5\"!.", 12, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    // Only the flow block is read after the clock; a failed one waits long for its next try.
    Start(0, 3, 60000);
    ASSERT_TRUE(Shows("Qv", 192));
    const std::string flow = std::string("\x55\x01\x2A", 3);
    auto flowSends = [&] {
      size_t n = 0;
      for (const std::string& request : Peer->Requests()) n += request.find(flow) != std::string::npos;
      return n;
    };
    Peer->SetFault(c.Fault, 0, 0, [&](std::string_view ARequest) { return ARequest.find(flow) != std::string_view::npos; });
    Sim->SetMode(c.Mode);
    const size_t before = flowSends();
    EXPECT_TRUE(Shows("Qv", c.Quality)) << Engine->Tag("Flo", "Qv")->GetQuality();
    EXPECT_TRUE(Log->WaitFor(c.Line));
    // The request in flight when the fault came may have been answered well.
    const size_t sent = flowSends() - before;
    EXPECT_GE(sent, c.Sends);
    EXPECT_LE(sent, c.Sends + 1);
    // The block fails alone; the others answer, so the device is still connected. (The
    // simulator's own faults spoil every command's answers.)
    if (c.Mode == TSuperFloSim::TMode::Normal) {
      EXPECT_EQ(Engine->Tag("Flo", "Density")->GetQuality(), 192);
      EXPECT_EQ(Engine->Tag("Flo", "PipeDiam")->GetQuality(), 192);
    }
    EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Flo", "Connected")));
    TearDown();
  }
}

// Requests of a command, preamble skipped.
size_t Sends(const TSimPeer& APeer, uint8_t ACmd) {
  size_t n = 0;
  for (const std::string& request : APeer.Requests()) n += request.size() > 8 && static_cast<uint8_t>(request[8]) == ACmd;
  return n;
}

// The run properties (their tag poll-once, as the editor makes it) are read once per start;
// "Poll" written true reads them again.
TEST_F(SuperFloPath, PollReadsTheOnceReadRunPropertiesAgain) {
  Start(0, 0, 200,
        "<tag name=\"RunName\" type=\"8\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" "
        "pollonce=\"true\" intname=\"Свойства трубопровода 1.RunName\"/>");
  ASSERT_TRUE(Shows("RunName", 192));
  const size_t flows = Sends(*Peer, 0x2A);
  ASSERT_TRUE(Eventually([&] { return Sends(*Peer, 0x2A) >= flows + 3; }));
  EXPECT_EQ(Sends(*Peer, 0x23), 1u);
  Engine->SystemTag("Flo", "Poll")->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] { return Sends(*Peer, 0x23) == 2; }));
}

// A composition write made while polling is off waits unsent; polling on sends the read and
// the write.
TEST_F(SuperFloPath, AGasWriteWaitsWhilePollingIsOff) {
  Start(0, 0, 200, FloTag("N2", "Свойства газа 1.N2"));
  ASSERT_TRUE(Shows("N2", 192));
  TTag* enable = Engine->SystemTag("Flo", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); }));
  auto task = Engine->Write("Flo", "N2", Value(0.02));
  // Nothing of the write goes out: no composition read of its own, no write.
  EXPECT_FALSE(Eventually([&] { return task->Ready() || !Sim->GasWrites().empty(); }, std::chrono::seconds(1)));
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Sim->GasWrites().size(), 1u);
  EXPECT_FLOAT_EQ(Sim->GasWrites()[0].N2, 0.02f);
  EXPECT_FLOAT_EQ(Sim->GasWrites()[0].Density, 0.68f);
}

// A write asked while a composition read is on the line: that read's answer was made before
// the device's composition changed, so the write waits for a read sent after it was asked and
// sends the values not written as that read gives them.
TEST_F(SuperFloPath, AGasWriteSendsTheCompositionReadAfterItWasAsked) {
  LineTimeout = 10000;  // the held answer is not taken for silence
  Start(0, 0, 200, FloTag("N2", "Свойства газа 1.N2"));
  ASSERT_TRUE(Shows("N2", 192));
  Peer->HoldAnswer([](std::string_view ARequest) { return ARequest.size() > 8 && uint8_t(ARequest[8]) == 0x27; });
  ASSERT_TRUE(Peer->WaitHeld());
  Sim->SetGas(0, 0.71f, 35e6f, 0.015f, 0.03f);
  auto task = Engine->Write("Flo", "N2", Value(0.05));
  Peer->ReleaseHeld();
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const std::vector<TSuperFloSim::TGasWrite> writes = Sim->GasWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FLOAT_EQ(writes[0].Density, 0.71f);
  EXPECT_FLOAT_EQ(writes[0].Caloricity, 35e6f);
  EXPECT_FLOAT_EQ(writes[0].N2, 0.05f);
  EXPECT_FLOAT_EQ(writes[0].CO2, 0.03f);
}

}  // namespace
}  // namespace zorvu::conformance
