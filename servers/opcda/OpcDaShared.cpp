/*
 * Carries out the shared helpers declared in the header: a per-thread flag that marks connects
 * made by the program's own client, the hand-off of item-server notifications to the OPC loop, and
 * argument checks that throw EOpcError for ComCall to turn into a method result. SendNotification
 * copies its code and argument into a closure and checks again for an item server when the closure
 * runs, because the server can be gone by then.
 */
#include "servers/opcda/OpcDaShared.h"

#include <cstdlib>

namespace zorvu {

IMainLoop& OpcLoop() { return ComMainLoop(); }

namespace {
// Per thread, so a scope opened on the client component's thread is invisible to every other
// thread; false outside any scope.
thread_local bool GOwnClient = false;
}

// Saves the enclosing value before setting the flag, and the destructor restores it. Nested scopes
// therefore unwind correctly: when an inner scope ends, an outer one still reads true.
TOwnClientScope::TOwnClientScope() : FOuter(GOwnClient) { GOwnClient = true; }
TOwnClientScope::~TOwnClientScope() { GOwnClient = FOuter; }
bool InOwnClientScope() { return GOwnClient; }

void SendNotification(int ACode, const TNotificationArg& AArg) {
  // Codes outside onClientConnected..onItemRemoved (1..7), such as 0 or 8, return at once and
  // queue nothing on the loop.
  if (ACode < onClientConnected || ACode > onItemRemoved || !HasItemServer()) return;
  // A copy: when the loop is late the notice runs after this call has returned. A notice
  // dropped would leave the server counting a client that has gone, or one never counted.
  auto run = [ACode, AArg] {
    if (!HasItemServer()) return;
    TOpcItemServer& server = GetItemServer();
    try {
      switch (ACode) {
        case onClientConnected: server.OnClientConnect(AArg.Client); break;
        case onClientDisconnected: server.OnClientDisconnect(AArg.Client); break;
        case onClientNameSet: server.OnClientSetName(AArg.Client); break;
        case onGroupAdded: server.OnAddGroup(AArg.Group); break;
        case onGroupRemoved: server.OnRemoveGroup(AArg.Group); break;
        case onItemAdded: server.OnAddItem(AArg.Item); break;
        case onItemRemoved: server.OnRemoveItem(AArg.Item); break;
        default: break;
      }
    } catch (const std::exception& e) {
      // Handler failures go to OnError instead of out of the loop callback; exceptions not derived
      // from std::exception are not caught here.
      server.OnError(e);
    }
  };
  OpcLoop().SendOrPost(run);
}

void CheckArrayArgs(uint32_t ACount, const void* AArray) {
  if (ACount == 0 || !AArray) throw EOpcError(E_INVALIDARG);
}

void* TaskMemAllocZero(size_t ASize) {
  void* block = CoTaskMemAlloc(ASize);
  if (!block) throw EOpcError(E_OUTOFMEMORY);
  // Zero-filled so that pointers and VARIANTs inside the block start null and VT_EMPTY until they
  // are set.
  std::memset(block, 0, ASize);
  return block;
}

void CheckVarType(VARTYPE AType) {
  if (!IsSupportedVarType(AType)) throw EOpcError(OPC_E_BADTYPE);
}

std::string CheckItemDef(const OPCITEMDEF& ADefinition) {
  std::string id = WideToUtf8(ADefinition.szItemID);
  // The ID is checked before the type, so a definition that fails both reports
  // OPC_E_INVALIDITEMID.
  if (id.empty()) throw EOpcError(OPC_E_INVALIDITEMID);
  CheckVarType(ADefinition.vtRequestedDataType);
  return id;
}

std::string TrimName(const std::string& AName) {
  // Any byte up to 0x20 counts as blank, which covers space and ASCII control characters; the
  // unsigned cast keeps UTF-8 bytes above 0x7F. Example: "\t Tag1 \n" gives "Tag1", and an
  // all-blank name gives an empty string.
  size_t first = 0;
  size_t last = AName.size();
  while (first < last && static_cast<unsigned char>(AName[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(AName[last - 1]) <= ' ') --last;
  return AName.substr(first, last - first);
}

}  // namespace zorvu
