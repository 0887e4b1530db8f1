// zorvu-modbus-slave: a Modbus slave on libmodbus, the other side of our master in tests and in
// the demo. TCP on 127.0.0.1 (one thread per connection) and/or RTU on a serial line (a socat pty).
//
//   --tcp PORT            listen on 127.0.0.1:PORT (0: a free port); prints "listening tcp PORT"
//   --rtu PATH            serve RTU on the serial line PATH; prints "listening rtu PATH"
//   --baud N              RTU speed (9600)
//   --unit N              RTU unit identifier (1); over TCP every unit is served
//   --size N              registers/bits in each space (1000); beyond them the slave answers code 2
//   --coil A=V[,V...]     coils from address A (0/1); likewise --discrete, --holding, --input
//                         (register values decimal or 0x hex, 0..65535)
//   --ramp SPACE:A[:STEP] add STEP (1) to holding/input register A every period (wraps at 65536);
//                         for coil/discrete, toggle the bit
//   --period MS           period of the ramps (1000)
//   --fail-unit U=CODE    answer every request to unit U with exception CODE (11: gateway target)
//   --print-writes        print each write received: "write coil A V" / "write holding A V",
//                         one line per bit or register, after it is applied
//   --write-delay MS      answer each write MS late; "late write A" (its first address) is printed
//                         when it comes, its write lines once it is applied
//   --print-reads         print each read answered: "read F A N T" (function code, address, count,
//                         CLOCK_MONOTONIC milliseconds when the reply went out)
//   --spt940              an SPT940 meter: silent on each connection (and the serial line) until
//                         its switch command is acknowledged ("spt940 switched")
//   --spt940-drop N       back to silence after N requests served ("spt940 unswitched")
//   --abak-archive FILE   an ABAK+ flow computer's archive registers answered from the table FILE
//                         (ModbusSlaveAbak.h); "abak record N P DD.MM.YYYY HH found|missing" per command
//   --abak-busy N         the read flag stays 1 for N reads after each command (0)
//   --pulsar-archive FILE a Pulsar Modbus counter's archives answered from the table FILE
//                         (ModbusSlavePulsar.h); "pulsar command <bytes> records N" per command
//
// Lines on stdout are flushed at once, so a test can wait for them.
#include <modbus/modbus.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModbusSlaveAbak.h"
#include "ModbusSlavePulsar.h"
#include "ModbusSlaveSpt940.h"

namespace {

struct TRamp {
  char Space = 'h';  // c, d, h, i
  int Address = 0;
  int Step = 1;
};

struct TOptions {
  int TcpPort = -1;
  std::string RtuPath;
  int Baud = 9600;
  int Unit = 1;
  int Size = 1000;
  int PeriodMs = 1000;
  bool PrintWrites = false;
  bool PrintReads = false;
  int WriteDelayMs = 0;  // a write is answered this late (its line printed when it came)
  bool Spt940 = false;
  int Spt940Drop = 0;  // 0: never
  std::string AbakArchive;
  int AbakBusy = 0;
  std::string PulsarArchive;
  std::vector<TRamp> Ramps;
  std::map<int, int> FailUnits;
  std::vector<std::pair<std::string, std::string>> Presets;  // (space option, "A=V,...")
};

std::mutex GMapLock;    // the register image, shared by every connection
std::mutex GPrintLock;  // whole lines on stdout
modbus_mapping_t* GMap = nullptr;
TOptions GOptions;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "zorvu-modbus-slave: %s\n", text.c_str());
  std::exit(2);
}

