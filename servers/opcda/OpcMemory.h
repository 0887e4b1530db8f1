#pragma once
// The COM side of the OPC helpers: freeing what a server returns (task allocator), the
// allocator itself, the process COM security call, the Global Interface Table, and error
// texts asked of a server's IOPCCommon.
#include <string>

#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

IMalloc* GetComMalloc();
void FreeTaskMem(void* APtr);
void FreeItemStates(uint32_t ACount, OPCITEMSTATE* AStates);
void FreeItemResults(uint32_t ACount, OPCITEMRESULT* AResults);
void FreeItemProperties(OPCITEMPROPERTIES& AProperties);
void FreeVariants(uint32_t ACount, VARIANT* AValues);
void FreeServerStatus(OPCSERVERSTATUS* AStatus);
// Records the call; a second call (RPC_E_TOO_LATE) is accepted.
void InitComSecurity();
IGlobalInterfaceTable* GetGlobalInterfaceTable();
// Table text, else the server's own (through IOPCCommon), else "Unknown error code %.8x".
std::string GetOpcErrorText(IUnknown* AServer, HRESULT ACode);

}  // namespace zorvu
