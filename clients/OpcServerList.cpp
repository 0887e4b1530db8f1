#include "clients/OpcServerList.h"

#include <unistd.h>

#include <fmt/format.h>

#include "foundation/Guid.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu {

namespace {

std::string Upper(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

}  // namespace

bool IsLocalHost(const std::string& AHost) {
  if (AHost.empty() || Upper(AHost) == "LOCALHOST") return true;
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return false;
  const std::string own = std::string(name).substr(0, 15);
  return Upper(own) == Upper(AHost);
}

void GetServerClsid(const std::string& AProgID, const std::string& AHost, CLSID& AClsid, std::string& ADescription) {
  if (!IsLocalHost(AHost)) throw EOpcClient(fmt::format("Could not connect to registry on {}", AHost));
  const HRESULT result = CLSIDFromProgIDUtf8(AProgID, &AClsid);
  if (FAILED(result)) throw EOpcClient(GetOpcErrorText(nullptr, result), result);
  ADescription.clear();
  TRegistry& registry = Registry();
  if (auto text = registry.ReadString(TRegistryRoot::rrClassesRoot, "CLSID\\" + GUIDToString(AClsid), ""))
    ADescription = *text;
  else if (auto progText = registry.ReadString(TRegistryRoot::rrClassesRoot, AProgID, ""))
    ADescription = *progText;
}

}  // namespace zorvu