long Number(const std::string& text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || errno != 0 || *end != '\0' || value < low || value > high)
    Fail(std::string("bad ") + what + ": " + text);
  return value;
}

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(GPrintLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void ApplyPreset(const std::string& space, const std::string& text) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) Fail("expected A=V[,V...]: " + text);
  long address = Number(text.substr(0, eq), 0, GOptions.Size - 1, "address");
  std::string rest = text.substr(eq + 1);
  size_t from = 0;
  while (true) {
    size_t comma = rest.find(',', from);
    std::string item = rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (address >= GOptions.Size) Fail("values run past --size: " + text);
    if (space == "coil" || space == "discrete") {
      uint8_t bit = static_cast<uint8_t>(Number(item, 0, 1, "bit"));
      (space == "coil" ? GMap->tab_bits : GMap->tab_input_bits)[address] = bit;
    } else {
      uint16_t reg = static_cast<uint16_t>(Number(item, 0, 65535, "register"));
      (space == "holding" ? GMap->tab_registers : GMap->tab_input_registers)[address] = reg;
    }
    ++address;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

TRamp ParseRamp(const std::string& text) {
  TRamp ramp;
  size_t colon = text.find(':');
  if (colon == std::string::npos) Fail("expected SPACE:A[:STEP]: " + text);
  std::string space = text.substr(0, colon);
  if (space != "coil" && space != "discrete" && space != "holding" && space != "input") Fail("bad space: " + space);
  ramp.Space = space[0];
  std::string rest = text.substr(colon + 1);
  size_t second = rest.find(':');
  ramp.Address = static_cast<int>(Number(rest.substr(0, second), 0, 65535, "address"));
  if (second != std::string::npos) ramp.Step = static_cast<int>(Number(rest.substr(second + 1), -65535, 65535, "step"));
  return ramp;
}

void ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value for " + name);
      return argv[++i];
    };
    if (name == "--tcp") GOptions.TcpPort = static_cast<int>(Number(value(), 0, 65535, "port"));
    else if (name == "--rtu") GOptions.RtuPath = value();
    else if (name == "--baud") GOptions.Baud = static_cast<int>(Number(value(), 50, 4000000, "baud"));
    else if (name == "--unit") GOptions.Unit = static_cast<int>(Number(value(), 1, 247, "unit"));
    else if (name == "--size") GOptions.Size = static_cast<int>(Number(value(), 1, 65536, "size"));
    else if (name == "--period") GOptions.PeriodMs = static_cast<int>(Number(value(), 10, 3600000, "period"));
    else if (name == "--print-writes") GOptions.PrintWrites = true;
    else if (name == "--print-reads") GOptions.PrintReads = true;
    else if (name == "--write-delay") GOptions.WriteDelayMs = static_cast<int>(Number(value(), 0, 60000, "delay"));
    else if (name == "--spt940") GOptions.Spt940 = true;
    else if (name == "--spt940-drop") GOptions.Spt940Drop = static_cast<int>(Number(value(), 1, 1000000, "count"));
    else if (name == "--abak-archive") GOptions.AbakArchive = value();
    else if (name == "--pulsar-archive") GOptions.PulsarArchive = value();
    else if (name == "--abak-busy") GOptions.AbakBusy = static_cast<int>(Number(value(), 0, 1000000, "count"));
    else if (name == "--ramp") GOptions.Ramps.push_back(ParseRamp(value()));
    else if (name == "--fail-unit") {
      std::string text = value();
      size_t eq = text.find('=');
      if (eq == std::string::npos) Fail("expected U=CODE: " + text);
      GOptions.FailUnits[static_cast<int>(Number(text.substr(0, eq), 0, 255, "unit"))] =
          static_cast<int>(Number(text.substr(eq + 1), 1, 255, "code"));
    } else if (name == "--coil" || name == "--discrete" || name == "--holding" || name == "--input")
      GOptions.Presets.emplace_back(name.substr(2), value());
    else Fail("unknown option " + name);
  }
  if (GOptions.TcpPort < 0 && GOptions.RtuPath.empty()) Fail("give --tcp PORT and/or --rtu PATH");
  for (const auto& ramp : GOptions.Ramps)
    if (ramp.Address >= GOptions.Size) Fail("ramp address past --size");
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Prints what a write request (already applied) changed, read back from the image.
void PrintWrite(const uint8_t* pdu, int length) {
  if (length < 5) return;
  const int function = pdu[0], address = Word(pdu + 1);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(GMapLock);
    auto coil = [&](int a) { lines.push_back("write coil " + std::to_string(a) + " " + std::to_string(GMap->tab_bits[a])); };
    auto holding = [&](int a) {
      lines.push_back("write holding " + std::to_string(a) + " " + std::to_string(GMap->tab_registers[a]));
    };
    const int count = Word(pdu + 3);
    switch (function) {
      case 0x05: if (address < GOptions.Size) coil(address); break;
      case 0x06: if (address < GOptions.Size) holding(address); break;
      case 0x0F: for (int a = address; a < address + count && a < GOptions.Size; ++a) coil(a); break;
      case 0x10: for (int a = address; a < address + count && a < GOptions.Size; ++a) holding(a); break;
      default: break;
    }
  }
  for (const auto& line : lines) PrintLine(line);
}

// Prints a read request just answered, with the time of the answer (steady clock = CLOCK_MONOTONIC).
void PrintRead(const uint8_t* pdu) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  PrintLine("read " + std::to_string(pdu[0]) + " " + std::to_string(Word(pdu + 1)) + " " +
            std::to_string(Word(pdu + 3)) + " " + std::to_string(now.count()));
}

