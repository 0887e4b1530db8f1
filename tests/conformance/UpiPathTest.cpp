// The SEM-3's user path in the engine against the concentrator simulator on a
// pseudo-terminal: the counter reader reading while the device polls the same serial line
// (its requests go through the channel, so both keep working), the status-4 way back to
// the password, and a write refused at once; a status-0 reply one value short, the
// password's period after silence and after a status-0 answer, the tries of a value request,
// the address kept when "ID" is written, a reply to another function, a closed line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "PathRig.h"
#include "UpiSim.h"
#include "drivers/meters2/upi/UpiCountersReader.h"
#include "drivers/meters2/upi/UpiDevice.h"

namespace zorvu::conformance {
namespace {

using sim::TSimPeer;
using sim::TUpiConcentrator;

// A current value (parameter 4) and a day counter (channel 2) of meter 1.
const std::string kTags =
    "<tag name=\"P\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" chnum=\"4\" devnum=\"1\"/>"
    "<tag name=\"E\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" chnum=\"2\" devnum=\"1\" "
    "valtype=\"1\" cmd=\"64\"/>";

std::string UpiTag(const std::string& AName, const std::string& AAddress) {
  return "<tag name=\"" + AName + "\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" " +
         AAddress + "/>";
}

class UpiPath : public TPathRig {
 protected:
  void SetUp() override {
    Sim = std::make_shared<TUpiConcentrator>(1, "");
    Sim->SetAccessRequired(true);
    Peer = TSimPeer::OnPty(Sim);
  }
  void Start(const std::string& ATags = kTags, int ATryCount = 1) {
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"Sem line\" port=\"" + Peer->Path() +
                                 "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>",
                             "<device type=\"sem3\" name=\"Sem\" channel=\"Sem line\" id=\"1\" trycount=\"" +
                                 std::to_string(ATryCount) + "\" trydelay=\"200\" dtperiod=\"500\">",
                             ATags));
  }
  TUPIDevice* Device() const { return dynamic_cast<TUPIDevice*>(Engine->Device("Sem")); }
  size_t Count(uint16_t AFunction, size_t AFrom = 0) const {
    const auto functions = Sim->Functions();
    return static_cast<size_t>(std::count(functions.begin() + static_cast<std::ptrdiff_t>(std::min(AFrom, functions.size())),
                                          functions.end(), AFunction));
  }

  std::shared_ptr<TUpiConcentrator> Sim;
};

TEST_F(UpiPath, ReaderAndPollingShareTheSerialLine) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  TTag* energy = Engine->Tag("Sem", "E");
  ASSERT_NE(power, nullptr);
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192 && energy->GetQuality() == 192; }));
  EXPECT_FLOAT_EQ(static_cast<float>(power->GetValue().AsDouble()), TUpiConcentrator::CurrentValue(1, 4));
  auto* device = dynamic_cast<TUPIDevice*>(Engine->Device("Sem"));
  ASSERT_NE(device, nullptr);
  TUpiCallQueue calls;
  TUpiCountersReader reader(*device, calls.Dispatcher());
  std::vector<std::string> errors;
  reader.OnError = [&errors](const std::string& AText) { errors.push_back(AText); };
  reader.Start();
  ASSERT_TRUE(calls.DrainUntil([&] { return reader.Stopped(); }, 20000)) << reader.MessageText();
  reader.WaitFor();
  EXPECT_TRUE(errors.empty());
  ASSERT_NE(device->Uspd(), nullptr);
  EXPECT_EQ(device->Uspd()->Counters().size(), 2u);
  EXPECT_EQ(device->Uspd()->ObjectName, "Подстанция 1");
  // Polling went on: more value requests answered, the values good.
  auto valueRequests = [this] {
    const auto functions = Sim->Functions();
    return std::count(functions.begin(), functions.end(), 0xF1);
  };
  const auto seen = valueRequests();
  ASSERT_TRUE(Eventually([&] { return valueRequests() > seen + 2; }));
  EXPECT_EQ(power->GetQuality(), 192);
  EXPECT_EQ(energy->GetQuality(), 192);
}

