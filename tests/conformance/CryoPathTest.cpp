// The KDCP cryopump in the engine against its simulator on a pseudo-terminal: the request
// bytes of reads and writes, each answer shape decoded into its tag, each refused reply with
// its log line, a write that cannot be built or is answered in the wrong shape, and a pump
// that falls silent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CryoSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace cryo_path {

using sim::TFault;
using sim::TSimPeer;
using CryoPump = sim::TCryoPumpSim;

std::string PumpTag(const std::string& AName, int AType, int AAccess, const std::string& AParam, int APeriod = 300) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"" + period + "\" rperiod=\"" + period + "\" intname=\"" + AParam +
         "\"/>";
}

std::string CryoBytes(std::initializer_list<uint8_t> ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

class CryoPath : public TPathRig {
 protected:
  void SetUp() override { Sim = std::make_shared<CryoPump>(1); }
  void Start(const std::string& ATags, int ATryCount = 0) {
    Peer = TSimPeer::OnPty(Sim);
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                 "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                             "<device type=\"kdcppump\" name=\"P\" channel=\"L\" id=\"1\" trycount=\"" +
                                 std::to_string(ATryCount) + "\" trydelay=\"0\">",
                             ATags));
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("P", AName); }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("P", AName)->GetValue().AsInt64());
  }
  size_t Sent(const std::string& AFrame) const {
    size_t count = 0;
    for (const std::string& request : Peer->Requests()) count += request == AFrame;
    return count;
  }

  std::shared_ptr<CryoPump> Sim;
};

// ---------------------------------------------------------------- reads

TEST_F(CryoPath, EachParameterIsAskedWithItsCommandAndItsAnswerDecoded) {
  Sim->SetAnswer("MF", "A-12.5");
  Start(PumpTag("Version", 8, 1, "Общие параметры.Version") + PumpTag("T1", 5, 1, "Общие параметры.T1") +
        PumpTag("Freq", 5, 1, "Общие параметры.Freq") + PumpTag("Hours", 19, 1, "Общие параметры.OperHours") +
        PumpTag("Cycles", 18, 1, "Общие параметры.RegCycles") + PumpTag("Fast", 18, 1, "Общие параметры.ElapsedTimeFast") +
        PumpTag("Regen", 11, 1, "Статусы и управление.Regeneration") +
        PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor") +
        PumpTag("Purge", 11, 0, "Статусы и управление.PurgeValve") +
        PumpTag("CoolDown", 11, 1, "Статусы и управление.CoolDownFull") +
        PumpTag("WarmUp", 11, 1, "Статусы и управление.WarmUpFull") +
        PumpTag("T1set", 19, 0, "Уставки.T1control") + PumpTag("Delay", 18, 0, "Уставки.RegRestartDelay") +
        PumpTag("Interlock", 11, 0, "Уставки.RValveInterlock") + PumpTag("Recovery", 17, 0, "Уставки.PowerFailRecAct"));
  for (const char* name : {"Version", "T1", "Freq", "Hours", "Cycles", "Fast", "Regen", "T1set", "Delay", "Interlock",
                           "Recovery"})
    ASSERT_TRUE(Shows("P", name, 192)) << name;
  EXPECT_EQ(Tag("Version")->GetValue().AsString(), "1.2.3");
  EXPECT_DOUBLE_EQ(Tag("T1")->GetValue().AsDouble(), 15.5);
  EXPECT_DOUBLE_EQ(Tag("Freq")->GetValue().AsDouble(), -12.5);
  EXPECT_EQ(Tag("Hours")->GetValue().AsInt64(), 123);
  EXPECT_EQ(Tag("Cycles")->GetValue().AsInt64(), 42);
  EXPECT_EQ(Tag("Fast")->GetValue().AsInt64(), 3);
  EXPECT_EQ(Tag("T1set")->GetValue().AsInt64(), 15);
  EXPECT_EQ(Tag("Delay")->GetValue().AsInt64(), 30);
  EXPECT_TRUE(Tag("Interlock")->GetValue().AsBoolean());
  EXPECT_EQ(Tag("Recovery")->GetValue().AsInt64(), 2);
  // Status "AaM@00000": regeneration and motor bits, step 13.
  EXPECT_TRUE(Tag("Regen")->GetValue().AsBoolean());
  EXPECT_TRUE(Tag("Motor")->GetValue().AsBoolean());
  EXPECT_FALSE(Tag("Purge")->GetValue().AsBoolean());
  EXPECT_TRUE(Tag("CoolDown")->GetValue().AsBoolean());
  EXPECT_FALSE(Tag("WarmUp")->GetValue().AsBoolean());
  // The requests, as the pump's checksum makes them; one "]C?" serves every status tag.
  EXPECT_GE(Sent(CryoBytes({0x24, 0x50, 0x30, 0x31, 0x40, 0x62, 0x0D})), 1u);              // "@"
  EXPECT_GE(Sent(CryoBytes({0x24, 0x50, 0x30, 0x31, 0x4A, 0x68, 0x0D})), 1u);              // "J"
  EXPECT_GE(Sent(CryoBytes({0x24, 0x50, 0x30, 0x31, 0x59, 0x3F, 0x38, 0x0D})), 1u);        // "Y?"
  EXPECT_GE(Sent(CryoBytes({0x24, 0x50, 0x30, 0x31, 0x5D, 0x43, 0x3F, 0x42, 0x0D})), 1u);  // "]C?"
  // One round in the catalogue's order.
  const std::vector<std::string> requests = Peer->Requests();
  const std::vector<std::string> round = {"@", "J", "MF", "Y?", "Z?", "a2", "]C?", "H?", "P0?", "PA?", "i?"};
  ASSERT_GE(requests.size(), round.size());
  for (size_t i = 0; i < round.size(); ++i) EXPECT_EQ(requests[i], CryoPump::Frame("P01" + round[i])) << i;
}

