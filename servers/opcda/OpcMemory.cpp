/*
 * Frees the arrays an OPC server returns and wraps a few process-wide COM calls. Each Free helper
 * first clears what its records own (VARIANTs, blobs, strings) and then frees the array itself
 * through the task allocator, so the caller must pass the count the server reported.
 * GetOpcErrorText adapts a server's IOPCCommon to the IOpcErrorStrings interface that the shared
 * error-text routine asks.
 */
#include "servers/opcda/OpcMemory.h"

#include <stdexcept>

#include "platform/com/ComRuntime.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu {

namespace {

// A server's IOPCCommon as the error-text routine asks it.
class TCommonErrorStrings : public IOpcErrorStrings {
 public:
  explicit TCommonErrorStrings(IOPCCommon* ACommon) : FCommon(ACommon) {}
  // A failed call and a null text both give nullopt so the caller falls back. The returned text is
  // task memory, freed once it has been copied.
  std::optional<std::string> GetErrorString(HRESULT ACode) override {
    LPWSTR text = nullptr;
    if (FAILED(FCommon->GetErrorString(ACode, &text)) || !text) return std::nullopt;
    std::string result = WideToUtf8(text);
    CoTaskMemFree(text);
    return result;
  }

 private:
  // Not owned. The wrapper lives only for one GetOpcErrorText call, while that call's ComPtr holds
  // the reference.
  IOPCCommon* FCommon;
};

}  // namespace

IMalloc* GetComMalloc() {
  IMalloc* malloc = nullptr;
  // The memory-context argument of CoGetMalloc must be 1.
  if (FAILED(CoGetMalloc(1, &malloc))) throw std::runtime_error("CoGetMalloc failed");
  return malloc;
}

void FreeTaskMem(void* APtr) {
  // Null is ignored, so callers can pass fields that were never filled in.
  if (APtr) GetComMalloc()->Free(APtr);
}

void FreeItemStates(uint32_t ACount, OPCITEMSTATE* AStates) {
  if (!AStates) return;
  // Each VariantClear runs before the free because the array is released in one piece, and the
  // values' own strings or arrays would otherwise leak.
  for (uint32_t i = 0; i < ACount; ++i) VariantClear(&AStates[i].vDataValue);
  FreeTaskMem(AStates);
}

void FreeItemResults(uint32_t ACount, OPCITEMRESULT* AResults) {
  if (!AResults) return;
  for (uint32_t i = 0; i < ACount; ++i) FreeTaskMem(AResults[i].pBlob);
  FreeTaskMem(AResults);
}

void FreeItemProperties(OPCITEMPROPERTIES& AProperties) {
  if (!AProperties.pItemProperties) return;
  for (uint32_t i = 0; i < AProperties.dwNumProperties; ++i) {
    OPCITEMPROPERTY& property = AProperties.pItemProperties[i];
    FreeTaskMem(property.szItemID);
    FreeTaskMem(property.szDescription);
    VariantClear(&property.vValue);
  }
  FreeTaskMem(AProperties.pItemProperties);
  // Reset so that a second call on the same record finds a null pointer and returns.
  AProperties.pItemProperties = nullptr;
}

void FreeVariants(uint32_t ACount, VARIANT* AValues) {
  if (!AValues) return;
  for (uint32_t i = 0; i < ACount; ++i) VariantClear(&AValues[i]);
  FreeTaskMem(AValues);
}

void FreeServerStatus(OPCSERVERSTATUS* AStatus) {
  if (!AStatus) return;
  FreeTaskMem(AStatus->szVendorInfo);
  FreeTaskMem(AStatus);
}

void InitComSecurity() {
  // RPC_E_TOO_LATE means security was already set for the process and is accepted; any other
  // failure throws.
  const HRESULT hr = CoInitializeSecurity("");
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) throw std::runtime_error("CoInitializeSecurity failed");
}

IGlobalInterfaceTable* GetGlobalInterfaceTable() { return ProcessGlobalInterfaceTable(); }

std::string GetOpcErrorText(IUnknown* AServer, HRESULT ACode) {
  ComPtr<IOPCCommon> common;
  // A failed QueryInterface leaves common null, which gives the same fallback as a null server.
  if (AServer) AServer->QueryInterface(IOPCCommon::IID_, common.PutVoid());
  if (!common) return GetOpcErrorText(static_cast<IOpcErrorStrings*>(nullptr), ACode);
  TCommonErrorStrings strings(common.Get());
  return GetOpcErrorText(&strings, ACode);
}

}  // namespace zorvu
