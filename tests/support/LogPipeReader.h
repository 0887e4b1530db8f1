#pragma once
// A log viewer's end of the log pipe: a reader on the Unix socket in the run folder that
// decodes what the server writes (greeting, sources document, log records).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/CodePages.h"
#include "foundation/LogPipe.h"

namespace zorvu::test {

// Only a fault makes a reader wait this long for a message.
constexpr int PipeReaderPatienceMs = 10000;

inline uint32_t U32(const TPipeMessage& m, size_t at) {
  if (at + 4 > m.size()) throw std::runtime_error("message too short");
  return uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 | uint32_t(m[at + 3]) << 24;
}

// A TPipeString, checked against the bounds of the message.
inline std::string PipeString(const TPipeMessage& m, size_t at, size_t& next) {
  const uint32_t length = U32(m, at);
  if (length < 6 || length % 2 || at + length > m.size()) throw std::runtime_error("bad string length");
  if (m[at + length - 2] || m[at + length - 1]) throw std::runtime_error("no terminator");
  std::u16string text;
  for (size_t p = at + 4; p + 2 < at + length; p += 2) text += char16_t(m[p] | m[p + 1] << 8);
  next = at + length;
  return Utf16ToUtf8(text);
}

struct TLogMessage {
  double Time = 0;
  uint32_t Code = 0;
  std::string Source, Text;
  uint32_t SourceBytes = 0, TextBytes = 0;  // the TPipeString lengths
};

inline TLogMessage DecodeLog(const TPipeMessage& m) {
  if (U32(m, 0) != m.size() || U32(m, 4) != 3) throw std::runtime_error("not a log message");
  TLogMessage log;
  std::memcpy(&log.Time, m.data() + 8, 8);
  log.Code = U32(m, 16);
  size_t next = 0;
  log.SourceBytes = U32(m, 20);
  log.Source = PipeString(m, 20, next);
  log.TextBytes = U32(m, next);
  log.Text = PipeString(m, next, next);
  if (next != m.size()) throw std::runtime_error("bytes after the text");
  return log;
}

inline std::string DecodeSources(const TPipeMessage& m) {
  if (U32(m, 0) != m.size() || U32(m, 4) != 2) throw std::runtime_error("not a sources message");
  size_t next = 0;
  std::string text = PipeString(m, 8, next);
  if (next != m.size()) throw std::runtime_error("bytes after the document");
  return text;
}

// A log viewer's end of the pipe.
class TReader {
 public:
  explicit TReader(const std::string& path) {
    FFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TReader() { ::close(FFd); }

  // The next whole message; nothing at the end of the stream or when none comes in time.
  std::optional<TPipeMessage> Next() {
    std::vector<uint8_t> buffer(PipeMaxPacket + 16);
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, PipeReaderPatienceMs) != 1) return std::nullopt;
      ssize_t n = ::recv(FFd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return std::nullopt;
      TPipeMessage message;
      switch (FJoiner.Add(buffer.data(), size_t(n), message)) {
        case TPipeMessageJoiner::TResult::prMessage: return message;
        case TPipeMessageJoiner::TResult::prPending: continue;
        case TPipeMessageJoiner::TResult::prError: throw std::runtime_error("broken multi-packet message");
      }
    }
  }
  TPipeMessage Expect() {
    auto m = Next();
    if (!m) throw std::runtime_error("no message came");
    return *m;
  }
  TLogMessage ExpectLog() { return DecodeLog(Expect()); }
  // The next sources document, past the records before it; nothing when none comes in time.
  std::optional<std::string> NextSources() {
    while (std::optional<TPipeMessage> message = Next())
      if (message->size() >= 8 && U32(*message, 4) == pmcSources) return DecodeSources(*message);
    return std::nullopt;
  }
  std::vector<TLogMessage> ExpectLogs(size_t count) {
    std::vector<TLogMessage> logs;
    while (logs.size() < count) logs.push_back(ExpectLog());
    return logs;
  }
  // Greeting and sources document; afterwards the reader receives broadcasts.
  std::string ExpectWelcome() {
    if (Expect() != *PipeGreetingMessage()) throw std::runtime_error("no greeting");
    return DecodeSources(Expect());
  }
  // Nothing more waits (the server wrote everything before the caller's last event).
  bool Quiet() {
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  bool Connected = false;

 private:
  int FFd = -1;
  TPipeMessageJoiner FJoiner;
};


}  // namespace zorvu::test
