// libFuzzer target: random bytes from the OPC UA bridge through the program's frame splitter and
// the readers of every message it takes apart (replies, logs, sessions, client writes), and of
// value batches and write answers, against tags of every value type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BridgeStreamFuzz.h"
#include "platform/opcua/BridgeFrames.h"
#include "servers/opcua/OpcUaTagTable.h"

namespace {

using namespace zorvu;

void FillTags(TOpcUaTagTable& t) {
  t.Reset(false);
  const uint32_t codes[] = {uaBoolean, uaSByte, uaByte,   uaInt16,  uaUInt16,        uaInt32,   uaUInt32, uaInt64,
                            uaUInt64,  uaFloat, uaDouble, uaString, uaLocalizedText, uaDateTime, uaUnixTime};
  for (uint32_t code : codes) {
    TOpcUaTagInfo record;
    record.Name = "T" + std::to_string(code);
    record.FullPath = "Dev.G";
    record.ServerHandle = 1;
    record.TypeCode = code;
    record.Access = OPCUA_ACCESS_READ_WRITE;
    uint32_t id = 0;
    std::string error;
    t.Add(record, id, error);
  }
}

// The table is not copyable: filled in place once.
const TOpcUaTagTable& Tags() {
  static TOpcUaTagTable table;
  static const bool filled = (FillTags(table), true);
  (void)filled;
  return table;
}

void Take(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  try {
    switch (AFrame.Type) {
      case static_cast<uint8_t>(TFromBridge::Reply): r.U32(); r.Str(); break;
      case static_cast<uint8_t>(TFromBridge::Log):
      case static_cast<uint8_t>(TFromBridge::SessionActivated):
      case static_cast<uint8_t>(TFromBridge::SessionClosed): r.Str(); r.Str(); break;
      case static_cast<uint8_t>(TFromBridge::Write): {
        for (const auto& item : ReadWriteItems(r, Tags().Count())) (void)item.Value.IsNull();
        break;
      }
      case static_cast<uint8_t>(TToBridge::Updates): ReadUpdates(r, Tags()); break;
      case static_cast<uint8_t>(TToBridge::WriteResult):
        for (uint32_t n = r.U32(); n > 0; --n) r.U32();
        break;
      default: break;
    }
  } catch (const EBridgeFrame&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedBridgeStream(data, size, Take);
  return 0;
}
