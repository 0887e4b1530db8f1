// An Enron device polling over a real serial channel (a socat pty pair) through the Modbus
// task pool, against a scripted instrument on the far end. The instrument's frames are
// written out from the protocol's rules here, with a CRC of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/ComPort.h"
#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "tests/integration/platform/SocatPty.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/drivers/enron/EnronTestDevice.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using test::TPtyPeer;
using test::TSocatPty;
using testkit::TEnronTestDevice;
using testkit::TFakeConfiguration;

// CRC-16/MODBUS: polynomial 0xA001 reflected, start 0xFFFF, low byte sent first.
std::string WithCrc(const std::string& AFrame) {
  uint16_t crc = 0xFFFF;
  for (unsigned char byte : AFrame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return AFrame + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

std::string Hex(const std::string& AText) {
  std::string out;
  char buf[4];
  for (unsigned char c : AText) {
    snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Reply of unit `AUnit` to a read of 20 registers: points 5001.. hold 10, 20, 30 ... as
// 32-bit numbers, high word first.
std::string TwentyRegisters(char AUnit) {
  std::string data;
  for (int point = 1; point <= 10; ++point) data += std::string("\x00\x00\x00", 3) + static_cast<char>(point * 10);
  return WithCrc(std::string(1, AUnit) + "\x03\x28" + data);
}

// The instrument: answers each request that comes in with the next reply of its script and
// keeps what it was asked.
class TScriptedInstrument {
 public:
  TScriptedInstrument(const std::string& APath, std::vector<std::string> AReplies)
      : FPeer(APath), FReplies(std::move(AReplies)), FThread([this] { Run(); }) {}
  ~TScriptedInstrument() {
    FStop = true;
    FThread.join();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }

 private:
  void Run() {
    size_t next = 0;
    while (!FStop && next < FReplies.size()) {
      // A read request is 8 bytes.
      std::string request = FPeer.Read(8, 100);
      if (request.empty()) continue;
      request += FPeer.Read(8 - request.size(), 1000);
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(request);
      }
      FPeer.Write(FReplies[next++]);
    }
  }
  TPtyPeer FPeer;
  std::vector<std::string> FReplies;
  std::mutex FLock;
  std::vector<std::string> FRequests;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class EnronSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Channel.SetName("Линия Enron");
    Channel.SetPortName(Pty.PathA());
    Channel.SetTimeout(300);
    Channel.SetInterval(20);
    Channel.SetDelay(0);
    Config.Channels = {&Channel};
    Pool = &Runtime().Service<TModbusPoolHolder>().Start();
    Device = MakeDevice<TEnronTestDevice>();
    Device->SetChannel(0, &Channel);
    Device->SetTryCount(0);
    Device->Period = 30;
    First = Device->NewTag(5001, varInteger);
    Third = Device->NewTag(5003, varInteger);
    First->SetDataFormat(mf_3210);
    Third->SetDataFormat(mf_3210);
    Device->Specs = {{3, 5001, 10}};
  }
  void TearDown() override {
    Device->Stop();
    Channel.Stop();
    AppState().SetRunning(false);
    Runtime().Service<TModbusPoolHolder>().Stop();
  }
  void Start() {
    Channel.Start();
    AppState().SetRunning(true);
    Device->Start(false);
  }
  // Runs the device-processing pass (pool, then device) until `APred` holds.
  template <class TPred>
  bool RunUntil(TPred APred, int ALimitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    while (!APred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pool->ProcessTasks();
      Device->ProcessSystemTags();
      Device->ProcessQueue();
      Device->ProcessExecuteTime();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static int64_t Int(TTag* ATag) { return ATag->GetValue().AsInt64(); }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  TSocatPty Pty;
  TSerialChannel Channel;
  TFakeConfiguration Config;
  TModbusTasksPool* Pool = nullptr;
  std::unique_ptr<TEnronTestDevice> Device;
  TEnronTag* First = nullptr;
  TEnronTag* Third = nullptr;
};

TEST_F(EnronSerialTest, ReadsPointsThenReportsAnotherUnitAndAnException) {
  const std::string request = WithCrc(std::string("\x01\x03\x13\x89\x00\x0A", 6));  // 10 points from 5001
  TScriptedInstrument instrument(Pty.PathB(), {TwentyRegisters('\x01'), TwentyRegisters('\x02'),
                                               WithCrc(std::string("\x01\x83\x02", 3))});
  Start();
  ASSERT_TRUE(RunUntil([&] { return First->GetQuality() == 192; })) << Hex(instrument.Requests().front());
  EXPECT_EQ(Int(First), 10);
  EXPECT_EQ(Int(Third), 30);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));

  ASSERT_TRUE(RunUntil([&] { return Log.Count("Пришел ответ от устройства с другим номером") > 0; }));
  ASSERT_TRUE(RunUntil([&] { return First->GetQuality() == 12; }));
  EXPECT_EQ(Int(First), 10);  // the last value stays, with the failure's quality

  auto* block = dynamic_cast<TEnronBlock*>(Device->Blocks().GetItem(0));
  ASSERT_NE(block, nullptr);
  block->SetTryDelay(0);
  ASSERT_TRUE(RunUntil([&] { return block->ModbusError() == 2; }));
  EXPECT_TRUE(block->Fail());
  EXPECT_EQ(block->Quality(), 12);
  EXPECT_EQ(Int(Device->BadTag()), 2);
  EXPECT_EQ(Int(Device->GoodTag()), 1);
  for (const std::string& seen : instrument.Requests()) EXPECT_EQ(Hex(seen), Hex(request));
}

TEST_F(EnronSerialTest, ModiconModeAsksForRegistersFromZero) {
  Device->SetModicon(true);
  TScriptedInstrument instrument(Pty.PathB(), {TwentyRegisters('\x01')});
  Start();
  ASSERT_TRUE(RunUntil([&] { return First->GetQuality() == 192; }));
  EXPECT_EQ(Int(Third), 30);
  ASSERT_FALSE(instrument.Requests().empty());
  EXPECT_EQ(Hex(instrument.Requests().front()), Hex(WithCrc(std::string("\x01\x03\x13\x88\x00\x14", 6))));
}

// Silence on the line: the one request is retried unchanged, then the block fails as a
// communication failure.
TEST_F(EnronSerialTest, SilentInstrumentIsRetriedThenFailsTheLine) {
  Device->SetTryCount(1);
  TPtyPeer listener(Pty.PathB());
  Start();
  ASSERT_TRUE(RunUntil([&] { return Device->Blocks().GetItem(0)->Fail(); }));
  EXPECT_EQ(Device->Blocks().GetItem(0)->Quality(), 24);
  EXPECT_EQ(First->GetQuality(), 24);
  EXPECT_EQ(Int(Device->SentTag()), 2);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
}

}  // namespace
}  // namespace zorvu
