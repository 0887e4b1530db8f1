#pragma once
// The server-list service on the COM layer: IOPCServerList2 answered from the registry's
// classes view (the classes with their implemented categories, their ProgIDs and names).
#include <vector>

#include "platform/com/ComObject.h"
#include "servers/opcda/OpcHdaIdl.h"

namespace zorvu {

class TOpcEnumService : public TComImpl<IOPCServerList2> {
 public:
  // cImplemented/cRequired of (uint32_t)-1 ignore that side; otherwise a class has one of
  // the implemented categories and requires none outside the required ones.
  HRESULT EnumClassesOfCategories(uint32_t cImplemented, CATID* rgcatidImpl, uint32_t cRequired, CATID* rgcatidReq,
                                  IOPCEnumGUID** ppenumClsid) override;
  HRESULT GetClassDetails(const CLSID& clsid, LPWSTR* ppszProgID, LPWSTR* ppszUserType,
                          LPWSTR* ppszVerIndProgID) override;
  HRESULT CLSIDFromProgID(LPCWSTR szProgId, CLSID* clsid) override;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;
};

// A snapshot of class ids.
class TOpcEnumGuid : public TComImpl<IOPCEnumGUID> {
 public:
  explicit TOpcEnumGuid(std::vector<GUID> AIds, size_t APosition = 0) : FIds(std::move(AIds)), FPosition(APosition) {}
  HRESULT Next(uint32_t celt, GUID* rgelt, uint32_t* pceltFetched) override;
  HRESULT Skip(uint32_t celt) override;
  HRESULT Reset() override;
  HRESULT Clone(IOPCEnumGUID** ppenum) override;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  std::vector<GUID> FIds;
  size_t FPosition;
};

}  // namespace zorvu
