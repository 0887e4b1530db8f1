/*
 * Carries out the guarded switches between polling and editing. SwitchToRunMode and
 * SwitchToEditMode take the application's start/stop lock and refuse while a switch is already
 * under way, then hand the work to StartPolling and StopPolling. StartPolling records each view
 * step it finishes in FMask, so StopPolling undoes only the steps that took place, both after a
 * failed start and at a normal stop. The command methods set FManualStart, FWasAutoStart and
 * FPendingManual around the switches, and EndBusy replays a start that was held back while FBusy
 * was set.
 */
#include "gui/main/RunModes.h"

#include <exception>
#include <mutex>

#include "foundation/Logs.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/MainWindowHooks.h"
#include "servers/opcda/OpcServerFactory.h"

namespace zorvu::gui {

void TRunModes::SwitchToRunMode(bool AManual) {
  // While busy, only the latest request is kept: a second call overwrites FPendingManual, and the
  // start waits for EndBusy.
  if (FBusy) {
    FPendingManual = AManual ? 1 : 0;
    return;
  }
  std::lock_guard lock(AppState().StartStopCrSect());
  // A start while running or mid-switch does nothing, so repeated starts are harmless.
  if (AppState().Running() || FStarting || FStopping) return;
  FStarting = true;
  try {
    StartPolling(AManual);
  } catch (const std::exception& e) {
    FStarting = false;
    AddLog(std::string("Ошибка при переходе в режим исполнения: ") + e.what());
    // Undoes the view steps that FMask records, then the exception reaches the caller.
    StopPolling();
    throw;
  }
  FStarting = false;
}

void TRunModes::StartPolling(bool AManual) {
  // Reset first so StopPolling sees only this start's steps; e.g. a throw from StartSequence
  // leaves FMask at 0x01, so only the controls are enabled again.
  FMask = 0;
  AddLog("Запуск опроса устройств");
  FView.CloseAllDialogs();
  // The tag list is rebuilt by the start: clients browse it afresh.
  ClearOpcDaBrowseTree();
  FView.DisableControls(true);
  FMask |= START_CONTROLS_DISABLED;
  AppState().StartSequence(AManual);
  AppState().SetRunning(true);
  FView.RefreshLists();
  FView.SetRefreshTimer(true);
  FMask |= START_TIMER_ENABLED;
}

void TRunModes::StopPolling() {
  AddLog("Останов опроса устройств");
  if (FMask & START_TIMER_ENABLED) FView.SetRefreshTimer(false);
  AppState().StopSequence();
  FView.ReselectNode();
  AppState().SetRunning(false);
  FWasAutoStart = false;
  if (FMask & START_TIMER_ENABLED) FView.ResetAfterModeChange();
  if (FMask & START_CONTROLS_DISABLED) FView.EnableControls(true);
  FMask = 0;
}

void TRunModes::SwitchToEditMode() {
  // A configuration worker reads the devices while the window waits for it; the refresh
  // tick asks again afterwards.
  if (const TConfiguration* config = GetConfiguration(); config && config->ProcessingConfiguration()) return;
  std::lock_guard lock(AppState().StartStopCrSect());
  if (!AppState().Running() || FStarting || FStopping) return;
  FStopping = true;
  // Polling kept alive by a connected OPC client, a manual start or the autostart is not stopped;
  // FStopping is lowered so later switches are not blocked.
  if (MainWindowLink().OPCClientsConnected() || FManualStart || FWasAutoStart) {
    FStopping = false;
    return;
  }
  FWasHidden = false;
  try {
    // Unlike a failed start, a failed stop is only logged, not raised again.
    StopPolling();
    FView.ReselectNode();
  } catch (const std::exception& e) {
    AddLog(std::string("Ошибка при переходе в режим редактирования: ") + e.what());
  }
  if (!AppState().StartedByCom()) AddLog("Опрос устройств завершен, переход в режим редактирования.");
  FStopping = false;
}

void TRunModes::StartCommand() {
  SwitchToRunMode(true);
  // Set even when the start was deferred by FBusy or refused, but only when no OPC client is
  // connected.
  if (!MainWindowLink().OPCClientsConnected()) FManualStart = true;
}

void TRunModes::StopCommand() {
  // With clients connected the flags stay, and SwitchToEditMode then refuses anyway.
  if (!MainWindowLink().OPCClientsConnected()) {
    FManualStart = false;
    FWasAutoStart = false;
    FPendingManual = -1;
  }
  SwitchToEditMode();
}

void TRunModes::AutoStart() {
  SwitchToRunMode(false);
  FWasAutoStart = true;
}

void TRunModes::EndBusy() {
  FBusy = false;
  // -1 means no deferred start; 0 and 1 carry the Manual flag.
  if (FPendingManual < 0) return;
  const bool manual = FPendingManual == 1;
  FPendingManual = -1;
  SwitchToRunMode(manual);
}

}  // namespace zorvu::gui
