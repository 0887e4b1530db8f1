// zorvu-sim: a protocol simulator of the kit as a program, for scripts and by hand.
//
//   --protocol P        dcon (with --model), ivtm, trm138, cc10, mx4a, kdcppump, modbus-rtu, modbus-tcp,
//                       enron (RTU framing, points 5001..6000 two registers wide), omni-rtu, omni-tcp (the Omni
//                       flow computer's point map), spbus (zorvu-spbus-sim's default), mercury230 (password 583920 for both
//                       levels; zorvu-mercury230-sim's default), ce303 (IEC 61107 mode C; --address is its
//                       meter address; zorvu-meters2-sim's default), gran101, gran301 (Gran СС-101, СС-301;
//                       password 73915286 unless given), vkt7 (zorvu-vkt7-sim's default), superflo
//                       (SuperFlo-21B, zorvu-superflo-sim's default; a day of hour, gas and event archives
//                       before the start)
//                       mercury200, mercury203, mercury206 (one meter answering every command; --address is
//                       its 32-bit address; zorvu-merc200-sim's default is mercury203)
//                       vse (the VSE flow meter; --address is its 16-bit address; zorvu-flow-sim's default), betwater (the Betar water meter;
//                       --address is its 32-bit network number), pulsar, pulsarv4, sanext, pulsarwc (the Pulsar
//                       pulse counter, V4 and SANEXT mono RM heat meters, water counter; --address is the
//                       network number), rt2010 (the RT-2010 regulator over WAKE; --address is its
//                       WAKE address),
//                       set (the SET-4TM / PSCh-4TM / SEB-1TM meters, zorvu-set-sim's default; --kind 25..40,
//                       29 unless given; --extended for the 0xFC form; user password 647315)
//                       abakmap-rtu, abakmap-tcp (an ABAK+ handing out the register map in --model MAPFILE
//                       by its function 20, with a CRC or behind an MBAP header)
//   --kind N            set: the meter's device kind
//   --extended          set: the extended address form (--address is then its 32-bit address)
//   --preamble N        mercury20x: N wake-up bytes 0xFF before every answer
//   --password P        the meter's password (ce303; 518204 unless given, "" for none)
//   --addrtype N        vkt7: the prefix, 0 none, 1 FF FF, 2 the extended number (--extid N)
//   --mode M            vkt7: normal, wrongfunction, exception, noise; superflo: normal, wrongcommand,
//                       errorstatus, noise (also "mode M" on stdin)
//   --clock-offset S    superflo: the device clock's offset from the host's, seconds
//   --point N=V         set point (or register) N to V (decimal, 0x hex); repeatable
//   --param CH:P[:I]=V  spbus: a value of the parameter store (repeatable; no I: the whole
//                       parameter); "--param 0:60=14-12-26 --param 3:115:3=1.5"
//   --model M           the DCON module: i7012, i7017, i7041, i7043, i7050
//   --address N         the device's address or unit (1)
//   --pty [LINK]        serve on a fresh pseudo-terminal; LINK: a symlink to its device end
//   --tcp PORT          serve on 127.0.0.1:PORT (0: a free port)
//   --fault F[:MS]      start misbehaving: silent, late:MS, split:MS, truncate, badcheck,
//                       foreign, junk (none: behave)
//   --print-requests    print "request <hex> -> <hex>" for each request
//   --noise             ce303, gran101/301: a noise byte before every answer; betwater: two
//   --option-nak        ce303: the option select answered with NAK
//   --crc-low-first     gran101/301: the answers' CRC low byte first, as Modbus RTU sends it
//   --error-status N    gran101/301: status N (1..255) in every read answer; pulsar*: every answer an
//                       error answer with code N
//   --short             vse: 14-byte answers, without the running time
//   upi                 a UPI concentrator, a SEM-3 summator (zorvu-upi-sim's default; password 12345 unless
//                       given): --reply-length L its longest reply (256), --psw-status N its answer to the
//                       right password (6; 0, 4, 7 too), --access the values need the password first;
//                       --mode normal, foreigncode, leader55, short (status-1 short replies), badclock,
//                       lacks (status-0 value replies without their last value); lock
//                       closes access again
//
// Prints "listening pty PATH" or "listening tcp PORT" once it serves. A line "fault F[:MS]"
// on stdin changes the misbehaviour while it runs; SIGTERM or SIGINT stops it.
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DconSim.h"
#include "IvtmSim.h"
#include "CryoSim.h"
#include "OwenSim.h"
#include "TelevacSim.h"
#include "VseSim.h"
#include "BetarSim.h"
#include "Rt2010Sim.h"
#include "PulsarSim.h"
#include "Mercury200Sim.h"
#include "Mercury230Sim.h"
#include "Meters2Sim.h"
#include "ModbusSim.h"
#include "OmniSim.h"
#include "SetSim.h"
#include "AbakMapSim.h"
#include "SimPeer.h"
#include "SpbusSim.h"
#include "SuperFloSim.h"
#include "Vkt7Sim.h"
#include "UpiSim.h"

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
std::shared_ptr<TSuperFloSim> superFlo;
std::shared_ptr<TUpiConcentrator> upiSim;

