#pragma once
// The recording Modbus TCP slave of the benchmarks (libmodbus).
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "bench/BenchSupport.h"

namespace zorvu::bench {

inline void PutFloat(uint16_t* registers, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  registers[0] = uint16_t(bits >> 16);
  registers[1] = uint16_t(bits);
}

inline void PutInt32(uint16_t* registers, int32_t value) {
  registers[0] = uint16_t(uint32_t(value) >> 16);
  registers[1] = uint16_t(uint32_t(value));
}

inline int32_t GetInt32(const uint8_t* bytes) {  // two registers as they travel, high word first
  return int32_t((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3]);
}

constexpr int kRegisters = 65535;

// A request as the slave saw it arrive.
struct TRequest {
  int Connection;
  int Function;
  int Address;
  int Count;
  double Time;  // seconds since the start set by SetStart
};

// A write as it arrived at the slave: the first two registers written, as an int32.
struct TWriteArrival {
  int Address;
  int32_t Value;
  int64_t Ns;  // MonotonicNs() on arrival
};

// A probe change: when the slave changed a holding register pair, and when it first answered
// a read carrying the new value.
struct TProbeChange {
  int Address;
  int32_t Value;
  int64_t ChangedNs;
  int64_t ServedNs = 0;
};

// A Modbus TCP slave on 127.0.0.1: one thread per connection, input registers (the load)
// holding floats that change every 100 ms, holding registers left to probes and writes,
// every request and every write time-stamped on arrival.
class TSlave {
 public:
  TSlave() {
    FMapping = modbus_mapping_new(0, 0, kRegisters, kRegisters);
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    ::listen(FListener, 256);
    FAccept = std::thread([this] { Accept(); });
    FChanger = std::thread([this] { Change(); });
  }
  ~TSlave() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAccept.join();
    FChanger.join();
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (int fd : FClients) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : FServers) t.join();
    ::close(FListener);
    modbus_mapping_free(FMapping);
  }
  TSlave(const TSlave&) = delete;
  TSlave& operator=(const TSlave&) = delete;

  int Port() const { return FPort; }
  void SetStart(std::chrono::steady_clock::time_point start) {
    std::lock_guard<std::mutex> lock(FLock);
    FStart = start;
  }
  std::vector<TRequest> TakeRequests() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TRequest> taken;
    taken.swap(FRequests);
    return taken;
  }
  std::vector<TWriteArrival> TakeWrites() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TWriteArrival> taken;
    taken.swap(FWrites);
    return taken;
  }
  // Puts a new value in the holding register pair at address (high word first) and notes
  // the time; the first read answered with it completes the record.
  void ChangeProbe(int address, int32_t value) {
    std::lock_guard<std::mutex> map(FMapLock);
    PutInt32(FMapping->tab_registers + address, value);
    std::lock_guard<std::mutex> lock(FLock);
    FProbes.push_back({address, value, MonotonicNs()});
    FPendingProbes = true;
  }
  std::vector<TProbeChange> TakeProbes() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TProbeChange> taken;
    taken.swap(FProbes);
    FPendingProbes = false;
    return taken;
  }

 private:
  void Accept() {
    int connection = 0;
    while (!FStop) {
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard<std::mutex> lock(FLock);
      FClients.push_back(fd);
      FServers.emplace_back([this, fd, id = connection++] { Serve(fd, id); });
    }
  }
  void Serve(int fd, int id) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", FPort);
    modbus_set_socket(ctx, fd);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!FStop) {
      const int length = modbus_receive(ctx, query);
      if (length < 0) break;
      if (length == 0) continue;
      const int function = length >= 12 ? query[7] : 0;
      const int address = length >= 12 ? (query[8] << 8) | query[9] : 0;
      const int count = length >= 12 ? (query[10] << 8) | query[11] : 0;
      if (length >= 12) {
        const int64_t now = MonotonicNs();
        std::lock_guard<std::mutex> lock(FLock);
        const double time = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        FRequests.push_back({id, function, address, count, time});
        if (function == 16 && length >= 17)
          FWrites.push_back({address, GetInt32(query + 13), now});
        else if (function == 6)
          FWrites.push_back({address, int32_t(count), now});  // the one register's value
      }
      {
        std::lock_guard<std::mutex> lock(FMapLock);
        modbus_reply(ctx, query, length, FMapping);
      }
      if (function == 3 && FPendingProbes) NoteServed(address, count);
    }
    ::close(fd);
    modbus_free(ctx);
  }
  void NoteServed(int address, int count) {
    const int64_t now = MonotonicNs();
    std::lock_guard<std::mutex> lock(FLock);
    for (TProbeChange& p : FProbes)
      if (!p.ServedNs && p.Address >= address && p.Address + 2 <= address + count) p.ServedNs = now;
  }
  void Change() {
    uint32_t step = 0;
    while (!FStop) {
      {
        std::lock_guard<std::mutex> lock(FMapLock);
        const float value = float(step) * 0.5f;
        for (int r = 0; r + 1 < kRegisters; r += 2) PutFloat(FMapping->tab_input_registers + r, value);
      }
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  modbus_mapping_t* FMapping;
  std::mutex FMapLock;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FPendingProbes{false};
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::thread FAccept, FChanger;
  std::mutex FLock;
  std::vector<int> FClients;
  std::vector<std::thread> FServers;
  std::vector<TRequest> FRequests;
  std::vector<TWriteArrival> FWrites;
  std::vector<TProbeChange> FProbes;
};

}  // namespace zorvu::bench
