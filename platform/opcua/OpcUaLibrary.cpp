#include "platform/opcua/OpcUaLibrary.h"

namespace zorvu {

bool IsOpcUaTypeCode(uint32_t ACode) { return ACode <= uaDateTime || ACode == uaLocalizedText || ACode == uaUnixTime; }

// Not served yet: the bridge process comes next.
int64_t InitServer(const TOpcUaInitServerRecord*) { return -1; }
int64_t AddOPCTag(const TOpcUaAddTagRecord*, uint32_t*) { return -1; }
bool StartServers() { return false; }
void UpdateTagValue(const TOpcUaUpdateRecord*) {}
void StopServers() {}
void DeinitServers() {}
bool CreateSertificate(const char16_t*, int32_t, int32_t) { return false; }
void SetOnTagWriteEvent(TOpcUaTagWriteEvent) {}
void SetOnActivateSessionEvent(TOpcUaSessionEvent) {}
void SetOnCloseSessionEvent(TOpcUaSessionEvent) {}
void SetOnLogEvent(TOpcUaLogEvent) {}

}  // namespace zorvu