bool ApplySuperFloMode(const std::string& AText) {
  if (AText == "normal") superFlo->SetMode(TSuperFloSim::TMode::Normal);
  else if (AText == "wrongcommand") superFlo->SetMode(TSuperFloSim::TMode::WrongCommand);
  else if (AText == "errorstatus") superFlo->SetMode(TSuperFloSim::TMode::ErrorStatus);
  else if (AText == "noise") superFlo->SetMode(TSuperFloSim::TMode::LeadingNoise);
  else return false;
  return true;
}

// A day of hour records on run 1, a gas record every six hours and two events, ending at the
// host's last full hour.
std::shared_ptr<TSuperFloSim> MakeSuperFlo(int AAddress) {
  auto device = std::make_shared<TSuperFloSim>(static_cast<uint8_t>(AAddress));
  const uint32_t hour = static_cast<uint32_t>(std::time(nullptr) / 3600 * 3600);
  for (uint32_t k = 24; k > 0; --k) {
    const uint32_t t = hour - 3600 * k;
    device->AddFlowRecord(1, 0, t, 3600, 101325.0f + k, 15.0f + 0.1f * k, 12.5f, 1000.0 + k, 3.3e7 + k);
    if (k % 6 == 0) device->AddGasRecord(0, t, 0.68f, 33.5e6f, 0.012f, 0.004f);
  }
  // "Пуск" and "Стоп" in code page 866.
  device->AddEvent(0, hour - 7200, 1, "\x8F\xE3\xE1\xAA");
  device->AddEvent(0, hour - 3600, 1, "\x91\xE2\xAE\xAF");
  return device;
}

bool ApplyMode(const std::string& AText) {
  if (superFlo) return ApplySuperFloMode(AText);
  if (upiSim) {
    if (AText == "lock") {  // access closes: the next value request gets status 4
      upiSim->CloseAccess();
      return true;
    }
    TUpiConcentrator::TMode mode;
    if (!TUpiConcentrator::ModeFromName(AText, mode)) return false;
    upiSim->SetMode(mode);
    return true;
  }
  if (!vkt7Meter) return false;
  if (AText == "normal") vkt7Meter->SetMode(TVkt7Meter::TMode::Normal);
  else if (AText == "wrongfunction") vkt7Meter->SetMode(TVkt7Meter::TMode::WrongFunction);
  else if (AText == "exception") vkt7Meter->SetMode(TVkt7Meter::TMode::Exception);
  else if (AText == "noise") vkt7Meter->SetMode(TVkt7Meter::TMode::LeadingNoise);
  else return false;
  return true;
}

