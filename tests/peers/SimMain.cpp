// zorvu-sim: a protocol simulator of the kit as a program, for scripts and by hand.
//
//   --protocol P        dcon (with --model), ivtm, modbus-rtu, modbus-tcp, enron (RTU framing,
//                       points 5001..6000 two registers wide), vkt7 (zorvu-vkt7-sim's default)
//   --addrtype N        vkt7: the prefix, 0 none, 1 FF FF, 2 the extended number (--extid N)
//   --mode M            vkt7: normal, wrongfunction, exception, noise (also "mode M" on stdin)
//   --model M           the DCON module: i7012, i7017, i7041, i7043, i7050
//   --address N         the device's address or unit (1)
//   --pty [LINK]        serve on a fresh pseudo-terminal; LINK: a symlink to its device end
//   --tcp PORT          serve on 127.0.0.1:PORT (0: a free port)
//   --fault F[:MS]      start misbehaving: silent, late:MS, split:MS, truncate, badcheck,
//                       foreign, junk (none: behave)
//   --print-requests    print "request <hex> -> <hex>" for each request
//
// Prints "listening pty PATH" or "listening tcp PORT" once it serves. A line "fault F[:MS]"
// on stdin changes the misbehaviour while it runs; SIGTERM or SIGINT stops it.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DconSim.h"
#include "IvtmSim.h"
#include "ModbusSim.h"
#include "SimPeer.h"
#include "Vkt7Sim.h"

namespace {

using namespace zorvu::sim;

[[noreturn]] void Fail(const std::string& AText) {
  std::fprintf(stderr, "zorvu-sim: %s\n", AText.c_str());
  std::exit(2);
}

std::string Hex(const std::string& ABytes) {
  std::string out;
  char byte[3];
  for (unsigned char c : ABytes) {
    std::snprintf(byte, sizeof byte, "%02X", c);
    out += byte;
  }
  return out;
}

bool ApplyFault(TSimPeer& APeer, const std::string& AText) {
  const size_t colon = AText.find(':');
  TFault fault;
  if (!FaultFromName(AText.substr(0, colon), fault)) return false;
  APeer.SetFault(fault, colon == std::string::npos ? 0 : std::atoi(AText.c_str() + colon + 1));
  return true;
}

std::shared_ptr<TVkt7Meter> vkt7Meter;

bool ApplyMode(const std::string& AText) {
  if (!vkt7Meter) return false;
  if (AText == "normal") vkt7Meter->SetMode(TVkt7Meter::TMode::Normal);
  else if (AText == "wrongfunction") vkt7Meter->SetMode(TVkt7Meter::TMode::WrongFunction);
  else if (AText == "exception") vkt7Meter->SetMode(TVkt7Meter::TMode::Exception);
  else if (AText == "noise") vkt7Meter->SetMode(TVkt7Meter::TMode::LeadingNoise);
  else return false;
  return true;
}

std::shared_ptr<TProtocol> MakeProtocol(const std::string& AName, const std::string& AModel, int AAddress,
                                        int AAddrType, int AExtID) {
  if (AName == "vkt7") {
    vkt7Meter = std::make_shared<TVkt7Meter>(static_cast<uint8_t>(AAddress), static_cast<uint8_t>(AAddrType),
                                             static_cast<uint8_t>(AExtID));
    return vkt7Meter;
  }
  if (AName == "dcon") {
    auto module = TDconModule::OfModel(AModel, static_cast<uint8_t>(AAddress));
    if (!module) Fail("unknown DCON model " + AModel);
    return module;
  }
  if (AName == "ivtm") return std::make_shared<TIvtmMeter>(static_cast<uint16_t>(AAddress));
  if (AName == "modbus-rtu" || AName == "modbus-tcp") {
    return std::make_shared<TModbusSim>(AName == "modbus-rtu" ? TModbusFraming::Rtu : TModbusFraming::Tcp,
                                        static_cast<uint8_t>(AAddress));
  }
  if (AName == "enron") {
    auto enron = std::make_shared<TModbusSim>(TModbusFraming::Rtu, static_cast<uint8_t>(AAddress));
    enron->SetPoints(5001, 6000, 2);
    return enron;
  }
  Fail("unknown protocol " + AName);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ZORVU_SIM_PROTOCOL
  std::string protocol = ZORVU_SIM_PROTOCOL;
#else
  std::string protocol;
#endif
  std::string model, link, fault, mode;
  int address = 1, port = -1, addrType = 0, extId = 1;
  bool pty = false, print = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--protocol") protocol = next();
    else if (arg == "--model") model = next();
    else if (arg == "--address") address = std::atoi(next().c_str());
    else if (arg == "--tcp") port = std::atoi(next().c_str());
    else if (arg == "--pty") {
      pty = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') link = argv[++i];
    } else if (arg == "--fault") fault = next();
    else if (arg == "--print-requests") print = true;
    else if (arg == "--addrtype") addrType = std::atoi(next().c_str());
    else if (arg == "--extid") extId = std::atoi(next().c_str());
    else if (arg == "--mode") mode = next();
    else Fail("unknown option " + arg);
  }
  if (pty == (port >= 0)) Fail("give one of --pty and --tcp");
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the peer's thread never takes them

  auto peer = pty ? TSimPeer::OnPty(MakeProtocol(protocol, model, address, addrType, extId), link)
                  : TSimPeer::OnTcp(MakeProtocol(protocol, model, address, addrType, extId), static_cast<uint16_t>(port));
  if (!fault.empty() && !ApplyFault(*peer, fault)) Fail("unknown fault " + fault);
  if (!mode.empty() && !ApplyMode(mode)) Fail("unknown mode " + mode);
  if (print)
    peer->SetObserver([](const std::string& ARequest, const std::string& ASent) {
      std::printf("request %s -> %s\n", Hex(ARequest).c_str(), Hex(ASent).c_str());
      std::fflush(stdout);
    });
  if (pty) std::printf("listening pty %s\n", peer->Path().c_str());
  else std::printf("listening tcp %u\n", peer->Port());
  std::fflush(stdout);

  // Commands on stdin while it lasts; only a stop signal ends the program. The reader may
  // still wait for a line then, so it reaches the peer only while the peer lives.
  static std::mutex liveLock;
  static TSimPeer* live = peer.get();
  std::thread input([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(liveLock);
      if (live && line.rfind("fault ", 0) == 0 && !ApplyFault(*live, line.substr(6)))
        std::fprintf(stderr, "zorvu-sim: unknown fault %s\n", line.c_str() + 6);
      if (live && line.rfind("mode ", 0) == 0 && !ApplyMode(line.substr(5)))
        std::fprintf(stderr, "zorvu-sim: unknown mode %s\n", line.c_str() + 5);
    }
  });
  input.detach();
  int signal = 0;
  sigwait(&stop, &signal);
  {
    std::lock_guard<std::mutex> lock(liveLock);
    live = nullptr;
  }
  peer.reset();
  return 0;
}
