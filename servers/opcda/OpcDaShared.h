#pragma once
// Routines shared by the server, group and item objects: the call helper that turns
// EOpcError into the method's result (and runs a call from another thread on the owning
// loop), the notifications to the item server, argument checks and result arrays from
// the task allocator.
#include <cstring>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/com/MainLoop.h"
#include "platform/com/TaskMem.h"
#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

// The loop the server's objects live on.
IMainLoop& OpcLoop();

// One COM method: RPC_E_DISCONNECTED for a disconnected object; run on the object's loop
// (forwarded when called from another thread; RPC_E_TIMEOUT when the loop does not take it
// up); EOpcError becomes the result, other
// exceptions go on.
template <class F>
HRESULT ComCall(const TComObject& AObject, F&& ABody) {
  if (AObject.Disconnected()) return RPC_E_DISCONNECTED;
  IMainLoop& loop = OpcLoop();
  if (!loop.InLoopThread()) {
    HRESULT result = E_FAIL;
    if (!loop.Send([&] { result = ComCall(AObject, ABody); })) return RPC_E_TIMEOUT;
    return result;
  }
  try {
    return ABody();
  } catch (const EOpcError& e) {
    return e.ErrorCode();
  }
}

// Held by the program's own OPC client component while it connects (on its own thread):
// the server object it gets is an own connection (TOpcClientRef::Own).
class TOwnClientScope {
 public:
  TOwnClientScope();
  ~TOwnClientScope();
  TOwnClientScope(const TOwnClientScope&) = delete;
  TOwnClientScope& operator=(const TOwnClientScope&) = delete;

 private:
  bool FOuter;
};
bool InOwnClientScope();

// Notification codes to the item server, sent synchronously on the loop.
enum TOpcNotification : int {
  onClientConnected = 1,
  onClientDisconnected,
  onClientNameSet,
  onGroupAdded,
  onGroupRemoved,
  onItemAdded,
  onItemRemoved,
};
struct TNotificationArg {
  TOpcClientRef Client;
  TOpcGroupRef Group;
  TOpcGroupItemRef Item;
};
// Calls the item server's handler of the code; other codes, or no item server: nothing.
// An exception of the handler goes to the item server's OnError.
void SendNotification(int ACode, const TNotificationArg& AArg);

// E_INVALIDARG for a count of 0 or a missing array.
void CheckArrayArgs(uint32_t ACount, const void* AArray);
// E_OUTOFMEMORY when the allocator fails; zero-filled.
void* TaskMemAllocZero(size_t ASize);
template <class T>
T* TaskArray(uint32_t ACount) {
  return static_cast<T*>(TaskMemAllocZero(sizeof(T) * (ACount ? ACount : 1)));
}
template <class T>
void TaskMemFreeAndNil(T*& APtr) {
  CoTaskMemFree(APtr);
  APtr = nullptr;
}
// OPC_E_BADTYPE for a VARTYPE the server does not support.
void CheckVarType(VARTYPE AType);
// The item ID of a definition: OPC_E_INVALIDITEMID when empty, OPC_E_BADTYPE for an
// unsupported requested type.
std::string CheckItemDef(const OPCITEMDEF& ADefinition);
// A browse continuation point: empty (0) or a decimal index; false for anything else.
bool ParseContinuationPoint(const std::string& AText, uint32_t& AIndex);
// Trimmed of leading and trailing blanks and control characters.
std::string TrimName(const std::string& AName);

}  // namespace zorvu
