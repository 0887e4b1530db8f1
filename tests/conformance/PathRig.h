#pragma once
// A user-path case: the engine on a configuration of one line and one device whose tags are in
// group "G", its log captured, the device's simulator behind a peer. Stopped engine first, so
// no exchange outlives the log or the peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ConformanceRig.h"
#include "SimPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {

// A loopback TCP line to a simulator's port.
inline std::string TcpLineXml(const std::string& AName, uint16_t APort, int ATimeout = 400) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"" + std::to_string(ATimeout) + "\" recperiod=\"200\"/>";
}

// A read-only tag of group "G" bound to the catalogue row ARow (the electricity meters' "intname").
inline std::string CatalogueTag(const std::string& AName, const std::string& ARow, int AType = 5, int APeriod = 100) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"1\" period=\"" +
         period + "\" rperiod=\"" + period + "\" intname=\"" + ARow + "\"/>";
}

// ADevice is the device's opening element; its tags are in group "G".
inline std::string OneDeviceXml(const std::string& AChannel, const std::string& ADevice, const std::string& ATags) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel +
         "</channels><groups/><devices>" + ADevice + "<groups><group name=\"G\"/></groups><tags>" + ATags +
         "</tags></device></devices></root>\n";
}

class TPathRig : public ::testing::Test {
 protected:
  // ARegister registers kinds the rig does not know of itself (the OPC clients).
  void StartEngine(const std::string& AConfig, const std::function<void()>& ARegister = nullptr) {
    Engine = std::make_unique<TEngine>(AConfig, ARegister);
    Log = std::make_unique<test::TLogCapture>();
    Engine->Start(ManualStart);
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    Log.reset();
    Engine.reset();
  }
  bool Shows(const std::string& ADevice, const std::string& ATag, uint16_t AQuality) const {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return Eventually([&] { return tag->GetQuality() == AQuality; }, std::chrono::seconds(10));
  }

  // Polling switched off stops new requests; a read already queued on the line still goes out.
  // True once the device's exchange in flight, if any, has ended: from then on its line is quiet.
  bool ExchangeEnded(const std::string& ADevice) const {
    TDevice* device = Engine->Device(ADevice);
    return device && Eventually([&] { return !device->Task()->Active(); }, std::chrono::seconds(10));
  }

  // The poll step marks the tags before it turns "Connected" off: waited for, not looked at once.
  bool LinkDown(const std::string& ADevice) const {
    TTag* connected = Engine->SystemTag(ADevice, "Connected");
    return connected && Eventually([&] { return !TDevice::TagBool(connected); }, std::chrono::seconds(10));
  }

  // A client writes 2 to "ID" while the device at address 1 answers: its answers are refused as
  // another device's (24), and once the peer answers as address 2 the tag is good again.
  void IdWriteMovesTheAnswersAddress(const std::string& ADevice, const std::string& ATag) {
    ASSERT_TRUE(Shows(ADevice, ATag, 192));
    TTag* id = Engine->SystemTag(ADevice, "ID");
    ASSERT_NE(id, nullptr);
    id->SetWriteValue(Value(uint8_t{2}));
    ASSERT_TRUE(Eventually([&] { return id->GetValue().AsInt64() == 2; }));
    EXPECT_TRUE(Log->WaitFor("Пришел ответ от устройства с другим номером!", 1, 10000));
    EXPECT_TRUE(Shows(ADevice, ATag, 24));
    Peer->SetFault(sim::TFault::Foreign);
    ASSERT_TRUE(Shows(ADevice, ATag, 192));
  }

  // The start the user's Start command or the service makes, instead of a client's.
  bool ManualStart = false;
  std::unique_ptr<sim::TSimPeer> Peer;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

}  // namespace zorvu::conformance
