// The counter reader against the concentrator simulator over TCP and a pseudo-terminal:
// what the structure holds after a reading, batches by reply length, a reply in pieces, a
// foreign control code, a stop mid-way, and the callbacks delivered on the owner's thread.
#include <gtest/gtest.h>

#include <thread>

#include "SimPeer.h"
#include "UpiSim.h"
#include "channels/ComPort.h"
#include "channels/TCPChannel.h"
#include "drivers/meters2/upi/UpiCountersReader.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using sim::TSimPeer;
using sim::TUpiConcentrator;

class ReaderFixture {
 public:
  explicit ReaderFixture(bool ASerial) : Sim(std::make_shared<TUpiConcentrator>(1, "12345")) {
    Device = MakeDevice<TSem3Device>();
    Device->SetName("Sem");
    Device->SetTryCount(1);
    Device->SetTryDelay(10);
    if (ASerial) {
      Peer = TSimPeer::OnPty(Sim);
      auto channel = std::make_unique<TSerialChannel>();
      channel->SetPortName(Peer->Path());
      channel->SetTimeout(300);
      channel->SetInterval(30);
      Channel = std::move(channel);
    } else {
      Peer = TSimPeer::OnTcp(Sim);
      auto channel = std::make_unique<TEthernetChannel>();
      channel->SetHost("127.0.0.1");
      channel->SetPort(Peer->Port());
      channel->SetTimeout(300);
      channel->SetInterval(60);
      Channel = std::move(channel);
    }
    Channel->SetName("line");
    Device->SetChannel(0, Channel.get());
  }
  // Reads to the end; the texts shown, in order.
  bool Read() {
    Reader = std::make_unique<TUpiCountersReader>(*Device, Calls.Dispatcher());
    const auto owner = std::this_thread::get_id();
    Reader->OnReaderStateChange = [this, owner](const std::string& AText) {
      EXPECT_EQ(std::this_thread::get_id(), owner);
      Shown.push_back(AText);
    };
    Reader->OnError = [this](const std::string& AText) { Errors.push_back(AText); };
    Reader->Start();
    const bool done = Calls.DrainUntil([this] { return Reader->Stopped(); }, 10000);
    Reader->WaitFor();
    return done;
  }
  std::string LogText() const { return ::testing::PrintToString(Fixture.Log->Lines()); }
  bool ShownText(const std::string& AText) const {
    return std::find(Shown.begin(), Shown.end(), AText) != Shown.end();
  }

  test::TTagFixture Fixture;
  std::shared_ptr<TUpiConcentrator> Sim;
  std::unique_ptr<TSimPeer> Peer;
  std::unique_ptr<TChannel> Channel;
  std::unique_ptr<TSem3Device> Device;
  TUpiCallQueue Calls;
  std::unique_ptr<TUpiCountersReader> Reader;
  std::vector<std::string> Shown, Errors;
};

// Types 5 only, meters of types 5 and 7, a mask of bit 0 and of 0, four tariffs.
void Script(TUpiConcentrator& ASim) {
  ASim.SetTypes({{5, "СЭТ-4ТМ"}});
  ASim.SetMeters({{1, 5, 501, 11, 1, 0x1}, {2, 7, 502, 12, 1, 0x1}, {3, 5, 503, 13, 1, 0}});
  ASim.SetChannels({{1, 1, "Ввод.1"}, {2, 2, "Ввод 2"}, {3, 3, "Ввод 3"}});
  ASim.SetTariffs(4);
}

// With the channel down the reader opens the line itself: a TCP connection, or the serial
// port named by the channel (a pseudo-terminal here). Through a running channel: the
// engine path test.
TEST(UpiReader, FillsTheStructure) {
  for (const bool serial : {false, true}) {
    SCOPED_TRACE(serial ? "serial" : "tcp");
    ReaderFixture f(serial);
    Script(*f.Sim);
    ASSERT_TRUE(f.Read());
    const TUpiUspd& uspd = *f.Device->Uspd();
    EXPECT_EQ(uspd.ObjectName, "Подстанция 1");
    EXPECT_EQ(uspd.Serial, 123456u);
    // Type 7 is unknown: meter 2 is left out with a text naming 7.
    ASSERT_EQ(uspd.Counters().size(), 2u) << f.LogText();
    EXPECT_TRUE(f.ShownText("Неизвестный тип счетчика, Id=7"));
    EXPECT_TRUE(f.ShownText("Добавление счетчика СЭТ-4ТМ(1)"));
    const TUpiCounterUnit& one = *uspd.Counters().at(1);
    EXPECT_EQ(one.Serial, 501u);
    EXPECT_EQ(one.NetNum, 11);
    ASSERT_EQ(one.Groups().size(), 8u) << f.LogText();  // the current values and the seven counter groups
    const TUpiGroup& current = *one.Groups()[0];
    EXPECT_EQ(current.Name(), "Мгновенные значения");
    ASSERT_EQ(current.Channels().size(), 1u);
    EXPECT_EQ(current.Channels()[0]->Name(), "Активная мощность (фаза 1)");
    EXPECT_TRUE(current.Channels()[0]->CurrentValues);
    EXPECT_EQ(current.Channels()[0]->Command, 0xF1);
    // A mask of 0: an empty group.
    EXPECT_TRUE(uspd.Counters().at(3)->Groups()[0]->Channels().empty());
    // Four tariffs: five channels per group, "(сумма)" first.
    const TUpiGroup& previousDay = *one.FindGroup("Предыдущие сутки");
    ASSERT_EQ(previousDay.Channels().size(), 5u);
    EXPECT_EQ(previousDay.Channels()[0]->Name(), "Ввод.1 (сумма)");
    EXPECT_EQ(previousDay.Channels()[4]->Name(), "Ввод.1 (4)");
    EXPECT_EQ(previousDay.Channels()[4]->Tariff, 4);
    EXPECT_EQ(previousDay.Channels()[0]->Command, 0x40);
    EXPECT_EQ(previousDay.Channels()[0]->ParamIndex, 1);
    EXPECT_EQ(one.FindGroup("От сброса")->Channels()[0]->Command, 0x85);
    EXPECT_TRUE(f.ShownText("Чтение настроек каналов, прочитано 3 из 3"));
    EXPECT_TRUE(f.Errors.empty());
  }
}

