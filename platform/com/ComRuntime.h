#pragma once
// The process's COM plumbing: the class registry (class objects registered while the
// process runs, CoCreateInstance), ProgIDs and component categories on the file-backed
// registry's HKCR view, the Global Interface Table and the inter-thread streams, and the
// process COM security call (recorded only: nothing crosses a process boundary here).
#include <cstdint>
#include <string>

#include "platform/com/ComInterfaces.h"

namespace zorvu {

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// {0002E005-0000-0000-C000-000000000046}
constexpr CLSID CLSID_StdComponentCategoriesMgr = MakeGuid(0x0002E005, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

HRESULT CoRegisterClassObject(const CLSID& AClass, IUnknown* AFactory, uint32_t AContext, uint32_t AFlags,
                              uint32_t* ARegister);
HRESULT CoRevokeClassObject(uint32_t ARegister);
HRESULT CoGetClassObject(const CLSID& AClass, uint32_t AContext, const IID& AIID, void** AObject);
HRESULT CoCreateInstance(const CLSID& AClass, IUnknown* AOuter, uint32_t AContext, const IID& AIID, void** AObject);

struct COSERVERINFO {
  uint32_t dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  uint32_t dwReserved2;
};
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};
// Another host is out of reach (RPC_S_SERVER_UNAVAILABLE); this host creates in-process.
HRESULT CoCreateInstanceEx(const CLSID& AClass, IUnknown* AOuter, uint32_t AContext, COSERVERINFO* AServer,
                           uint32_t ACount, MULTI_QI* AResults);

// "ProgID\Clsid" of the classes root; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(LPCWSTR AProgID, CLSID* AClass);
HRESULT CLSIDFromProgIDUtf8(const std::string& AProgID, CLSID* AClass);

// The process's Global Interface Table (made on first use, kept to the end).
IGlobalInterfaceTable* ProcessGlobalInterfaceTable();

// An interface handed to another thread: the stream holds one reference, which the
// receiver takes exactly once.
HRESULT CoMarshalInterThreadInterfaceInStream(const IID& AIID, IUnknown* AUnknown, IStream** AStream);
HRESULT CoGetInterfaceAndReleaseStream(IStream* AStream, const IID& AIID, void** AObject);

// The process COM security call: recorded (its AppID), never enforced. RPC_E_TOO_LATE for
// a second call, as COM answers.
HRESULT CoInitializeSecurity(const std::string& AAppID);
int ComSecurityCalls();
void ResetComRuntimeForTests();

}  // namespace zorvu
