// The server with the equipment example against the TRM138 simulator on a pseudo-terminal:
// the input's value goes out over MQTT, a value published for the output reaches the
// simulator as the exact write frame, and a simulator that falls silent and comes back is
// polled again without a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/integration/TestText.h"
#include "OwenSim.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"

namespace zorvu::testing {
namespace {

TEST(Trm138ZorvuTest, ValuesGoOutWritesArriveByteExactAndASilentMeterComesBack) {
  auto meter = std::make_shared<sim::TOwenTrm138>(16);
  meter->SetInput(0, 21.5f);
  auto peer = sim::TSimPeer::OnPty(meter);
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TMqttTestClient observer(mosquitto.Port());
  ASSERT_TRUE(observer.Subscribe("host/trm-in1/out"));

  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/equipment.cfx");
  Replace(example, "port=\"/tmp/zorvu-trm138\"", "port=\"" + peer->Path() + "\"");
  Replace(example, "port=\"1883\"", "port=\"" + std::to_string(mosquitto.Port()) + "\"");
  Replace(example, "<opcua idents=\"false\"/>",
          "<opcua idents=\"false\"><server port=\"" + std::to_string(test::FreePort("127.0.0.1")) + "\"/></opcua>");
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/trm.cfx";
  fs::create_directories(run);
  std::ofstream(config) << example;
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());

  std::string last;
  // The input's value as published (text; either decimal mark).
  const auto seen = [&](double AValue) {
    for (int i = 0; i < 30; ++i) {
      auto message = observer.WaitMessage("host/trm-in1/out", std::chrono::seconds(10));
      if (!message) return false;
      last = message->Payload;
      std::string text = last;
      for (char& c : text)
        if (c == ',') c = '.';
      if (std::abs(std::atof(text.c_str()) - AValue) < 1e-6) return true;
    }
    return false;
  };
  ASSERT_TRUE(seen(21.5)) << last << "\n" << ServerLogs(profile);

  // Output 1 switched on from MQTT: the simulator gets 02 01 BE AD 01 D2 83 as tetrads.
  const std::string write = sim::TOwenTrm138::Packet({0x02, 0x01, 0xBE, 0xAD, 0x01});
  ASSERT_EQ(write, "#GIGHRUQTGHTIOJ\r");
  ASSERT_TRUE(observer.Publish("host/trm-out1/in", Le32(1), 1, false));
  bool written = false;
  for (int i = 0; i < 100 && !written; ++i) {
    for (const std::string& request : peer->Requests()) written = written || request == write;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(written) << ServerLogs(profile);
  EXPECT_TRUE(meter->Output(0));

  // Silent, then back: new values without a restart.
  peer->SetFault(sim::TFault::Silent);
  // Two blocks' every try goes unanswered.
  ASSERT_TRUE(peer->WaitRequests(peer->RequestCount() + 6, std::chrono::seconds(20)));
  meter->SetInput(0, 33.25f);
  peer->SetFault(sim::TFault::None);
  EXPECT_TRUE(seen(33.25)) << last << "\n" << ServerLogs(profile);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu::testing