// The status word: the step field sets one state flag; a step of 0 leaves the state flags
// Null (shown 64) and the valve and motor flags read from their bits; a step in 2..5 sets
// that position over its bit.
TEST_F(CryoPath, TheStatusStepSetsOneStateFlag) {
  Start(PumpTag("Purge", 11, 0, "Статусы и управление.PurgeValve") +
        PumpTag("CoolDown", 11, 1, "Статусы и управление.CoolDownFull") +
        PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor"));
  ASSERT_TRUE(Shows("P", "CoolDown", 192));
  Sim->SetAnswer("]C?", "Aa@@00000");
  ASSERT_TRUE(Shows("P", "CoolDown", 64));
  EXPECT_TRUE(Tag("CoolDown")->GetValue().IsNull());
  EXPECT_EQ(Tag("Motor")->GetQuality(), 192);
  EXPECT_FALSE(Tag("Purge")->GetValue().AsBoolean());
  Sim->SetAnswer("]C?", "AaC@00000");  // step 3: the purge valve's position
  ASSERT_TRUE(Eventually([&] { return Tag("Purge")->GetValue().AsBoolean(); }));
  EXPECT_EQ(Tag("CoolDown")->GetQuality(), 192);
  EXPECT_FALSE(Tag("CoolDown")->GetValue().AsBoolean());
}

// A text that has the right prefix but is no number: the block's tags go Null (64), the pump
// still counts as answering.
TEST_F(CryoPath, ANumberThatDoesNotConvertLeavesTheTagNullAndTheLineGood) {
  Start(PumpTag("T1", 5, 1, "Общие параметры.T1"));
  ASSERT_TRUE(Shows("P", "T1", 192));
  const uint32_t good = Counter("GoodPackets");
  Sim->SetAnswer("J", "A+0ab.cd");
  ASSERT_TRUE(Shows("P", "T1", 64));
  EXPECT_TRUE(Tag("T1")->GetValue().IsNull());
  EXPECT_GT(Counter("GoodPackets"), good);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

// ---------------------------------------------------------------- refused replies

struct TCryoRefusal {
  const char* Name;
  TFault Fault;          // a fault of the line, or
  const char* Answer;    // the text answered to "J"
  const char* Text;      // the log line's text
  bool Communication;    // a failure of the line (24 on every tag) or of the pump (nothing marked)
};

class CryoRefusal : public CryoPath, public ::testing::WithParamInterface<TCryoRefusal> {};

TEST_P(CryoRefusal, IsLoggedRetriedAndMarkedByItsKind) {
  const TCryoRefusal& c = GetParam();
  // T2 is read once: a failure of the line marks it, and nothing reads it good again soon.
  Start(PumpTag("T1", 5, 1, "Общие параметры.T1") + PumpTag("T2", 5, 1, "Общие параметры.T2", 60000), 3);
  ASSERT_TRUE(Shows("P", "T1", 192));
  ASSERT_TRUE(Shows("P", "T2", 192));
  const std::string t1 = CryoPump::Frame("P01J");
  const size_t before = Sent(t1);
  const uint32_t bad = Counter("BadPackets");
  if (*c.Answer) Sim->SetAnswer("J", c.Answer);
  else Peer->SetFault(c.Fault, 0, 0, [](std::string_view ARequest) { return ARequest.find("P01J") != std::string_view::npos; });
  // The first request and 3 repeats, each refused and logged.
  ASSERT_TRUE(Log->WaitFor(c.Text, 4, 10000));
  ASSERT_TRUE(Eventually([&] { return Sent(t1) >= before + 4; }));
  EXPECT_TRUE(Eventually([&] { return Counter("BadPackets") >= bad + 4; }));
  if (c.Communication) {
    EXPECT_TRUE(Shows("P", "T1", 24));
    EXPECT_TRUE(Shows("P", "T2", 24));
    EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(Engine->SystemTag("P", "Connected")); }));
  } else {
    EXPECT_EQ(Tag("T1")->GetQuality(), 192);
    EXPECT_DOUBLE_EQ(Tag("T1")->GetValue().AsDouble(), 15.5);
    EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CryoRefusal,
    ::testing::Values(
        TCryoRefusal{"Silent", TFault::Silent, "", "Устройство \"P\": Устройство не отвечает.", true},
        TCryoRefusal{"NoStart", TFault::Junk, "", "Не найдена стартовая последовательность.", true},
        TCryoRefusal{"BadCheck", TFault::BadCheck, "", "Несовпадение контрольной суммы.", true},
        TCryoRefusal{"NoCarriageReturn", TFault::Truncate, "", "Не найдена стоповая последовательность.", true},
        TCryoRefusal{"ErrorAnswer", TFault::None, "E1", "Устройство ответило кодом ошибки.", false},
        TCryoRefusal{"WrongShape", TFault::None, "A+15.5", "Ошибка в устройстве \"P\": Некорректный пакет c информацией", false}),
    [](const ::testing::TestParamInfo<TCryoRefusal>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- writes

struct TPumpWrite {
  const char* Name;
  const char* Param;
  int Type;
  Value Written;
  std::string Frame;  // the bytes that go out
  const char* ReadBack;  // the read that follows the confirmed write
};

class CryoWrite : public CryoPath, public ::testing::WithParamInterface<TPumpWrite> {};

TEST_P(CryoWrite, SendsItsFrameAndReadsTheParameterBack) {
  const TPumpWrite& c = GetParam();
  // A long period: the read after the write is the read-back, not a due poll.
  Start(PumpTag("W", c.Type, 0, c.Param, 60000));
  ASSERT_TRUE(Eventually([&] { return Peer->RequestCount() >= 1; }));
  auto task = Engine->Write("P", "W", c.Written);
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Sent(c.Frame), 1u);
  if (*c.ReadBack) {
    ASSERT_TRUE(Eventually([&] {
      const auto requests = Peer->Requests();
      for (size_t i = 0; i + 1 < requests.size(); ++i)
        if (requests[i] == c.Frame) return requests[i + 1] == CryoPump::Frame(std::string("P01") + c.ReadBack);
      return false;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CryoWrite,
    ::testing::Values(
        TPumpWrite{"MotorOn", "Статусы и управление.CryopumpMotor", 11, Value(true),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x41, 0x31, 0x53, 0x0D}), "]C?"},
        TPumpWrite{"PressSensorOn", "Статусы и управление.PressSensor", 11, Value(true),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x42, 0x31, 0x54, 0x0D}), "]C?"},
        TPumpWrite{"PurgeValveShut", "Статусы и управление.PurgeValve", 11, Value(false),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x45, 0x30, 0x56, 0x0D}), "]C?"},
        TPumpWrite{"RegStartFast", "Статусы и управление.RegStartFast", 11, Value(true),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x4E, 0x32, 0x61, 0x0D}), "]C?"},
        TPumpWrite{"RegStartFull", "Статусы и управление.RegStartFull", 11, Value(true),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x4E, 0x31, 0x60, 0x0D}), "]C?"},
        TPumpWrite{"RegAborted", "Статусы и управление.RegAborted", 11, Value(true),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x4E, 0x30, 0x5F, 0x0D}), "]C?"},
        TPumpWrite{"T1control", "Уставки.T1control", 19, Value(uint32_t{15}),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x48, 0x31, 0x35, 0x4E, 0x0D}), "H?"},
        TPumpWrite{"RegRestartDelay", "Уставки.RegRestartDelay", 18, Value(uint16_t{30}),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x50, 0x30, 0x33, 0x30, 0x46, 0x0D}), "P0?"},
        TPumpWrite{"PowerFailRecAct", "Уставки.PowerFailRecAct", 17, Value(uint8_t{2}),
                   CryoBytes({0x24, 0x50, 0x30, 0x31, 0x69, 0x32, 0x3D, 0x0D}), "i?"}),
    [](const ::testing::TestParamInfo<TPumpWrite>& AInfo) { return std::string(AInfo.param.Name); });

