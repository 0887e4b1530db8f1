/*
 * Wraps an object that lives on another thread's loop so that a caller on a different thread
 * reaches it through a forwarder. Each OPC DA, connection-point and string-enumerator method runs
 * on the loop through Send, which asks the target for the needed interface on every call. Methods
 * whose out-parameter is an interface pass that result through ForwardToApartment. Groups,
 * enumerators and connection points reached from a forwarded server are therefore forwarded as
 * well. The forwarder lets go of its target reference on the loop thread, and a global counter
 * tracks how many forwarders are alive.
 */
#include "clients/OpcDaForwarders.h"

#include <atomic>
#include <thread>
#include <type_traits>

#include "platform/com/ComObject.h"
#include "platform/com/MainLoop.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

namespace {

// Raised in each forwarder's constructor and lowered in its destructor; LiveForwarders reads it.
std::atomic<int> GLiveForwarders{0};

// One object answers for every interface the target might expose; which ones a caller actually
// gets is decided per query in QueryInterfaceHook, not by this base list.
class TForwarder
    : public TComImpl<IOPCServer, IOPCCommon, IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO, IOPCAsyncIO2,
                      IOPCItemProperties, IOPCBrowseServerAddressSpace, IConnectionPointContainer, IConnectionPoint,
                      IEnumString> {
 public:
  // ATarget is moved in, so the forwarder holds that reference until its destructor hands it to
  // the loop.
  TForwarder(ComPtr<IUnknown> ATarget, IMainLoop& ALoop) : FTarget(std::move(ATarget)), FLoop(ALoop) {
    ++GLiveForwarders;
  }
  ~TForwarder() override {
    // The target's last reference is let go on its own thread, later when the loop is busy:
    // kept, a server object of a client that has gone would count as connected.
    IUnknown* target = FTarget.Detach();
    // target is captured as a raw pointer because FTarget is already detached; when it is null
    // nothing is sent.
    if (target) FLoop.SendOrPost([target] { target->Release(); });
    --GLiveForwarders;
  }

  // IOPCServer
  HRESULT AddGroup(LPCWSTR a, BOOL b, uint32_t c, OPCHANDLE d, int32_t* e, float* f, uint32_t g, OPCHANDLE* h,
                   uint32_t* i, const IID& j, IUnknown** k) override {
    // The caller's IID j, not a fixed type, picks the interface the returned group is wrapped for.
    return Out(j, k, [&](IOPCServer* t) { return t->AddGroup(a, b, c, d, e, f, g, h, i, j, k); });
  }
  HRESULT GetErrorString(HRESULT a, uint32_t b, LPWSTR* c) override {
    // Every plain method follows this pattern: the lambda's parameter type names the interface
    // Call asks the target for on the loop, and the target's HRESULT comes back unchanged.
    return Call([&](IOPCServer* t) { return t->GetErrorString(a, b, c); });
  }
  HRESULT GetGroupByName(LPCWSTR a, const IID& b, IUnknown** c) override {
    return Out(b, c, [&](IOPCServer* t) { return t->GetGroupByName(a, b, c); });
  }
  HRESULT GetStatus(OPCSERVERSTATUS** a) override {
    return Call([&](IOPCServer* t) { return t->GetStatus(a); });
  }
  HRESULT RemoveGroup(OPCHANDLE a, BOOL b) override {
    return Call([&](IOPCServer* t) { return t->RemoveGroup(a, b); });
  }
  HRESULT CreateGroupEnumerator(OPCENUMSCOPE a, const IID& b, IUnknown** c) override {
    return Out(b, c, [&](IOPCServer* t) { return t->CreateGroupEnumerator(a, b, c); });
  }
  // IOPCCommon
  HRESULT SetLocaleID(uint32_t a) override {
    return Call([&](IOPCCommon* t) { return t->SetLocaleID(a); });
  }
  HRESULT GetLocaleID(uint32_t* a) override {
    return Call([&](IOPCCommon* t) { return t->GetLocaleID(a); });
  }
  HRESULT QueryAvailableLocaleIDs(uint32_t* a, uint32_t** b) override {
    return Call([&](IOPCCommon* t) { return t->QueryAvailableLocaleIDs(a, b); });
  }
  HRESULT GetErrorString(HRESULT a, LPWSTR* b) override {
    // Same name as IOPCServer::GetErrorString, told apart by its two parameters; the lambda's
    // IOPCCommon* parameter routes it to that interface.
    return Call([&](IOPCCommon* t) { return t->GetErrorString(a, b); });
  }
  HRESULT SetClientName(LPCWSTR a) override {
    return Call([&](IOPCCommon* t) { return t->SetClientName(a); });
  }
  // IOPCItemMgt
  HRESULT AddItems(uint32_t a, OPCITEMDEF* b, OPCITEMRESULT** c, HRESULT** d) override {
    return Call([&](IOPCItemMgt* t) { return t->AddItems(a, b, c, d); });
  }
  HRESULT ValidateItems(uint32_t a, OPCITEMDEF* b, BOOL c, OPCITEMRESULT** d, HRESULT** e) override {
    return Call([&](IOPCItemMgt* t) { return t->ValidateItems(a, b, c, d, e); });
  }
  HRESULT RemoveItems(uint32_t a, OPCHANDLE* b, HRESULT** c) override {
    return Call([&](IOPCItemMgt* t) { return t->RemoveItems(a, b, c); });
  }
  HRESULT SetActiveState(uint32_t a, OPCHANDLE* b, BOOL c, HRESULT** d) override {
    return Call([&](IOPCItemMgt* t) { return t->SetActiveState(a, b, c, d); });
  }
  HRESULT SetClientHandles(uint32_t a, OPCHANDLE* b, OPCHANDLE* c, HRESULT** d) override {
    return Call([&](IOPCItemMgt* t) { return t->SetClientHandles(a, b, c, d); });
  }
  HRESULT SetDatatypes(uint32_t a, OPCHANDLE* b, VARTYPE* c, HRESULT** d) override {
    return Call([&](IOPCItemMgt* t) { return t->SetDatatypes(a, b, c, d); });
  }
  HRESULT CreateEnumerator(const IID& a, IUnknown** b) override {
    return Out(a, b, [&](IOPCItemMgt* t) { return t->CreateEnumerator(a, b); });
  }
  // IOPCGroupStateMgt
  HRESULT GetState(uint32_t* a, BOOL* b, LPWSTR* c, int32_t* d, float* e, uint32_t* f, OPCHANDLE* g,
                   OPCHANDLE* h) override {
    return Call([&](IOPCGroupStateMgt* t) { return t->GetState(a, b, c, d, e, f, g, h); });
  }
  HRESULT SetState(uint32_t* a, uint32_t* b, BOOL* c, int32_t* d, float* e, uint32_t* f, OPCHANDLE* g) override {
    return Call([&](IOPCGroupStateMgt* t) { return t->SetState(a, b, c, d, e, f, g); });
  }
  HRESULT SetName(LPCWSTR a) override {
    return Call([&](IOPCGroupStateMgt* t) { return t->SetName(a); });
  }
  HRESULT CloneGroup(LPCWSTR a, const IID& b, IUnknown** c) override {
    return Out(b, c, [&](IOPCGroupStateMgt* t) { return t->CloneGroup(a, b, c); });
  }
  // IOPCSyncIO
  HRESULT Read(OPCDATASOURCE a, uint32_t b, OPCHANDLE* c, OPCITEMSTATE** d, HRESULT** e) override {
    return Call([&](IOPCSyncIO* t) { return t->Read(a, b, c, d, e); });
  }
  HRESULT Write(uint32_t a, OPCHANDLE* b, VARIANT* c, HRESULT** d) override {
    return Call([&](IOPCSyncIO* t) { return t->Write(a, b, c, d); });
  }
  // IOPCAsyncIO2
  HRESULT Read(uint32_t a, OPCHANDLE* b, uint32_t c, uint32_t* d, HRESULT** e) override {
    // Overloads IOPCSyncIO::Read by signature; each reaches its own interface because Call queries
    // by the lambda's parameter type.
    return Call([&](IOPCAsyncIO2* t) { return t->Read(a, b, c, d, e); });
  }
  HRESULT Write(uint32_t a, OPCHANDLE* b, VARIANT* c, uint32_t d, uint32_t* e, HRESULT** f) override {
    return Call([&](IOPCAsyncIO2* t) { return t->Write(a, b, c, d, e, f); });
  }
  HRESULT Refresh2(OPCDATASOURCE a, uint32_t b, uint32_t* c) override {
    return Call([&](IOPCAsyncIO2* t) { return t->Refresh2(a, b, c); });
  }
  HRESULT Cancel2(uint32_t a) override {
    return Call([&](IOPCAsyncIO2* t) { return t->Cancel2(a); });
  }
  HRESULT SetEnable(BOOL a) override {
    return Call([&](IOPCAsyncIO2* t) { return t->SetEnable(a); });
  }
  HRESULT GetEnable(BOOL* a) override {
    return Call([&](IOPCAsyncIO2* t) { return t->GetEnable(a); });
  }
  // IOPCItemProperties
  HRESULT QueryAvailableProperties(LPCWSTR a, uint32_t* b, uint32_t** c, LPWSTR** d, VARTYPE** e) override {
    return Call([&](IOPCItemProperties* t) { return t->QueryAvailableProperties(a, b, c, d, e); });
  }
  HRESULT GetItemProperties(LPCWSTR a, uint32_t b, uint32_t* c, VARIANT** d, HRESULT** e) override {
    return Call([&](IOPCItemProperties* t) { return t->GetItemProperties(a, b, c, d, e); });
  }
  HRESULT LookupItemIDs(LPCWSTR a, uint32_t b, uint32_t* c, LPWSTR** d, HRESULT** e) override {
    return Call([&](IOPCItemProperties* t) { return t->LookupItemIDs(a, b, c, d, e); });
  }
  // IOPCBrowseServerAddressSpace
  HRESULT QueryOrganization(OPCNAMESPACETYPE* a) override {
    return Call([&](IOPCBrowseServerAddressSpace* t) { return t->QueryOrganization(a); });
  }
  HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION a, LPCWSTR b) override {
    return Call([&](IOPCBrowseServerAddressSpace* t) { return t->ChangeBrowsePosition(a, b); });
  }
  HRESULT BrowseOPCItemIDs(OPCBROWSETYPE a, LPCWSTR b, VARTYPE c, uint32_t d, IEnumString** e) override {
    // The enumerator the target returns is wrapped too, so its Next, Skip, Reset and Clone calls
    // also run on the loop.
    return Out(e, [&](IOPCBrowseServerAddressSpace* t) { return t->BrowseOPCItemIDs(a, b, c, d, e); });
  }
  HRESULT GetItemID(LPCWSTR a, LPWSTR* b) override {
    return Call([&](IOPCBrowseServerAddressSpace* t) { return t->GetItemID(a, b); });
  }
  HRESULT BrowseAccessPaths(LPCWSTR a, IEnumString** b) override {
    return Out(b, [&](IOPCBrowseServerAddressSpace* t) { return t->BrowseAccessPaths(a, b); });
  }
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** a) override {
    return Call([&](IConnectionPointContainer* t) { return t->EnumConnectionPoints(a); });
  }
  HRESULT FindConnectionPoint(const IID& a, IConnectionPoint** b) override {
    // The connection point comes back wrapped, so Advise and Unadvise made on it also run on the
    // loop.
    return Out(b, [&](IConnectionPointContainer* t) { return t->FindConnectionPoint(a, b); });
  }
  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* a) override {
    return Call([&](IConnectionPoint* t) { return t->GetConnectionInterface(a); });
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** a) override {
    return Out(a, [&](IConnectionPoint* t) { return t->GetConnectionPointContainer(a); });
  }
  HRESULT Advise(IUnknown* a, uint32_t* b) override {
    // The sink a is handed to the target as it is, without wrapping.
    return Call([&](IConnectionPoint* t) { return t->Advise(a, b); });
  }
  HRESULT Unadvise(uint32_t a) override {
    return Call([&](IConnectionPoint* t) { return t->Unadvise(a); });
  }
  HRESULT EnumConnections(IEnumConnections** a) override {
    return Call([&](IConnectionPoint* t) { return t->EnumConnections(a); });
  }
  // IEnumString
  HRESULT Next(uint32_t a, LPWSTR* b, uint32_t* c) override {
    return Call([&](IEnumString* t) { return t->Next(a, b, c); });
  }
  HRESULT Skip(uint32_t a) override {
    return Call([&](IEnumString* t) { return t->Skip(a); });
  }
  HRESULT Reset() override {
    return Call([&](IEnumString* t) { return t->Reset(); });
  }
  HRESULT Clone(IEnumString** a) override {
    // The clone is a new enumerator of the target and gets a forwarder of its own.
    return Out(a, [&](IEnumString* t) { return t->Clone(a); });
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    // Built once and shared by all forwarders. The first entry stands for IUnknown, so IUnknown
    // resolves to the IOPCServer part of the object, which is also the pointer ForwardToApartment
    // returns.
    static const std::vector<TInterfaceEntry> table{
        ComEntry<TForwarder, IOPCServer>(),  // IUnknown first
        ComEntry<TForwarder, IOPCServer>(),
        ComEntry<TForwarder, IOPCCommon>(),
        ComEntry<TForwarder, IOPCItemMgt>(),
        ComEntry<TForwarder, IOPCGroupStateMgt>(),
        ComEntry<TForwarder, IOPCSyncIO>(),
        ComEntry<TForwarder, IOPCAsyncIO2>(),
        ComEntry<TForwarder, IOPCItemProperties>(),
        ComEntry<TForwarder, IOPCBrowseServerAddressSpace>(),
        ComEntry<TForwarder, IConnectionPointContainer>(),
        ComEntry<TForwarder, IConnectionPoint>(),
        ComEntry<TForwarder, IEnumString>()};
    return table;
  }
  // Only what the target gives: each interface is asked of it on its thread.
  HRESULT QueryInterfaceHook(const IID& AIID, void** AObject) override {
    // IUnknown and the identity query are answered without asking the target, so the forwarder
    // keeps its own identity.
    if (AIID == IID_IUnknown || AIID == IID_IComObjectIdentity) return S_FALSE;
    ComPtr<IUnknown> probe;
    HRESULT result = E_NOINTERFACE;
    // Send waits until the loop has run the query, so result and probe are filled when it returns;
    // the Reset calls below release the probe on the loop thread as well.
    FLoop.Send([&] { result = FTarget->QueryInterface(AIID, probe.PutVoid()); });
    if (FAILED(result)) {
      FLoop.Send([&] { probe.Reset(); });
      if (AObject) *AObject = nullptr;
      // A refusal from the target becomes the forwarder's refusal, so a caller never gets an
      // interface the target lacks.
      return E_NOINTERFACE;
    }
    FLoop.Send([&] { probe.Reset(); });
    // S_FALSE, as for IUnknown above, lets the query go on to the interface table; the probe only
    // served to learn that the target supports AIID.
    return S_FALSE;
  }

 private:
  template <class I, class F>
  HRESULT Call(F&& ABody) {
    // Stays E_NOINTERFACE when the target does not give I, so the body only runs with a non-null
    // interface.
    HRESULT result = E_NOINTERFACE;
    // When Send reports false, the caller gets RPC_E_TIMEOUT and result is not used.
    if (!FLoop.Send([&] {
          ComPtr<I> target;
          if (FAILED(FTarget->QueryInterface(I::IID_, target.PutVoid())) || !target) return;
          result = ABody(target.Get());
        }))
      return RPC_E_TIMEOUT;
    return result;
  }
  template <class F>
  HRESULT Call(F&& ABody) {
    return Call<typename TArg<F>::Type>(std::forward<F>(ABody));
  }
  // A call whose out-parameter is an interface: what it gives is forwarded in turn.
  template <class P, class F>
  HRESULT Out(P** AOut, F&& ABody) {
    // Used where the out-parameter's type fixes the interface; for example IEnumString** gives
    // IEnumString::IID_.
    return Out(P::IID_, AOut, std::forward<F>(ABody));
  }
  template <class P, class F>
  HRESULT Out(const IID& AIID, P** AOut, F&& ABody) {
    HRESULT result = Call(std::forward<F>(ABody));
    // Only a successful call with a non-null result is rewrapped; on failure or a null result, the
    // out-parameter and HRESULT pass through as they are.
    if (SUCCEEDED(result) && AOut && *AOut) {
      ComPtr<IUnknown> given(static_cast<IUnknown*>(*AOut));
      // The reference the target returned is released on the loop thread while given carries the
      // object into the wrapping; *AOut is then cleared so the raw target pointer never reaches
      // the caller.
      FLoop.Send([&] { static_cast<IUnknown*>(*AOut)->Release(); });
      *AOut = nullptr;
      // On the loop thread, or for an object that is not ours, this yields given itself rather
      // than a forwarder.
      ComPtr<IUnknown> wrapped = ForwardToApartment(std::move(given), FLoop);
      // The caller asked for P; the forwarder answers for it when the target does.
      void* typed = nullptr;
      // Querying a forwarder for AIID goes through QueryInterfaceHook, so it fails when the target
      // lacks that interface.
      if (wrapped) wrapped->QueryInterface(AIID, &typed);
      *AOut = static_cast<P*>(typed);
      // A wrapper that does not answer for AIID turns the call's success into E_NOINTERFACE with a
      // null out-parameter.
      if (!typed) result = E_NOINTERFACE;
    }
    return result;
  }
  template <class F>
  struct TArg : TArg<decltype(&F::operator())> {};
  template <class C, class R, class A>
  struct TArg<R (C::*)(A) const> {
    using Type = std::remove_pointer_t<A>;
  };

  // The reference to the wrapped object; it is only used inside FLoop.Send bodies, apart from
  // Detach in the destructor.
  ComPtr<IUnknown> FTarget;
  // The loop the target lives on; it must outlive every forwarder, because the destructor still
  // sends to it.
  IMainLoop& FLoop;
};

}  // namespace

// Returns AObject unchanged when it is null, is not one of ours, lives on the calling thread, or
// when the caller runs on the loop thread itself; otherwise it wraps the object.
ComPtr<IUnknown> ForwardToApartment(ComPtr<IUnknown> AObject, IMainLoop& ALoop) {
  if (!AObject) return AObject;
  TComObject* object = ComObjectOf(AObject.Get());
  if (!object || object->Apartment() == std::this_thread::get_id() || ALoop.InLoopThread()) return AObject;
  // An existing forwarder is never wrapped again, so forwarding an object that is already
  // forwarded changes nothing.
  if (dynamic_cast<TForwarder*>(object)) return AObject;
  auto forwarder = CreateComObject<TForwarder, IOPCServer>(std::move(AObject), ALoop);
  // The IUnknown is taken through IOPCServer, matching the table's first entry, so the returned
  // pointer is the object's identity.
  return ComPtr<IUnknown>(static_cast<IUnknown*>(static_cast<IOPCServer*>(forwarder.Get())));
}

// Counts forwarders not yet destroyed; a target release still queued on the loop is not reflected
// here.
int LiveForwarders() { return GLiveForwarders.load(); }

}  // namespace zorvu
