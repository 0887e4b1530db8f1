#include "platform/SendBuffer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zorvu {

namespace {

// Writes as much as the kernel takes; bytes written in written. 0, or the errno.
int WriteSome(int fd, const uint8_t* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n < 0 ? errno : EPIPE;
  }
  return 0;
}

}  // namespace

void TSendBuffer::Clear() {
  FData.clear();
  FOffset = 0;
}

int TSendBuffer::Send(int fd, const void* data, size_t size) {
  if (size > FLimit) return EMSGSIZE;
  if (Pending() + size > FLimit) return ENOBUFS;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t written = 0;
  if (Empty()) {
    Clear();
    if (int error = WriteSome(fd, bytes, size, written)) return error;
  }
  FData.insert(FData.end(), bytes + written, bytes + size);
  return 0;
}

int TSendBuffer::Flush(int fd) {
  size_t written = 0;
  int error = WriteSome(fd, FData.data() + FOffset, Pending(), written);
  FOffset += written;
  if (Empty()) {
    Clear();
  } else if (FOffset >= FLimit) {
    // Keep the vector no larger than twice the limit when the peer never quite catches up.
    FData.erase(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FOffset));
    FOffset = 0;
  }
  return error;
}

}  // namespace zorvu
