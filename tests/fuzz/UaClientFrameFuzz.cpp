// libFuzzer target: frames the OPC UA client's bridge sends, taken apart by the program's frame
// splitter and the readers of the client half: tag updates (every type code with its value),
// write completions with their per-value statuses, and browse answers (a status and a text:
// the browse document, or the name and thumbprint of an untrusted certificate). Nothing may
// crash or hang; a broken body is an EBridgeFrame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "BridgeStreamFuzz.h"
#include "clients/OPCUAServerClient.h"
#include "clients/OpcUaClientSide.h"
#include "foundation/Runtime.h"

using namespace zorvu;

namespace {

void Browse(uint32_t AStatus, const std::string& AText) {
  if (AStatus == UA_BROWSE_UNTRUSTED) {
    const size_t eol = AText.find('\n');
    (void)AText.substr(0, eol);
    if (eol != std::string::npos) (void)AText.substr(eol + 1);
    return;
  }
  if (AStatus != 0) return;
  pugi::xml_document document;
  if (!document.load_string(AText.c_str(), pugi::parse_default & ~pugi::parse_doctype)) return;
  static TRuntimeScope runtime;
  TOPCUAServerClient connection;
  // A value the tree cannot take throws, and the browse reports it as failed.
  try {
    connection.LoadBrowseXml(document, nullptr, 0);
  } catch (const std::exception&) {
  }
}

void Take(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  try {
    switch (static_cast<TFromBridge>(AFrame.Type)) {
      case TFromBridge::ClientTagUpdate:
        for (const TUaUpdateEntry& entry : ReadUaClientUpdates(r)) {
          (void)UaStatusToQuality(entry.Item.Status);
          (void)UaUpdateVarType(entry.Item.DataType);
        }
        break;
      case TFromBridge::ClientWriteComplete: (void)ReadUaWriteComplete(r); break;
      case TFromBridge::ClientConnectedState: (void)r.I64(); (void)r.U8(); break;
      case TFromBridge::Reply: {
        const uint32_t status = r.U32();
        Browse(status, r.Str());
        break;
      }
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