TEST_F(UpiPath, Status4SendsTheDeviceBackToThePassword) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  auto* device = dynamic_cast<TUPIDevice*>(Engine->Device("Sem"));
  const auto before = Sim->Functions();
  const auto passwords = static_cast<size_t>(std::count(before.begin(), before.end(), 0xE0));
  Sim->CloseAccess();
  // The password again (within its 30 s) and values back.
  ASSERT_TRUE(Eventually([&] { return device->Step() == TUPIDevice::stPsw; }));
  Engine->JumpClock(30000);
  ASSERT_TRUE(Eventually([&] {
    const auto functions = Sim->Functions();
    return static_cast<size_t>(std::count(functions.begin(), functions.end(), 0xE0)) > passwords;
  }));
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192 && device->Step() == TUPIDevice::stOther; }));
}

TEST_F(UpiPath, AWriteIsRefusedAtOnce) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  auto task = Engine->Write("Sem", "P", Value(1.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(1)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
}

// A status-0 reply one value short is still a good reply: the value missing is Null, the
// others are read, for current values, counters and since-reset records alike.
TEST_F(UpiPath, AStatus0ReplyOneValueShortLeavesOnlyThatValueNull) {
  Start(UpiTag("P4", "chnum=\"4\" devnum=\"1\"") + UpiTag("P5", "chnum=\"5\" devnum=\"1\"") +
        UpiTag("D2", "chnum=\"2\" devnum=\"1\" valtype=\"1\" cmd=\"64\"") +
        UpiTag("D3", "chnum=\"3\" devnum=\"1\" valtype=\"1\" cmd=\"64\"") +
        UpiTag("R1", "chnum=\"1\" devnum=\"1\" valtype=\"1\" cmd=\"133\"") +
        UpiTag("R2", "chnum=\"2\" devnum=\"1\" valtype=\"1\" cmd=\"133\"") + kTags);
  TTag* last[] = {Engine->Tag("Sem", "P5"), Engine->Tag("Sem", "D3"), Engine->Tag("Sem", "R2")};
  TTag* first[] = {Engine->Tag("Sem", "P4"), Engine->Tag("Sem", "D2"), Engine->Tag("Sem", "R1")};
  auto all = [](TTag* const(&ATags)[3], uint16_t AQuality) {
    return std::all_of(std::begin(ATags), std::end(ATags), [&](TTag* t) { return t->GetQuality() == AQuality; });
  };
  ASSERT_TRUE(Eventually([&] { return all(first, 192) && all(last, 192); }));
  Sim->SetMode(TUpiConcentrator::TMode::LacksOneStatus0);
  ASSERT_TRUE(Eventually([&] { return all(last, 64); })) << last[0]->GetQuality() << " " << first[0]->GetQuality();
  for (TTag* tag : last) EXPECT_TRUE(tag->GetValue().IsNull()) << tag->Name();
  for (TTag* tag : first) EXPECT_EQ(tag->GetQuality(), 192) << tag->Name();
  EXPECT_FLOAT_EQ(static_cast<float>(first[0]->GetValue().AsDouble()), TUpiConcentrator::CurrentValue(1, 4));
  EXPECT_EQ(Log->Count("некорректный пакет c информацией"), 0);
}

// A lost concentrator that answers again is asked for the password only when its period
// has passed since the last try, as any other time.
TEST_F(UpiPath, ThePasswordWaitsItsPeriodAfterSilence) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  TTag* connected = Engine->SystemTag("Sem", "Connected");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192 && Device()->Step() == TUPIDevice::stOther; }));
  Peer->SetFault(sim::TFault::Silent);
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 24 && !connected->GetValue().AsBoolean(); }));
  const size_t mark = Sim->Functions().size();
  Peer->SetFault(sim::TFault::None);
  // The information answers; the device is then at the password, which waits.
  ASSERT_TRUE(Eventually([&] { return Count(0xD0, mark) > 0 && Device()->Step() == TUPIDevice::stPsw; }));
  const size_t infos = Count(0xD0, mark);
  // Enough steps for a password sent at once to show (the line answers within ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(0xE0, mark), 0u);
  EXPECT_EQ(Count(0xD0, mark), infos);
  Engine->JumpClock(30000);
  ASSERT_TRUE(Eventually([&] { return Count(0xE0, mark) > 0; }));
  EXPECT_TRUE(Eventually([&] { return power->GetQuality() == 192 && connected->GetValue().AsBoolean(); }));
}

