#pragma once
// Run and edit modes of the main window: the guarded start and stop, the flags that say why
// polling runs (and so whether it may stop), and the start's progress mask that the stop
// undoes. The window is reached through IRunModeView, so the rules are tested without one.
#include <cstdint>
#include <string>

namespace zorvu::gui {

class IRunModeView {
 public:
  virtual ~IRunModeView() = default;
  virtual void CloseAllDialogs() = 0;
  virtual void DisableControls(bool ARunMode) = 0;
  virtual void EnableControls(bool ARunMode) = 0;
  virtual void RefreshLists() = 0;
  virtual void SetRefreshTimer(bool AOn) = 0;
  // The selected node taken again (SelectNode with Force), when there is one.
  virtual void ReselectNode() = 0;
  // After a stop that had enabled the timer: header emptied, list refreshed.
  virtual void ResetAfterModeChange() = 0;
};

// Bits of the start's progress mask.
constexpr uint32_t START_CONTROLS_DISABLED = 0x01;
constexpr uint32_t START_TIMER_ENABLED = 0x40;

class TRunModes {
 public:
  explicit TRunModes(IRunModeView& AView) : FView(AView) {}

  // The guarded start; a failing start is logged, undone and raised again. A start asked
  // for while a configuration operation runs waits for its end (EndBusy).
  void SwitchToRunMode(bool AManual);
  // The guarded stop: polling started by the user, the autostart or a client stays.
  void SwitchToEditMode();
  // The Start and Stop commands.
  void StartCommand();
  void StopCommand();
  // The automatic start of the window's start-up.
  void AutoStart();
  // A configuration operation (load, save, …) runs between these.
  void BeginBusy() { FBusy = true; }
  // Ends the operation; a start asked for meanwhile runs now. Raises as SwitchToRunMode.
  void EndBusy();

  bool Starting() const { return FStarting; }
  bool Stopping() const { return FStopping; }
  bool ManualStart() const { return FManualStart; }
  bool WasAutoStart() const { return FWasAutoStart; }
  bool WasHidden() const { return FWasHidden; }
  void SetWasHidden(bool AValue) { FWasHidden = AValue; }
  void ClearManualStart() { FManualStart = false; }
  uint32_t Mask() const { return FMask; }
  bool Busy() const { return FBusy; }
  bool StartPending() const { return FPendingManual >= 0; }

 private:
  void StartPolling(bool AManual);
  void StopPolling();

  IRunModeView& FView;
  bool FStarting = false;
  bool FStopping = false;
  bool FManualStart = false;
  bool FWasAutoStart = false;
  bool FWasHidden = false;
  bool FBusy = false;
  int FPendingManual = -1;  // -1 none, else the Manual flag of the waiting start
  uint32_t FMask = 0;
};

}  // namespace zorvu::gui
