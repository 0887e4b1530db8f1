// The item server's COM-side state: the connected clients' server objects, the shared
// server items and the browse tree with the clients' positions in it.
#include <algorithm>

#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

// Holds the server-list lock only for the push; the same object can be added twice, and
// RemoveClient drops every copy.
void TOpcItemServer::AddClient(TClientInfo* AClient) {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  FServerList.push_back(AClient);
}

// Also drops any position ClearSpace saved for this client, so the next InvalidateNamespace never
// calls RestoreBrowsePosition on a client that has left the list.
void TOpcItemServer::RemoveClient(TClientInfo* AClient) {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  FServerList.erase(std::remove(FServerList.begin(), FServerList.end(), AClient), FServerList.end());
  FSavedPositions.erase(std::remove_if(FSavedPositions.begin(), FSavedPositions.end(),
                                       [&](const auto& entry) { return entry.first == AClient; }),
                        FSavedPositions.end());
}

int TOpcItemServer::ClientCount() {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  return static_cast<int>(FServerList.size());
}

// An index out of range gives null rather than raising; ShutdownRequest relies on this to count
// such a client as 0.
TClientInfo* TOpcItemServer::ClientInfo(int AIndex) {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  if (AIndex < 0 || AIndex >= static_cast<int>(FServerList.size())) return nullptr;
  return FServerList[static_cast<size_t>(AIndex)];
}

// With AClientNo -1 it copies the list under the lock and calls each client outside it, so a
// client removed during its ShutdownRequest cannot invalidate the loop; e.g. three clients, two
// with sinks, returns 2.
int TOpcItemServer::ShutdownRequest(const std::string& AReason, int AClientNo) {
  if (AClientNo != -1) {
    TClientInfo* client = ClientInfo(AClientNo);
    return client && client->ShutdownRequest(AReason) ? 1 : 0;
  }
  std::vector<TClientInfo*> clients;
  {
    std::lock_guard<std::recursive_mutex> lock(FServerListLock);
    clients = FServerList;
  }
  int asked = 0;
  for (TClientInfo* client : clients)
    if (client->ShutdownRequest(AReason)) ++asked;
  return asked;
}

// The server-item list is created on first use, under the lock, so concurrent callers share one
// instance.
TServerItemList& TOpcItemServer::ItemList() {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  if (!FItemList) FItemList = std::make_unique<TServerItemList>();
  return *FItemList;
}

// The first call builds the tree through InvalidateNamespace(false), which fills it from
// ListItemIDs.
TItemIdList& TOpcItemServer::RootNode() {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  if (!FRootNode) InvalidateNamespace(false);
  return *FRootNode;
}

// When the tree is built here, the caller's node is set to the new root whatever it held;
// otherwise only a null node is set to the root.
void TOpcItemServer::InitBrowsing(TItemIdList*& ACurrentNode) {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  if (!FRootNode) {
    InvalidateNamespace(false);
    ACurrentNode = FRootNode.get();
  } else if (!ACurrentNode) {
    ACurrentNode = FRootNode.get();
  }
}

// SaveBrowsePosition unsets each client's position, so every saved path must be restored after the
// tree is refilled.
void TOpcItemServer::InvalidateNamespace(bool AKeepExisting) {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  // Positions as paths: those saved when the tree was freed, then the live ones.
  std::vector<std::pair<TClientInfo*, std::string>> positions;
  positions.swap(FSavedPositions);
  for (TClientInfo* client : FServerList) {
    std::string path = client->SaveBrowsePosition();
    auto saved = std::find_if(positions.begin(), positions.end(), [&](const auto& e) { return e.first == client; });
    // A live non-empty path replaces one saved by ClearSpace; an empty live path keeps the saved
    // one, e.g. saved "Plant.Line1" and live "" restores "Plant.Line1".
    if (saved == positions.end()) positions.emplace_back(client, std::move(path));
    else if (!path.empty()) saved->second = std::move(path);
  }
  if (!FRootNode) FRootNode = std::make_unique<TItemIdList>();
  else if (!AKeepExisting) FRootNode->Clear();
  // With AKeepExisting the old nodes stay, so AddLeaf must return leaves already present instead
  // of raising EListError for them.
  FIgnoreDuplicatesInListItemIds = AKeepExisting;
  ListItemIDs(*FRootNode);
  for (const auto& [client, path] : positions) client->RestoreBrowsePosition(path);
}

void TOpcItemServer::ClearSpace() {
  std::lock_guard<std::recursive_mutex> lock(FServerListLock);
  // The positions point into the tree: kept as paths until the next rebuild.
  for (TClientInfo* client : FServerList) {
    std::string path = client->SaveBrowsePosition();
    // Clients with no position are not recorded, and the tree is freed only after all paths are
    // taken.
    if (!path.empty()) FSavedPositions.emplace_back(client, std::move(path));
  }
  FRootNode.reset();
}

}  // namespace zorvu
