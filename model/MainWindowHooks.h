#pragma once
// What the rest of the program asks of the main window, when one exists: the OPC DA server
// starts polling when its first client connects and stops it when the last one leaves. The
// desktop part installs the hooks (they queue the switch onto the window's thread); without
// a window there are none.
#include <atomic>

namespace zorvu {

class IMainWindowHooks {
 public:
  virtual ~IMainWindowHooks() = default;
  virtual void SwitchToRunMode(bool AManual) = 0;
  virtual void SwitchToEditMode() = 0;
};

struct TMainWindowLink {
  std::atomic<IMainWindowHooks*> Hooks{nullptr};
  // Connected OPC DA clients; the window's Stop leaves polling running while any is counted.
  std::atomic<int> OPCClientsCount{0};
  bool OPCClientsConnected() const { return OPCClientsCount.load(std::memory_order_acquire) > 0; }
};

// The link of the current runtime.
TMainWindowLink& MainWindowLink();

}  // namespace zorvu
