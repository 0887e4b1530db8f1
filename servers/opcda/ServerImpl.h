#pragma once
// The OPC DA server object: one per client instance. It creates and removes the client's
// groups, reports the server status, holds the client's name and locale and the shutdown
// connection point, and owns the client's callback thread. Everything it knows of the
// tags comes from the item server.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/ConnectionPoints.h"
#include "servers/opcda/GroupImpl.h"

namespace zorvu {

class TItemIdList;
class TServerImpl;

// Lets another thread reach the server object on the loop while it exists.
struct TServerToken {
  std::atomic<TServerImpl*> Server{nullptr};
};

class TServerImpl : public TComImpl<IConnectionPointContainer, IOPCCommon, IOPCServer>, public TClientInfo {
 public:
  TServerImpl() = default;
  ~TServerImpl() override;
  // Raises EOpcServer "OPCSERV: No item server" when there is none.
  void Initialize() override;

  // IOPCServer
  HRESULT AddGroup(LPCWSTR szName, BOOL bActive, uint32_t dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                   int32_t* pTimeBias, float* pPercentDeadband, uint32_t dwLCID, OPCHANDLE* phServerGroup,
                   uint32_t* pRevisedUpdateRate, const IID& riid, IUnknown** ppUnk) override;
  HRESULT GetErrorString(HRESULT dwError, uint32_t dwLocale, LPWSTR* ppString) override;
  HRESULT GetGroupByName(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) override;
  HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
  HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
  HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, const IID& riid, IUnknown** ppUnk) override;
  // IOPCCommon
  HRESULT SetLocaleID(uint32_t dwLcid) override;
  HRESULT GetLocaleID(uint32_t* pdwLcid) override;
  HRESULT QueryAvailableLocaleIDs(uint32_t* pdwCount, uint32_t** pdwLcid) override;
  HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
  HRESULT SetClientName(LPCWSTR szName) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) override;

  // TClientInfo
  std::string ClientName() const override { return FClientName; }
  bool ShutdownRequest(const std::string& AReason) override;
  std::string SaveBrowsePosition() override;
  void RestoreBrowsePosition(const std::string& APath) override;

  bool ShutdownRequestAvail() const { return static_cast<bool>(FOPCShutdown); }
  // Unadvises the sinks, removes every group and cuts the object off its client.
  void ForceDisconnect();
  void UpdateLastUpdateTime();
  uint32_t LCID() const { return FLCID; }
  size_t GroupCount() const { return FGroupList.size(); }

  // For the groups.
  TAsyncCallbackThread& CallbackThread() { return *FAsyncCallbackThread; }
  const std::shared_ptr<TServerToken>& Token() const { return FToken; }
  // A new group in the list (the name trimmed, an empty one generated); raises EOpcError.
  ComPtr<TGroupImpl> CreateGroup(const std::string& AName, bool AActive, uint32_t ARequestedUpdateRate,
                                 OPCHANDLE AhClientGroup, int32_t ATimeBias, float APercentDeadband,
                                 uint32_t ALCID);
  bool GroupNameTaken(const std::string& AName) const { return FGroupList.count(AName) != 0; }
  void RenameGroup(const std::string& AOld, const std::string& ANew);
  // "Group" followed by the first number no group bears.
  std::string GetUniqueGroupName() const;
  TOpcClientRef ClientRef() const;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  void OnShutdownConnect(IUnknown* ASink, bool AConnecting);
  void RemoveFromList(const std::string& AName);

  std::string FClientName;
  uint32_t FLCID = 0x800;
  ComPtr<IOPCShutdown> FOPCShutdown;
  FILETIME FLastUpdateTime{};
  OPCSERVERSTATE FServerState = static_cast<OPCSERVERSTATE>(0);
  std::map<std::string, ComPtr<TGroupImpl>> FGroupList;
  std::shared_ptr<TAsyncCallbackThread> FAsyncCallbackThread;
  std::unique_ptr<TConnectionPoint> FConnectionPoint;
  std::shared_ptr<TServerToken> FToken = std::make_shared<TServerToken>();
  TItemIdList* FBrowsePos = nullptr;
  bool FJoined = false;
};

}  // namespace zorvu
