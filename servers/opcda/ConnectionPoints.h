#pragma once
// The small COM objects the server and group objects hand out: the one-sink connection
// point, the one-point enumerator, and the string and IUnknown enumerators.
#include <functional>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

// A connection point with at most one sink. It has no count of its own: its reference
// counting and its container are those of the owning object.
class TConnectionPoint final : public IConnectionPoint {
 public:
  // Called on advise (true) and unadvise (false); may raise EOpcError to refuse an advise.
  using TConnectEvent = std::function<void(IUnknown* ASink, bool AConnecting)>;
  TConnectionPoint(IUnknown* AContainer, const IID& AIID, TConnectEvent AOnConnect);
  ~TConnectionPoint();  // unadvises the sink

  HRESULT QueryInterface(const IID& AIID, void** AObject) override;
  uint32_t AddRef() override { return FContainer->AddRef(); }
  uint32_t Release() override { return FContainer->Release(); }
  HRESULT GetConnectionInterface(IID* AIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** AContainer) override;
  HRESULT Advise(IUnknown* ASink, uint32_t* ACookie) override;
  HRESULT Unadvise(uint32_t ACookie) override;
  HRESULT EnumConnections(IEnumConnections** AEnum) override;

  bool HasSink() const { return static_cast<bool>(FSink); }

 private:
  IUnknown* FContainer;
  IID FIID;
  ComPtr<IUnknown> FSink;
  TConnectEvent FOnConnect;
};

// IEnumConnectionPoints over exactly one point.
class TEnumerateCP : public TComImpl<IEnumConnectionPoints> {
 public:
  TEnumerateCP(IConnectionPoint* APoint, uint32_t AIndex) : FCP(APoint), FIndex(AIndex) {}
  HRESULT Next(uint32_t ACelt, IConnectionPoint** AElt, uint32_t* AFetched) override;
  HRESULT Skip(uint32_t ACelt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumConnectionPoints** AEnum) override;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  ComPtr<IConnectionPoint> FCP;
  uint32_t FIndex;
};

class TStringsEnumerator : public TComImpl<IEnumString> {
 public:
  explicit TStringsEnumerator(std::vector<std::string> AStrings) : FStrings(std::move(AStrings)) {}
  HRESULT Next(uint32_t ACelt, LPWSTR* AElt, uint32_t* AFetched) override;
  HRESULT Skip(uint32_t ACelt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumString** AEnum) override;
  size_t Count() const { return FStrings.size(); }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  std::vector<std::string> FStrings;
  uint32_t FIndex = 0;
};

class TUnkEnumerator : public TComImpl<IEnumUnknown> {
 public:
  explicit TUnkEnumerator(std::vector<ComPtr<IUnknown>> AList) : FList(std::move(AList)) {}
  HRESULT Next(uint32_t ACelt, IUnknown** AElt, uint32_t* AFetched) override;
  HRESULT Skip(uint32_t ACelt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumUnknown** AEnum) override;
  size_t Count() const { return FList.size(); }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  std::vector<ComPtr<IUnknown>> FList;
  uint32_t FIndex = 0;
};

}  // namespace zorvu
