#pragma once
// TSendBuffer: what a non-blocking socket has not taken yet. A send writes what the
// kernel takes at once and keeps the rest; the rest goes out when the socket becomes
// writable (Flush). Nothing is dropped silently: a request that cannot be kept is
// refused with an error before any of it is written.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvu {

class TSendBuffer {
 public:
  explicit TSendBuffer(size_t limit = 32768) : FLimit(limit) {}

  // 0 when the bytes were written or kept; EMSGSIZE when size exceeds the limit;
  // ENOBUFS when the bytes still waiting and these would exceed it (the peer does not
  // read); else the errno of the failed write (the socket is broken).
  int Send(int fd, const void* data, size_t size);
  // Writes what waits, as far as the kernel takes it: 0, or the errno of the failure.
  int Flush(int fd);

  size_t Pending() const { return FData.size() - FOffset; }
  bool Empty() const { return Pending() == 0; }
  size_t Limit() const { return FLimit; }
  void Clear();

 private:
  size_t FLimit;
  std::vector<uint8_t> FData;
  size_t FOffset = 0;  // bytes of FData already written
};

}  // namespace zorvu