// Writes refused before anything is sent: a value the recovery action does not know, a
// read-only parameter, a regeneration command written false (false must never start one).
TEST_F(CryoPath, AWriteThatCannotBeMadeSendsNothing) {
  Start(PumpTag("Recovery", 17, 0, "Уставки.PowerFailRecAct", 60000) +
        PumpTag("Regen", 11, 0, "Статусы и управление.Regeneration", 60000) +
        PumpTag("Full", 11, 0, "Статусы и управление.RegStartFull", 60000) +
        PumpTag("T1", 5, 0, "Общие параметры.T1", 60000));
  ASSERT_TRUE(Shows("P", "Recovery", 192));
  ASSERT_TRUE(Shows("P", "Regen", 192));
  ASSERT_TRUE(Shows("P", "T1", 192));
  const size_t before = Peer->RequestCount();
  auto recovery = Engine->Write("P", "Recovery", Value(uint8_t{3}));
  ASSERT_TRUE(Eventually([&] { return recovery->Ready(); }));
  EXPECT_EQ(recovery->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Log->WaitFor("Ошибка в устройстве \"P\": Неверный код команды \"Power Fail Recovery\": 3", 1, 2000));
  for (const char* name : {"Regen", "T1"}) {
    auto task = Engine->Write("P", name, Value(true));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); })) << name;
    EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL) << name;
  }
  auto full = Engine->Write("P", "Full", Value(false));
  ASSERT_TRUE(Eventually([&] { return full->Ready(); }));
  EXPECT_EQ(full->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Log->WaitFor("подаётся только записью значения true", 1, 2000));
  EXPECT_EQ(Peer->RequestCount(), before);
}

