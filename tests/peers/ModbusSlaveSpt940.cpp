/*
 * Waits on a descriptor for the fixed switch command and writes the acknowledgement once it is
 * seen. WriteAll loops over short and interrupted writes until every byte is out.
 */
#include "ModbusSlaveSpt940.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zorvu::peers {

namespace {

const std::string kCommand("\x10\xFF\x71\x00\x00\x00\x00\x8F\x16", 9);
const std::string kAck("\x10\xFF\x71\x8F\x16", 5);

bool WriteAll(int AFd, const std::string& ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::write(AFd, ABytes.data() + done, ABytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WaitSpt940Switch(int AFd, bool ATcp) {
  std::string seen;
  char chunk[256];
  while (true) {
    pollfd p{AFd, POLLIN, 0};
    // A one-second timeout just loops again, so the wait lasts until the command arrives, a read
    // fails or the stream ends.
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::read(AFd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    seen.append(chunk, static_cast<size_t>(n));
    const size_t at = seen.find(kCommand);
    if (at != std::string::npos && (!ATcp || at >= 6)) {
      // On TCP the six bytes before the command are the MBAP header. Its first two bytes are
      // echoed, followed by four fixed header bytes and the acknowledgement.
      const std::string reply = ATcp ? seen.substr(at - 6, 2) + std::string("\0\0\0\x05", 4) + kAck : kAck;
      return WriteAll(AFd, reply);
    }
    // Keep only what a command split over reads still needs.
    if (seen.size() > 64) seen.erase(0, seen.size() - 32);
  }
}

}  // namespace zorvu::peers