// A Pulsar meter with a few values on its channels, its clock, and its parameters.
std::shared_ptr<TPulsarMeter> MakePulsar(const std::string& AName, uint32_t ANumber) {
  auto meter = std::make_shared<TPulsarMeter>(ANumber, AName == "pulsar");
  for (int c = 1; c <= 32; ++c) {
    meter->SetValue(c, 100.0 * c + 0.5);
    meter->SetAverage(c, 10.0 * c + 0.25);
    meter->SetWeight(c, 0.01f * static_cast<float>(c));
  }
  meter->SetInteger(20, 8760);  // the heat meters' hours of normal work
  meter->SetParam(0, {0x2A, 0, 0, 0, 0, 0, 0, 0});
  meter->SetParam(1, {0x01, 0, 0, 0, 0, 0, 0, 0});
  meter->SetParam(2, {1, 0, 2, 0, 3, 0, 4, 5});
  meter->SetParam(3, {0, 0, 0, 0, 0, 0, 0, 0});
  meter->SetParam(5, {0x07, 0x01, 0, 0, 0, 0, 0, 0});
  meter->SetParam(6, {0x04, 0, 0, 0, 0, 0, 0, 0});
  meter->SetParam(16, {0x01, 0x04, 0, 0, 0, 0, 0, 0});
  return meter;
}

std::shared_ptr<TProtocol> MakeProtocol(const std::string& AName, const std::string& AModel, int AAddress,
                                        const std::vector<std::string>& AParams, const std::string& APassword,
                                        int APreamble, int AAddrType, int AExtID, int AKind, bool AExtended) {
  if (AName == "set") {
    if (AKind < 25 || AKind > 40) Fail("--kind needs 25..40");
    auto meter = std::make_shared<TSetMeter>(AKind, static_cast<uint32_t>(AAddress), AExtended);
    // A day of hour blocks in array 1, ending at the host's current hour.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::time_t first = now - 23 * 3600;
    std::tm f{};
    localtime_r(&first, &f);
    meter->WriteHours(0, 0, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, 24,
                      [](int AHour, int ASlice, int AWord) { return uint16_t(100 + AHour * 2 + ASlice + AWord); });
    // The pointer stands on the slice being recorded: the current hour's header + (k + 1) × 8.
    const int k = tm.tm_min >= 30 ? 1 : 0;
    meter->SetArrayState(0, uint16_t(23 * TSetMeter::HourBlock(30) + (k + 1) * 8), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min >= 30 ? 30 : 0, false);
    return meter;
  }
  if (AName == "mercury200" || AName == "mercury203" || AName == "mercury206") {
    auto meter = std::make_shared<TMercury200Meter>(static_cast<uint32_t>(AAddress));
    meter->SetPreamble(static_cast<size_t>(APreamble));
    return meter;
  }
  if (AName == "spbus") {
    auto device = std::make_shared<TSpbusSim>(static_cast<uint8_t>(AAddress));
    for (const std::string& param : AParams)
      if (!device->SetFromText(param)) Fail("bad --param " + param);
    return device;
  }
  if (AName == "upi") {
    upiSim = std::make_shared<TUpiConcentrator>(static_cast<uint8_t>(AAddress), APassword == "518204" ? "12345" : APassword);
    return upiSim;
  }
  if (AName == "ce303") return std::make_shared<TIecMeter>(std::to_string(AAddress), APassword);
  if (AName == "gran101" || AName == "gran301")
    return std::make_shared<TGranMeter>(AName == "gran301", static_cast<uint8_t>(AAddress),
                                        APassword == "518204" ? "73915286" : APassword);
  if (AName == "vkt7") {
    vkt7Meter = std::make_shared<TVkt7Meter>(static_cast<uint8_t>(AAddress), static_cast<uint8_t>(AAddrType),
                                             static_cast<uint8_t>(AExtID));
    return vkt7Meter;
  }
  if (AName == "superflo") {
    superFlo = MakeSuperFlo(AAddress);
    return superFlo;
  }
  if (AName == "dcon") {
    auto module = TDconModule::OfModel(AModel, static_cast<uint8_t>(AAddress));
    if (!module) Fail("unknown DCON model " + AModel);
    return module;
  }
  if (AName == "ivtm") return std::make_shared<TIvtmMeter>(static_cast<uint16_t>(AAddress));
  if (AName == "cc10" || AName == "mx4a")
    return std::make_shared<TTelevacGauge>(AName == "cc10" ? '\x02' : '*', static_cast<uint8_t>(AAddress));
  if (AName == "betwater") return std::make_shared<TBetarMeter>(static_cast<uint32_t>(AAddress));
  if (AName == "rt2010") return std::make_shared<TRt2010Regulator>(static_cast<uint8_t>(AAddress));
  if (AName == "pulsar" || AName == "pulsarv4" || AName == "sanext" || AName == "pulsarwc")
    return MakePulsar(AName, static_cast<uint32_t>(AAddress));
  if (AName == "vse") return std::make_shared<TVseMeter>(static_cast<uint16_t>(AAddress));
  if (AName == "kdcppump") return std::make_shared<TCryoPumpSim>(static_cast<uint8_t>(AAddress));
  if (AName == "trm138") {
    auto meter = std::make_shared<TOwenTrm138>(static_cast<uint16_t>(AAddress));
    for (int i = 0; i < 8; ++i) meter->SetInput(i, 20.5f + static_cast<float>(i));
    return meter;
  }
  if (AName == "mercury230") return std::make_shared<TMercury230Meter>(static_cast<uint8_t>(AAddress));
  if (AName == "modbus-rtu" || AName == "modbus-tcp") {
    return std::make_shared<TModbusSim>(AName == "modbus-rtu" ? TModbusFraming::Rtu : TModbusFraming::Tcp,
                                        static_cast<uint8_t>(AAddress));
  }
  if (AName == "enron") {
    auto enron = std::make_shared<TModbusSim>(TModbusFraming::Rtu, static_cast<uint8_t>(AAddress));
    enron->SetPoints(5001, 6000, 2);
    return enron;
  }
  if (AName == "abakmap-rtu" || AName == "abakmap-tcp") {
    std::ifstream in(AModel, std::ios::binary);
    if (AModel.empty() || !in) Fail(AName + " needs --model MAPFILE");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::make_shared<TAbakMapSim>(std::move(text), AName == "abakmap-tcp");
  }
  if (AName == "omni-rtu" || AName == "omni-tcp")
    return MakeOmniSim(AName == "omni-rtu" ? TModbusFraming::Rtu : TModbusFraming::Tcp, static_cast<uint8_t>(AAddress));
  Fail("unknown protocol " + AName);
}

}  // namespace