// A write answered with two characters: refused with the block's name each time, repeated,
// then failed; the read tags keep their state.
TEST_F(CryoPath, AWriteAnsweredInTheWrongShapeFailsAfterItsTries) {
  Start(PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor", 60000) +
            PumpTag("T1", 5, 1, "Общие параметры.T1", 60000),
        2);
  ASSERT_TRUE(Shows("P", "T1", 192));
  ASSERT_TRUE(Shows("P", "Motor", 192));
  Sim->SetWriteAnswer("AA");
  auto task = Engine->Write("P", "Motor", Value(false));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Sent(CryoPump::Frame("P01A0")), 3u);
  EXPECT_EQ(Log->Count("Ошибка в устройстве \"P\": CryopumpMotor: некорректный пакет c информацией"), 3);
  EXPECT_EQ(Tag("T1")->GetQuality(), 192);
  EXPECT_EQ(Tag("Motor")->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

// A write the pump never answers: repeated, then failed as the line's failure (every tag 24).
TEST_F(CryoPath, AnUnansweredWriteFailsTheLine) {
  Start(PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor", 60000) +
            PumpTag("T1", 5, 1, "Общие параметры.T1", 60000),
        2);
  ASSERT_TRUE(Shows("P", "T1", 192));
  ASSERT_TRUE(Shows("P", "Motor", 192));
  Peer->SetFault(TFault::Silent);
  auto task = Engine->Write("P", "Motor", Value(false));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Sent(CryoPump::Frame("P01A0")), 3u);
  EXPECT_TRUE(Shows("P", "T1", 24));
  EXPECT_TRUE(Shows("P", "Motor", 24));
  EXPECT_FALSE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

// Two tags in one task: each its own frame, one exchange each; the task ends when both are done.
TEST_F(CryoPath, TwoTagsOfOneWriteGoOutOneAfterTheOther) {
  Start(PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor", 60000) +
        PumpTag("T1set", 19, 0, "Уставки.T1control", 60000));
  ASSERT_TRUE(Shows("P", "T1set", 192));
  TDevice* device = Engine->Device("P");
  auto task = device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    device->AddWriteTask(task);
    Tag("Motor")->SetWriteValue(Value(false));
    task->AddTag(Tag("Motor"), 0);
    Tag("T1set")->SetWriteValue(Value(uint32_t{20}));
    task->AddTag(Tag("T1set"), 1);
  }
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, S_OK);
  EXPECT_EQ(Sent(CryoPump::Frame("P01A0")), 1u);
  EXPECT_EQ(Sent(CryoPump::Frame("P01H20")), 1u);
  EXPECT_TRUE(Eventually([&] { return Tag("T1set")->GetValue().AsInt64() == 20; }));
}

// The line goes: every tag "not connected" (8), the pump no longer connected. Enable off
// then keeps a write waiting, unsent, until Enable is back.
TEST_F(CryoPath, ALostLineAndADisabledPumpSendNothing) {
  Start(PumpTag("Motor", 11, 0, "Статусы и управление.CryopumpMotor", 60000) +
        PumpTag("T1", 5, 1, "Общие параметры.T1", 60000));
  ASSERT_TRUE(Shows("P", "T1", 192));
  ASSERT_TRUE(Shows("P", "Motor", 192));
  TTag* enable = Engine->SystemTag("P", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); }));
  ASSERT_TRUE(ExchangeEnded("P"));
  const size_t before = Peer->RequestCount();
  auto task = Engine->Write("P", "Motor", Value(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(task->Ready());
  EXPECT_EQ(Peer->RequestCount(), before);
  EXPECT_EQ(Tag("T1")->GetQuality(), 192);
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Sent(CryoPump::Frame("P01A0")), 1u);
  Peer->Drop();
  EXPECT_TRUE(Shows("P", "T1", 8));
  EXPECT_TRUE(Shows("P", "Motor", 8));
  EXPECT_TRUE(LinkDown("P"));
}

}  // namespace
}  // namespace zorvu::conformance
