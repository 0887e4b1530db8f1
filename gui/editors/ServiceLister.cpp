/*
 * Supplies the default service list by asking a fresh system service manager for its units on each
 * call.
 */
#include "gui/editors/ServiceLister.h"

#include "platform/ServiceManager.h"

namespace zorvu::gui {

namespace {

class TSystemServiceLister : public IServiceLister {
 public:
  bool ListServices(std::vector<std::string>& ANames, std::string& AError) override {
    // A new manager is made on every listing.
    return MakeSystemServiceManager()->ListUnits(ANames, AError);
  }
};

}  // namespace

std::unique_ptr<IServiceLister> MakeSystemServiceLister() { return std::make_unique<TSystemServiceLister>(); }

}  // namespace zorvu::gui