// Each program's own default ("" for zorvu-sim, which must be told).
extern const char kSimDefaultProtocol[];

int main(int argc, char** argv) {
  std::string protocol = kSimDefaultProtocol;
  std::string model, link, fault, password = "518204";
  std::vector<std::string> params;
  std::vector<std::pair<uint16_t, uint64_t>> points;
  std::string mode;
  int address = 1, port = -1, preamble = 0, addrType = 0, extId = 1, kind = 29;
  bool extended = false;
  long long clockOffset = 0;
  bool pty = false, print = false, noise = false, optionNak = false, lowFirst = false, shortAnswer = false;
  int errorStatus = 0, replyLength = -1, pswStatus = -1;
  bool access = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--protocol") protocol = next();
    else if (arg == "--model") model = next();
    else if (arg == "--param") params.push_back(next());
    else if (arg == "--password") password = next();
    else if (arg == "--address") address = static_cast<int>(std::strtoul(next().c_str(), nullptr, 0));
    else if (arg == "--preamble") preamble = std::atoi(next().c_str());
    else if (arg == "--tcp") port = std::atoi(next().c_str());
    else if (arg == "--pty") {
      pty = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') link = argv[++i];
    } else if (arg == "--fault") fault = next();
    else if (arg == "--print-requests") print = true;
    else if (arg == "--noise") noise = true;
    else if (arg == "--option-nak") optionNak = true;
    else if (arg == "--crc-low-first") lowFirst = true;
    else if (arg == "--short") shortAnswer = true;
    else if (arg == "--error-status") errorStatus = std::atoi(next().c_str());
    else if (arg == "--reply-length") replyLength = std::atoi(next().c_str());
    else if (arg == "--psw-status") pswStatus = std::atoi(next().c_str());
    else if (arg == "--access") access = true;
    else if (arg == "--point") {
      const std::string value = next();
      const size_t eq = value.find('=');
      if (eq == std::string::npos) Fail("--point needs N=V");
      points.emplace_back(static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 0)),
                          std::strtoull(value.c_str() + eq + 1, nullptr, 0));
    }
    else if (arg == "--addrtype") addrType = std::atoi(next().c_str());
    else if (arg == "--extid") extId = std::atoi(next().c_str());
    else if (arg == "--mode") mode = next();
    else if (arg == "--kind") kind = std::atoi(next().c_str());
    else if (arg == "--extended") extended = true;
    else if (arg == "--clock-offset") clockOffset = std::atoll(next().c_str());
    else Fail("unknown option " + arg);
  }
  if (pty == (port >= 0)) Fail("give one of --pty and --tcp");
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the peer's thread never takes them

  std::shared_ptr<TProtocol> simulator =
      MakeProtocol(protocol, model, address, params, password, preamble, addrType, extId, kind, extended);
  if (!points.empty()) {
    auto* modbus = dynamic_cast<TModbusSim*>(simulator.get());
    if (!modbus) Fail("--point needs a Modbus protocol");
    for (const auto& [point, value] : points) modbus->SetPoint(point, value);
  }
  if (auto* iec = dynamic_cast<TIecMeter*>(simulator.get())) {
    iec->SetNoise(noise);
    iec->SetOptionNak(optionNak);
  } else if (auto* gran = dynamic_cast<TGranMeter*>(simulator.get())) {
    gran->SetNoise(noise);
    gran->SetLowByteFirstCrc(lowFirst);
    if (errorStatus < 0 || errorStatus > 255) Fail("--error-status needs 0..255");
    gran->SetErrorStatus(static_cast<uint8_t>(errorStatus));
  } else if (auto* pulsar = dynamic_cast<TPulsarMeter*>(simulator.get())) {
    if (errorStatus < 0 || errorStatus > 255) Fail("--error-status needs 0..255");
    pulsar->SetErrorCode(static_cast<uint8_t>(errorStatus));
  } else if (auto* betar = dynamic_cast<TBetarMeter*>(simulator.get())) {
    betar->SetNoise(noise ? 2 : 0);
  } else if (auto* vse = dynamic_cast<TVseMeter*>(simulator.get())) {
    vse->SetShort(shortAnswer);
  } else if (noise || optionNak || lowFirst || errorStatus != 0) {
    Fail("--noise, --option-nak, --crc-low-first and --error-status are the meters' own");
  }
  if (upiSim) {
    if (replyLength >= 0) upiSim->SetReplyLength(static_cast<uint16_t>(replyLength));
    if (pswStatus >= 0) upiSim->SetPasswordStatus(static_cast<uint8_t>(pswStatus));
    upiSim->SetAccessRequired(access);
  } else if (replyLength >= 0 || pswStatus >= 0 || access) {
    Fail("--reply-length, --psw-status and --access are the UPI concentrator's own");
  }
  if (shortAnswer && !dynamic_cast<TVseMeter*>(simulator.get())) Fail("--short is the VSE meter's own");
  auto peer = pty ? TSimPeer::OnPty(simulator, link) : TSimPeer::OnTcp(simulator, static_cast<uint16_t>(port));
  if (!fault.empty() && !ApplyFault(*peer, fault)) Fail("unknown fault " + fault);
  if (!mode.empty() && !ApplyMode(mode)) Fail("unknown mode " + mode);
  if (clockOffset != 0) {
    if (!superFlo) Fail("--clock-offset needs the superflo protocol");
    superFlo->SetClockOffset(clockOffset);
  }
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
