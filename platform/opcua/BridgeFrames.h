#pragma once
// Frames between the program and its OPC UA bridge process (bridge/protocol.js is the
// other side): a 32-bit little-endian body length, then the body: message type (u8),
// request id (u32) and the message's fields, little-endian; texts are a u32 byte count
// and UTF-8 bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu {

constexpr uint32_t BRIDGE_MAX_FRAME = 64 * 1024 * 1024;

// Program -> bridge.
enum class TToBridge : uint8_t {
  Init = 1,         // server settings (request)
  AddTags = 2,      // a batch of variables
  Start = 3,        // build the address space and listen (request)
  Updates = 4,      // a batch of tag values
  Stop = 5,         // close the endpoint (request)
  WriteResult = 6,  // the answer to a Write (request id = the write's id)
  // The client side, reserved for the OPC UA client connections.
  AddClient = 32,
  AddClientItem = 33,
  StartClients = 34,
  StopClients = 35,
  WriteValuesToServer = 36,
  Browse = 37,
  CancelBrowse = 38,
  UntrustedCertificateAnswer = 39,
};

// Bridge -> program.
enum class TFromBridge : uint8_t {
  Reply = 128,             // status (u32, 0 = done), text
  Log = 129,               // source name, text
  SessionActivated = 130,  // session key, session name
  SessionClosed = 131,     // session key, session name
  Write = 132,             // client writes waiting for their results
  Ready = 133,             // loaded, waiting for Init
  UpdatesApplied = 134,    // one Updates frame taken into the address space
  // The client side, reserved.
  ClientTagUpdate = 160,
  ClientWriteComplete = 161,
  ClientConnectedState = 162,
  BrowseResult = 163,
  UntrustedCertificate = 164,
};

class EBridgeFrame : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBridgeWriter {
 public:
  TBridgeWriter& U8(uint8_t v) { return Raw(&v, 1); }
  TBridgeWriter& U16(uint16_t v) { return Raw(&v, 2); }
  TBridgeWriter& U32(uint32_t v) { return Raw(&v, 4); }
  TBridgeWriter& I64(int64_t v) { return Raw(&v, 8); }
  TBridgeWriter& Str(std::string_view s);
  // Bytes as they are (the host is little-endian, like the frames).
  TBridgeWriter& Raw(const void* AData, size_t ASize);
  size_t Size() const { return FBody.size(); }
  const std::vector<uint8_t>& Body() const { return FBody; }
  // Empties the body, keeping its memory for the next one.
  void Clear() { FBody.clear(); }
  // The whole frame, with its length prefix, type and request id.
  std::vector<uint8_t> Frame(uint8_t AType, uint32_t ARequestId) const;

 private:
  std::vector<uint8_t> FBody;
};

// Reads one frame body; every read past its end raises EBridgeFrame.
class TBridgeReader {
 public:
  TBridgeReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  uint8_t U8() { uint8_t v; Raw(&v, 1); return v; }
  uint16_t U16() { uint16_t v; Raw(&v, 2); return v; }
  uint32_t U32() { uint32_t v; Raw(&v, 4); return v; }
  int64_t I64() { int64_t v; Raw(&v, 8); return v; }
  std::string Str();
  void Raw(void* AOut, size_t ASize);
  size_t Left() const { return FSize - FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// One received frame.
struct TBridgeFrame {
  uint8_t Type = 0;
  uint32_t RequestId = 0;
  std::vector<uint8_t> Body;  // the fields after the request id
  TBridgeReader Reader() const { return TBridgeReader(Body.data(), Body.size()); }
};

// Cuts a byte stream into frames. A length outside 5..BRIDGE_MAX_FRAME raises EBridgeFrame
// (the stream is then unusable).
class TFrameSplitter {
 public:
  void Push(const uint8_t* AData, size_t ASize);
  // The next complete frame, or none.
  std::optional<TBridgeFrame> Next();

 private:
  std::vector<uint8_t> FPending;
  size_t FStart = 0;
};

}  // namespace zorvu
