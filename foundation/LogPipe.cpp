/*
 * Builds the log pipe's byte messages and the XML list of log sources, and splits or rejoins
 * messages too big for one packet. The Put helpers write little-endian integers and
 * length-prefixed UTF-16 strings into zero-filled buffers. The Prepare functions size each message
 * in 64 bits first and return nullptr past the 32-bit limit. SplitPipeMessage wraps a large
 * message in start, data and end packets, and TPipeMessageJoiner keeps FJoining, FExpected and
 * FBuffer between calls to check and reassemble that sequence.
 */
#include "foundation/LogPipe.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

namespace {

// Sizes are counted in 64 bits so that a text too long for the 32-bit fields is caught
// before anything is written.
constexpr uint64_t MaxMessageLength = std::numeric_limits<uint32_t>::max();

void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutHeader(uint8_t* at, uint32_t length, uint32_t code) {
  PutU32(at, length);
  PutU32(at + 4, code);
}

// Four bytes of length, two per code unit and a two-byte terminator: "ab" takes 6 + 4 = 10 bytes,
// and that whole size is what goes into the length field.
uint64_t PipeStringSize(const std::u16string& text) { return 6 + 2 * uint64_t(text.size()); }

// Writes a TPipeString (its length, the code units, the terminator) and returns the
// position after it. The memory is zero-filled, so the terminator is already there.
uint8_t* PutPipeString(uint8_t* at, const std::u16string& text) {
  PutU32(at, static_cast<uint32_t>(PipeStringSize(text)));
  uint8_t* p = at + 4;
  for (char16_t unit : text) {
    PutU16(p, static_cast<uint16_t>(unit));
    p += 2;
  }
  return p + 2;
}

void AddSource(TXmlNode parent, const std::string& caption, const std::string& name) {
  TXmlNode source = parent.append_child("source");
  SetXmlAttribute(source, "caption", caption);
  SetXmlAttribute(source, "name", name);
}

TXmlNode AddGroup(TXmlNode parent, const char* caption) {
  TXmlNode group = parent.append_child("group");
  SetXmlAttribute(group, "caption", caption);
  return group;
}

// Each name serves as both caption and name.
void AddNamedSources(TXmlNode group, const std::vector<std::string>& names) {
  for (const std::string& name : names) AddSource(group, name, name);
}

}  // namespace

// The application source is always listed; the groups follow only with a loaded configuration, and
// each group is added even when its list is empty.
std::string BuildLogSourcesDocument(const TLogPipeSources& sources) {
  TXmlDocumentPtr doc = CreateXmlDocument();
  TXmlNode list = doc->append_child("root").append_child("sources");
  AddSource(list, "Приложение", "APPLICATION");
  if (sources.ConfigurationLoaded) {
    AddNamedSources(AddGroup(list, "Каналы связи"), sources.Channels);
    AddNamedSources(AddGroup(list, "MQTT"), sources.MqttBrokers);
    AddNamedSources(AddGroup(list, "OPC DA"), sources.OpcDaConnections);
    TXmlNode opcUa = AddGroup(list, "OPC UA");
    TXmlNode events = AddGroup(opcUa, "События библиотеки");
    AddSource(events, "Клиентская часть", "CLEVENTS");
    AddSource(events, "Серверная часть", "SRVEVENTS");
    AddNamedSources(AddGroup(opcUa, "Клиенты"), sources.OpcUaConnections);
    AddSource(opcUa, "Сервер", "Server");
  }
  return XmlDocumentText(*doc);
}

TPipeMessagePtr PipeGreetingMessage() {
  auto message = std::make_shared<TPipeMessage>(PipeGreetingSize, 0);
  PutHeader(message->data(), PipeGreetingSize, pmcGreeting);
  // 0x0100 lands as bytes 00 01 right after the header, filling the 10 bytes.
  PutU16(message->data() + PipeHeaderSize, PipeGreetingValue);
  return message;
}

TPipeMessagePtr PrepareSourcesMessage(std::string_view text) {
  const std::u16string value = Utf8ToUtf16(text);
  const uint64_t length = PipeHeaderSize + PipeStringSize(value);
  if (length > MaxMessageLength) return nullptr;
  auto message = std::make_shared<TPipeMessage>(length, 0);
  PutHeader(message->data(), static_cast<uint32_t>(length), pmcSources);
  PutPipeString(message->data() + PipeHeaderSize, value);
  return message;
}