// Over the serial line the concentrator may begin its answer later than the line's
// interval: the reader waits up to the port's time-out (300 ms here) for the first byte.
TEST(UpiReader, TheFirstByteIsAwaitedUpToTheTimeOut) {
  struct TCase {
    int DelayMs;
    size_t Counters;
  };
  for (const TCase c : {TCase{120, 2}, TCase{700, 0}}) {
    SCOPED_TRACE(c.DelayMs);
    ReaderFixture f(true);
    Script(*f.Sim);
    f.Peer->SetFault(sim::TFault::Late, c.DelayMs);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.Device->Uspd()->Counters().size(), c.Counters) << f.LogText();
    EXPECT_EQ(f.Device->Uspd()->Serial, c.Counters ? 123456u : 0u);
  }
}

// With a longest reply of 256: 13 types, 3 meters and 4 channels per request.
TEST(UpiReader, BatchesByReplyLength) {
  ReaderFixture f(false);
  std::vector<TUpiConcentrator::TMeter> meters;
  std::vector<TUpiConcentrator::TChannel> channels;
  for (uint16_t n = 1; n <= 7; ++n) {
    meters.push_back({n, 5, n, n, 1, 0x3});
    channels.push_back({n, n, "К" + std::to_string(n)});
  }
  f.Sim->SetMeters(meters, 20);
  f.Sim->SetChannels(channels);
  ASSERT_TRUE(f.Read());
  std::vector<std::string> ranges;
  for (const std::string& request : f.Peer->Requests()) {
    if (request.size() != 14) continue;
    ranges.push_back(std::to_string(static_cast<uint8_t>(request[5]) - 0xD0) + ":" +
                     std::to_string(static_cast<uint8_t>(request[7])) + "+" +
                     std::to_string(static_cast<uint8_t>(request[9])));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"1:1+13", "1:14+7", "2:1+3", "2:4+3", "2:7+1", "3:1+4", "3:5+3"}));
  EXPECT_EQ(f.Device->Uspd()->Counters().size(), 7u);
}

// A TCP reply in three pieces, each within the read time-out of the one before.
TEST(UpiReader, ReplyInPiecesIsGatheredWhole) {
  ReaderFixture f(false);
  f.Peer->SetFault(sim::TFault::Split, 20);
  ASSERT_TRUE(f.Read());
  EXPECT_EQ(f.Device->Uspd()->Counters().size(), 2u);
}

// A foreign control code fails the check; the reading ends early with what it had.
TEST(UpiReader, ForeignControlCodeIsRefused) {
  ReaderFixture f(false);
  f.Sim->SetMode(TUpiConcentrator::TMode::ForeignCode);
  ASSERT_TRUE(f.Read());
  EXPECT_EQ(f.Device->Uspd()->ObjectName, "");
  EXPECT_TRUE(f.Device->Uspd()->Counters().empty());
  EXPECT_EQ(f.Peer->RequestCount(), 2u);  // the request and its one more try
  EXPECT_EQ(f.Reader->MessageText(), "Процедура чтения конфигурации завершена");
}

// Stopped mid-way: what was read stays.
TEST(UpiReader, StopMidWayKeepsWhatWasRead) {
  ReaderFixture f(false);
  Script(*f.Sim);
  f.Reader = std::make_unique<TUpiCountersReader>(*f.Device, f.Calls.Dispatcher());
  f.Reader->OnReaderStateChange = [&f](const std::string& AText) {
    // The first meter added: the owner stops the reader.
    if (AText.rfind("Добавление счетчика", 0) == 0) f.Reader->Terminate();
  };
  f.Reader->Start();
  ASSERT_TRUE(f.Calls.DrainUntil([&f] { return f.Reader->Stopped(); }, 10000));
  f.Reader->WaitFor();
  // The rest of that reply's meters still go in; no channel was read.
  const TUpiUspd& uspd = *f.Device->Uspd();
  EXPECT_EQ(uspd.ObjectName, "Подстанция 1");
  ASSERT_EQ(uspd.Counters().size(), 2u);
  EXPECT_EQ(uspd.Counters().at(1)->Groups().size(), 1u);
  EXPECT_FALSE(uspd.DeviseTypes().empty());
}

TEST(UpiReader, NoConnection) {
  ReaderFixture f(false);
  f.Peer->Drop();
  f.Reader = std::make_unique<TUpiCountersReader>(*f.Device, f.Calls.Dispatcher());
  f.Reader->OnError = [&f](const std::string& AText) {
    f.Errors.push_back(AText);
    f.Reader->Terminate();
  };
  f.Reader->Start();
  ASSERT_TRUE(f.Calls.DrainUntil([&f] { return f.Reader->Stopped(); }, 10000));
  ASSERT_EQ(f.Errors.size(), 1u);
  EXPECT_EQ(f.Errors[0], "Ошибка чтения конфигурации устройства \"Sem\": Нет связи с устройством");
}

}  // namespace
}  // namespace zorvu
