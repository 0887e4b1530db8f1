// The Mercury 230 end to end: build/zorvu polls the kit's meter simulator over a
// pseudo-terminal and over TCP on loopback, opens the session and reads every group family;
// a silent meter is reported and polled again once it answers, a broken frame is logged.
#include <gtest/gtest.h>

#include <fstream>

#include "Mercury230Sim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TMercury230Meter;
using zorvu::sim::TSimPeer;

// "583920" as a configuration stores it.
std::string StoredPassword() {
  std::ifstream example(std::string(ZORVU_SOURCE_DIR) + "/examples/mercury230.cfx");
  std::stringstream text;
  text << example.rdbuf();
  const std::string all = text.str();
  const size_t at = all.find("userpassw=\"") + 11;
  return all.substr(at, all.find('"', at) - at);
}

std::string Device(const std::string& AName, const std::string& AChannel) {
  const char* rows[] = {"Текущие значения.Напряжение по фазе 1", "Фиксированные значения.Частота",
                        "Параметры счетчика.Серийный номер", "Состояние вычислителя.Неисправность часов",
                        "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "Дата, время.Текущие дата и время",
                        "Журналы.Время №1 включения прибора"};
  std::string tags;
  int n = 0;
  for (const char* row : rows)
    tags += "<tag name=\"T" + std::to_string(n++) + "\" type=\"5\" group=\"G\" access=\"1\" period=\"500\" rperiod=\"500\" "
            "intname=\"" + row + "\"/>";
  return "<device type=\"mercury230\" name=\"" + AName + "\" channel=\"" + AChannel +
         "\" id=\"1\" trycount=\"1\" trydelay=\"200\" testperiod=\"3000\" userpassw=\"" + StoredPassword() +
         "\"><groups><group name=\"G\"/></groups><tags>" + tags + "</tags></device>";
}

bool Asked(const TSimPeer& APeer, uint8_t ACode, int AParam = -1) {
  for (const std::string& r : APeer.Requests())
    if (r.size() > 2 && uint8_t(r[1]) == ACode && (AParam < 0 || uint8_t(r[2]) == AParam)) return true;
  return false;
}

TEST(Mercury230Line, PolledOverAPtyAndOverTcp) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r";
  fs::create_directories(run);
  auto serialMeter = std::make_shared<TMercury230Meter>(1);
  auto tcpMeter = std::make_shared<TMercury230Meter>(1);
  auto pty = TSimPeer::OnPty(serialMeter);
  auto tcp = TSimPeer::OnTcp(tcpMeter);
  const std::string config = temp.Path() + "/meters.cfx";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
                        << "<channel type=\"serial\" name=\"RS485\" port=\"" << pty->Path()
                        << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>"
                        << "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" << tcp->Port()
                        << "\" timeout=\"300\" recperiod=\"200\"/></channels><groups/><devices>"
                        << Device("Serial meter", "RS485") << Device("TCP meter", "Converter")
                        << "</devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) {
    return WaitFor([&] { return ServerLogs(profile).find(AText, AFrom) != std::string::npos; });
  };
  for (const char* name : {"Serial meter", "TCP meter"})
    ASSERT_TRUE(logHas(std::string("Устройство \"") + name + "\": Есть связь.")) << ServerLogs(profile);
  for (auto* meter : {serialMeter.get(), tcpMeter.get()}) {
    ASSERT_TRUE(WaitFor([&] { return !meter->Commands().empty(); }));
    EXPECT_EQ(meter->Commands().front(), "open 1 ok");
  }
  for (TSimPeer* peer : {pty.get(), tcp.get()}) {
    EXPECT_TRUE(WaitFor([&] {
      return Asked(*peer, 0x08, 0x11) && Asked(*peer, 0x08, 0x14) && Asked(*peer, 0x08, 0x00) &&
             Asked(*peer, 0x08, 0x0A) && Asked(*peer, 0x05) && Asked(*peer, 0x04, 0x00) && Asked(*peer, 0x04, 0x01);
    }));
  }

  // A broken frame is said in the log; a silent meter too, and it is polled again later.
  tcp->SetFault(TFault::BadCheck, 0, 1);
  EXPECT_TRUE(logHas("Устройство \"TCP meter\": Несовпадение контрольной суммы!."));
  tcp->SetFault(TFault::Silent);
  ASSERT_TRUE(logHas("Устройство \"TCP meter\": Не отвечает."));
  const size_t from = ServerLogs(profile).find("Устройство \"TCP meter\": Не отвечает.");
  tcp->SetFault(TFault::None);
  EXPECT_TRUE(logHas("Устройство \"TCP meter\": Есть связь.", from));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