// "Доступ открыт" opens access; a status-0 answer to the password does not: the device
// stays at the password and sends it again when its period has passed.
TEST_F(UpiPath, APasswordAnsweredWithStatus0IsSentAgainAfterItsPeriod) {
  Sim->SetPasswordStatus(0);
  Start();
  ASSERT_TRUE(Eventually([&] { return Count(0xE0) > 0; }));
  ASSERT_TRUE(Eventually([&] {
    Engine->JumpClock(5000);
    return Count(0xE0) > 1;
  }));
  EXPECT_EQ(Device()->Step(), TUPIDevice::stPsw);
  EXPECT_EQ(Count(0xF1), 0u);
  EXPECT_EQ(Count(0xD0), 1u);
}

// A value request that goes unanswered is repeated by the device's try count (1 here),
// not by the three tries every new block has.
TEST_F(UpiPath, AValueRequestIsRepeatedByTheDevicesTryCount) {
  Start(kTags, 1);
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  const size_t mark = Sim->Functions().size();
  Sim->SetUnanswered(0xF1);
  // The tries of the first unanswered request, up to the next other request.
  size_t run = 0;
  ASSERT_TRUE(Eventually([&] {
    const auto functions = Sim->Functions();
    auto first = std::find(functions.begin() + static_cast<std::ptrdiff_t>(mark), functions.end(), 0xF1);
    auto end = std::find_if(first, functions.end(), [](uint16_t f) { return f != 0xF1; });
    run = static_cast<size_t>(end - first);
    return end != functions.end();
  }));
  EXPECT_EQ(run, 2u);
}

// The concentrator's address is the configured one: a client's write to "ID" changes the
// tag, not the requests.
TEST_F(UpiPath, WritingTheIdTagKeepsTheConfiguredAddress) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  TTag* id = Engine->SystemTag("Sem", "ID");
  ASSERT_NE(id, nullptr);
  id->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return id->GetValue().AsInt64() == 2; }));
  const size_t mark = Sim->Functions().size();
  EXPECT_TRUE(Eventually([&] { return Count(0xF1, mark) >= 2; }));
  EXPECT_EQ(power->GetQuality(), 192);
}

// A reply to another function is refused with quality 12; after the last try the values keep
// what they had, the link stays up and polling goes on.
TEST_F(UpiPath, AReplyToAnotherFunctionKeepsTheValuesAndTheLink) {
  Start(kTags, 1);
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  const double value = power->GetValue().AsDouble();
  Sim->SetMode(TUpiConcentrator::TMode::ForeignFunction);
  const size_t mark = Sim->Functions().size();
  ASSERT_TRUE(Log->WaitFor("Несовпадение кодов функций в запросе и ответе!", 6, 10000));
  ASSERT_TRUE(Eventually([&] { return Count(0xF1, mark) >= 4; }));
  EXPECT_EQ(power->GetQuality(), 192);
  EXPECT_DOUBLE_EQ(power->GetValue().AsDouble(), value);
  EXPECT_TRUE(Engine->SystemTag("Sem", "Connected")->GetValue().AsBoolean());
  EXPECT_EQ(Log->Count("Не отвечает"), 0);
  // No way back to the information block or the password.
  EXPECT_EQ(Count(0xE0, mark), 0u);
}

// A line that closes after the values were read: they show 8, "Connected" goes false, and
// once the line is back the device starts over with the information block.
TEST_F(UpiPath, AClosedLineStartsTheDeviceOverWithTheInformation) {
  Start();
  TTag* power = Engine->Tag("Sem", "P");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  TTag* connected = Engine->SystemTag("Sem", "Connected");
  Peer->Drop();
  EXPECT_TRUE(Eventually([&] { return power->GetQuality() == 8; }));
  EXPECT_TRUE(Eventually([&] { return !connected->GetValue().AsBoolean(); }));
  const size_t mark = Sim->Functions().size();
  Peer->Restore();
  ASSERT_TRUE(Eventually([&] { return Sim->Functions().size() > mark; }, std::chrono::seconds(15)));
  EXPECT_EQ(Sim->Functions()[mark], 0xD0);
  EXPECT_TRUE(Eventually([&] { return power->GetQuality() == 192; }, std::chrono::seconds(15)));
}

}  // namespace
}  // namespace zorvu::conformance