// Answers requests on one connection (or the serial line) until it ends (false) or, with
// ALimit, that many requests were answered (true).
bool Serve(modbus_t* ctx, bool rtu, int ALimit = 0) {
  std::vector<uint8_t> query(MODBUS_MAX_ADU_LENGTH);
  const int header = modbus_get_header_length(ctx);
  int served = 0;
  while (ALimit == 0 || served < ALimit) {
    int length = modbus_receive(ctx, query.data());
    if (length == 0) continue;  // a request for another unit (RTU)
    if (length < 0) {
      if (errno == EINTR) continue;
      // A broken RTU frame: wait for the next one; a lost line or connection ends.
      if (rtu && errno >= MODBUS_ENOBASE) continue;
      break;
    }
    const int unit = query[header - 1], function = query[header];
    auto failing = GOptions.FailUnits.find(unit);
    if (failing != GOptions.FailUnits.end()) {
      modbus_reply_exception(ctx, query.data(), static_cast<unsigned>(failing->second));
      continue;
    }
    const bool write = function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10;
    const bool late = write && GOptions.WriteDelayMs > 0;
    if (late) {
      if (GOptions.PrintWrites) {
        PrintLine("late write " + std::to_string(Word(query.data() + header + 1)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(GOptions.WriteDelayMs));
    }
    int sent;
    std::string archiveLine;
    {
      std::lock_guard<std::mutex> lock(GMapLock);
      if (!GOptions.AbakArchive.empty())
        archiveLine = zorvu::peers::AbakArchiveBeforeReply(query.data() + header, length - header, GMap->tab_registers,
                                                        GOptions.Size);
      if (!GOptions.PulsarArchive.empty())
        archiveLine = zorvu::peers::PulsarArchiveBeforeReply(query.data() + header, length - header,
                                                          GMap->tab_registers, GOptions.Size);
      sent = modbus_reply(ctx, query.data(), length, GMap);
    }
    if (!archiveLine.empty()) PrintLine(archiveLine);
    if (sent < 0 && !rtu) break;
    if (write && GOptions.PrintWrites) PrintWrite(query.data() + header, length - header);
    const bool read = function >= 0x01 && function <= 0x04;
    if (read && sent > 0 && GOptions.PrintReads && length >= header + 5) PrintRead(query.data() + header);
    ++served;
  }
  return ALimit != 0 && served >= ALimit;
}

// Serves a connection or the line; an SPT940 answers Modbus only between its switch and the
// drop.
void ServeMeter(modbus_t* ctx, int fd, bool rtu) {
  if (!GOptions.Spt940) {
    Serve(ctx, rtu);
    return;
  }
  while (zorvu::peers::WaitSpt940Switch(fd, !rtu)) {
    PrintLine("spt940 switched");
    if (!Serve(ctx, rtu, GOptions.Spt940Drop)) return;
    PrintLine("spt940 unswitched");
  }
}

void RunRamps() {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(GOptions.PeriodMs));
    std::lock_guard<std::mutex> lock(GMapLock);
    for (const auto& ramp : GOptions.Ramps) {
      switch (ramp.Space) {
        case 'c': GMap->tab_bits[ramp.Address] ^= 1; break;
        case 'd': GMap->tab_input_bits[ramp.Address] ^= 1; break;
        case 'h': GMap->tab_registers[ramp.Address] = static_cast<uint16_t>(GMap->tab_registers[ramp.Address] + ramp.Step); break;
        case 'i':
          GMap->tab_input_registers[ramp.Address] = static_cast<uint16_t>(GMap->tab_input_registers[ramp.Address] + ramp.Step);
          break;
      }
    }
  }
}

void RunTcp() {
  modbus_t* listener = modbus_new_tcp("127.0.0.1", GOptions.TcpPort);
  if (!listener) Fail("cannot make a TCP context");
  int server = modbus_tcp_listen(listener, 16);
  if (server < 0) Fail(std::string("cannot listen: ") + modbus_strerror(errno));
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&bound), &size);
  PrintLine("listening tcp " + std::to_string(ntohs(bound.sin_port)));
  while (true) {
    int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
      Fail(std::string("accept: ") + std::strerror(errno));
    }
    std::thread([client] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", GOptions.TcpPort);
      modbus_set_socket(ctx, client);
      ServeMeter(ctx, client, false);
      ::close(client);
      modbus_free(ctx);
    }).detach();
  }
}

void RunRtu() {
  modbus_t* ctx = modbus_new_rtu(GOptions.RtuPath.c_str(), GOptions.Baud, 'N', 8, 1);
  if (!ctx) Fail("cannot make an RTU context");
  modbus_set_slave(ctx, GOptions.Unit);
  if (modbus_connect(ctx) != 0) Fail("cannot open " + GOptions.RtuPath + ": " + modbus_strerror(errno));
  PrintLine("listening rtu " + GOptions.RtuPath);
  ServeMeter(ctx, modbus_get_socket(ctx), true);
  Fail("serial line closed");
}

}  // namespace

int main(int argc, char** argv) {
  // A master that hangs up while an answer goes out must not end the slave.
  std::signal(SIGPIPE, SIG_IGN);
  ParseOptions(argc, argv);
  GMap = modbus_mapping_new(GOptions.Size, GOptions.Size, GOptions.Size, GOptions.Size);
  if (!GMap) Fail("cannot allocate the register image");
  for (const auto& [space, text] : GOptions.Presets) ApplyPreset(space, text);
  if (!GOptions.AbakArchive.empty()) {
    std::string error;
    if (!zorvu::peers::LoadAbakArchive(GOptions.AbakArchive, GOptions.AbakBusy, error)) Fail(error);
  }
  if (!GOptions.PulsarArchive.empty()) {
    std::string error;
    if (!zorvu::peers::LoadPulsarArchive(GOptions.PulsarArchive, error)) Fail(error);
  }
  if (!GOptions.Ramps.empty()) std::thread(RunRamps).detach();
  if (!GOptions.RtuPath.empty() && GOptions.TcpPort >= 0) {
    std::thread(RunRtu).detach();
    RunTcp();
  } else if (!GOptions.RtuPath.empty()) {
    RunRtu();
  } else {
    RunTcp();
  }
  return 0;
}