TPipeMessagePtr PrepareLogMessage(const ILogRecord& record) {
  const std::u16string source = Utf8ToUtf16(record.GetSourceName());
  const std::u16string text = Utf8ToUtf16(record.GetLogString());
  // Header, 8 bytes of time, 4 of source code, then both strings: source "A" with an empty text
  // gives 8 + 8 + 4 + 8 + 6 = 34 bytes.
  const uint64_t length = PipeHeaderSize + 8 + 4 + PipeStringSize(source) + PipeStringSize(text);
  if (length > MaxMessageLength) return nullptr;
  auto message = std::make_shared<TPipeMessage>(length, 0);
  uint8_t* p = message->data();
  PutHeader(p, static_cast<uint32_t>(length), pmcLogMessage);
  const double time = record.GetLogTime();
  uint64_t timeBits = 0;
  static_assert(sizeof time == sizeof timeBits);
  // The double's bits go out as two little-endian halves, low half first, so the eight bytes are
  // its bit pattern in little-endian order.
  std::memcpy(&timeBits, &time, sizeof time);
  PutU32(p + 8, static_cast<uint32_t>(timeBits));
  PutU32(p + 12, static_cast<uint32_t>(timeBits >> 32));
  PutU32(p + 16, record.GetSourceCode());
  // The text string starts right where the source string ends.
  PutPipeString(PutPipeString(p + 20, source), text);
  return message;
}

uint32_t PipeMessageLength(const uint8_t* bytes, size_t size) {
  return size < PipeHeaderSize ? 0 : GetU32(bytes);
}

uint32_t PipeMessageCode(const uint8_t* bytes, size_t size) {
  return size < PipeHeaderSize ? 0 : GetU32(bytes + 4);
}

std::vector<TPipeMessage> SplitPipeMessage(const TPipeMessage& message, size_t maxPacket) {
  std::vector<TPipeMessage> packets;
  // The test is strict: a message of exactly maxPacket bytes is split.
  if (message.size() < maxPacket) {
    packets.push_back(message);
    return packets;
  }
  // Each data packet's header takes 8 bytes, so a part is maxPacket - 8. For example, a
  // 100000-byte message with maxPacket 65535 goes as a 12-byte start packet, then data packets of
  // 65535 and 34481 bytes, then an 8-byte end packet.
  const size_t part = maxPacket - PipeHeaderSize;
  TPipeMessage start(PipeHeaderSize + 4, 0);
  PutHeader(start.data(), static_cast<uint32_t>(start.size()), pmcMultiStart);
  PutU32(start.data() + PipeHeaderSize, static_cast<uint32_t>(message.size()));
  packets.push_back(std::move(start));
  for (size_t offset = 0; offset < message.size(); offset += part) {
    const size_t count = std::min(part, message.size() - offset);
    TPipeMessage data(PipeHeaderSize + count);
    PutHeader(data.data(), static_cast<uint32_t>(data.size()), pmcMultiData);
    std::memcpy(data.data() + PipeHeaderSize, message.data() + offset, count);
    packets.push_back(std::move(data));
  }
  TPipeMessage end(PipeHeaderSize, 0);
  PutHeader(end.data(), PipeHeaderSize, pmcMultiEnd);
  packets.push_back(std::move(end));
  return packets;
}

TPipeMessageJoiner::TResult TPipeMessageJoiner::Add(const uint8_t* packet, size_t size, TPipeMessage& message) {
  auto fail = [this] {
    FJoining = false;
    FBuffer.clear();
    return TResult::prError;
  };
  // Every packet carries a header whose length is the packet's own size.
  if (size < PipeHeaderSize || PipeMessageLength(packet, size) != size) return fail();
  const uint32_t code = PipeMessageCode(packet, size);
  if (!FJoining) {
    if (code == pmcMultiStart) {
      // A start packet is exactly the header plus the u32 length, and that length must at least
      // hold the joined message's own header.
      if (size != PipeHeaderSize + 4) return fail();
      FExpected = GetU32(packet + PipeHeaderSize);
      if (FExpected < PipeHeaderSize) return fail();
      FBuffer.clear();
      FJoining = true;
      return TResult::prPending;
    }
    // A data or end packet outside a sequence is an error; any other code is a whole message on
    // its own.
    if (code == pmcMultiData || code == pmcMultiEnd) return fail();
    message.assign(packet, packet + size);
    return TResult::prMessage;
  }
  if (code == pmcMultiData) {
    // FBuffer never grows past FExpected, so the subtraction cannot wrap; a part that would
    // overfill the message fails.
    if (size - PipeHeaderSize > FExpected - FBuffer.size()) return fail();
    FBuffer.insert(FBuffer.end(), packet + PipeHeaderSize, packet + size);
    return TResult::prPending;
  }
  // A start packet or plain message arriving mid-sequence also fails here; the end is accepted
  // only when all FExpected bytes have come and the joined message's header claims that same
  // length.
  if (code != pmcMultiEnd || FBuffer.size() != FExpected ||
      PipeMessageLength(FBuffer.data(), FBuffer.size()) != FExpected)
    return fail();
  message = std::move(FBuffer);
  // Clears the moved-from buffer so it is in a known empty state for the next sequence.
  FBuffer.clear();
  FJoining = false;
  return TResult::prMessage;
}

}  // namespace zorvu
