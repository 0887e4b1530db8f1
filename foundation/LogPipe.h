#pragma once
// The messages of the log pipe "zorvupipe", as bytes: the greeting, the log-sources
// document and one message per log record. Every integer is little-endian and every text
// UTF-16LE; each message begins with its header (total length, message type).
//
// A message too large for one packet of the pipe is sent in the multi-packet form: a
// start packet, the message in parts, an end packet (SplitPipeMessage); readers put it
// together again with TPipeMessageJoiner.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/LogsClasses.h"

namespace zorvu {

using TPipeMessage = std::vector<uint8_t>;
// One message is built per record and shared by the cache and every reader.
using TPipeMessagePtr = std::shared_ptr<const TPipeMessage>;

// The pipe's name; the socket file of the same name lives in the run folder.
constexpr const char* LOG_PIPE_NAME = "zorvupipe";

// Message types (the header's `Code`).
enum TPipeMessageCode : uint32_t {
  pmcGreeting = 1,
  pmcSources = 2,
  pmcLogMessage = 3,
  // The multi-packet form.
  pmcMultiStart = 0x4D500001,  // header, then the whole message's length (u32)
  pmcMultiData = 0x4D500002,   // header, then the next part of the message
  pmcMultiEnd = 0x4D500003,    // header alone
};

constexpr size_t PipeHeaderSize = 8;       // Length (u32), Code (u32)
constexpr uint16_t PipeGreetingValue = 0x0100;
constexpr size_t PipeGreetingSize = 10;
// Messages from this size on go in the multi-packet form.
constexpr size_t PipeMaxPacket = 65535;

// The log sources a reader is offered. Without a loaded configuration only the
// application's own source is listed.
struct TLogPipeSources {
  bool ConfigurationLoaded = false;
  std::vector<std::string> Channels;          // in configuration order
  std::vector<std::string> MqttBrokers;
  std::vector<std::string> OpcDaConnections;  // OPC client connections of kind OPC DA
  std::vector<std::string> OpcUaConnections;  // OPC client connections of kind OPC UA

  bool operator==(const TLogPipeSources&) const = default;
};

// The sources document as XML text without a declaration.
std::string BuildLogSourcesDocument(const TLogPipeSources& sources);

// Type 1: 10 bytes, header then 0x0100.
TPipeMessagePtr PipeGreetingMessage();
// Type 2 holding `text` (UTF-8 here, UTF-16LE in the message); nullptr when the message
// would not fit its 32-bit length.
TPipeMessagePtr PrepareSourcesMessage(std::string_view text);
// Type 3 for one record; nullptr when the message would not fit its 32-bit length.
TPipeMessagePtr PrepareLogMessage(const ILogRecord& record);

// The `Length` of the header at the start of `bytes` (0 when fewer than 8 bytes).
uint32_t PipeMessageLength(const uint8_t* bytes, size_t size);
uint32_t PipeMessageCode(const uint8_t* bytes, size_t size);

// The packets that carry one message: the message itself when it is shorter than
// `maxPacket` bytes, else a start packet, data packets of at most `maxPacket` bytes and
// an end packet.
std::vector<TPipeMessage> SplitPipeMessage(const TPipeMessage& message, size_t maxPacket = PipeMaxPacket);

// A reader's side of the multi-packet form: feed it packets in order; it gives back
// whole messages. A packet that breaks the form is an error, and the joiner starts
// afresh with the next packet.
class TPipeMessageJoiner {
 public:
  enum class TResult { prMessage, prPending, prError };
  // `message` is set when the result is prMessage.
  TResult Add(const uint8_t* packet, size_t size, TPipeMessage& message);
  bool Joining() const { return FJoining; }

 private:
  bool FJoining = false;
  uint32_t FExpected = 0;
  TPipeMessage FBuffer;
};

}  // namespace zorvu
