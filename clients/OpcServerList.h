#pragma once
// Finding an OPC DA server: whether a host name means this computer, and the CLSID and
// description of a ProgID from the registry's classes view.
#include <stdexcept>
#include <string>

#include "platform/HResult.h"
#include "platform/com/ComBase.h"

namespace zorvu {

// The client component's failure: the server's or the standard text of a code, or the
// component's own text.
class EOpcClient : public std::runtime_error {
 public:
  explicit EOpcClient(const std::string& AText, HRESULT ACode = E_FAIL) : std::runtime_error(AText), FCode(ACode) {}
  HRESULT ErrorCode() const { return FCode; }

 private:
  HRESULT FCode;
};

// Empty, "localhost", or this computer's name (cut to 15 characters), case ignored.
bool IsLocalHost(const std::string& AHost);
// The server's CLSID and description; raises EOpcClient ("Could not connect to registry on
// %s" for another host, the COM error of an unknown ProgID).
void GetServerClsid(const std::string& AProgID, const std::string& AHost, CLSID& AClsid, std::string& ADescription);

}  // namespace zorvu
