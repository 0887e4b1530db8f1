/*
 * Each exported library function forwards to the runtime's TOpcUaServerSide service, looked up
 * anew on every call.
 */
#include "platform/opcua/OpcUaLibrary.h"

#include "foundation/Runtime.h"
#include "platform/opcua/OpcUaServerSide.h"

namespace zorvu {

namespace {
// Looked up on each call rather than cached, so every function reaches the same service instance
// that the runtime holds.
TOpcUaServerSide& Server() { return Runtime().Service<TOpcUaServerSide>(); }
}  // namespace

int64_t InitServer(const TOpcUaInitServerRecord* ARecord) { return Server().InitServer(ARecord); }
int64_t AddOPCTag(const TOpcUaAddTagRecord* ARecord, uint32_t* AIdentifier) {
  return Server().AddOPCTag(ARecord, AIdentifier);
}
bool StartServers() { return Server().StartServers(); }
void UpdateTagValue(const TOpcUaUpdateRecord* ARecord) { Server().UpdateTagValue(ARecord); }
void StopServers() { Server().StopServers(); }
void DeinitServers() { Server().DeinitServers(); }
// The misspelled name stands as it is, because it is part of the library's fixed set of functions.
bool CreateSertificate(const char16_t* APKIFolder, int32_t AForce, int32_t A2048) {
  return Server().CreateSertificate(APKIFolder, AForce, A2048);
}
void SetOnTagWriteEvent(TOpcUaTagWriteEvent AEvent) { Server().SetOnTagWriteEvent(AEvent); }
void SetOnActivateSessionEvent(TOpcUaSessionEvent AEvent) { Server().SetOnActivateSessionEvent(AEvent); }
void SetOnCloseSessionEvent(TOpcUaSessionEvent AEvent) { Server().SetOnCloseSessionEvent(AEvent); }
void SetOnLogEvent(TOpcUaLogEvent AEvent) { Server().SetOnLogEvent(AEvent); }

}  // namespace zorvu
