#pragma once
// IServiceLister: the host's services as the service device's editor offers them, by their unit
// names. The system's lister asks systemd through platform/ServiceManager (sd-bus, never a shell).
#include <memory>
#include <string>
#include <vector>

namespace zorvu::gui {

class IServiceLister {
 public:
  virtual ~IServiceLister() = default;
  // The services' unit names, in the manager's order; false with the manager's text.
  virtual bool ListServices(std::vector<std::string>& ANames, std::string& AError) = 0;
};

std::unique_ptr<IServiceLister> MakeSystemServiceLister();

}  // namespace zorvu::gui
