// The window's commands on running devices: the manual write through the value dialog, the
// extra poll, the channel switch, the request to the OPC DA clients to disconnect and the
// PR6100 control dialog. Writes take the thread-safe roads of LiveWrites.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <QtGui/QAction>
#include <QtWidgets/QWidget>
#include <memory>

#include "drivers/prostar/ProstarDevice.h"
#include "foundation/Logs.h"
#include "foundation/SettingsUnit.h"
#include "gui/dialogs/PR6100ControlForm.h"
#include "gui/dialogs/ValueForm.h"
#include "gui/main/LiveWrites.h"
#include "gui/main/MainForm.h"
#include "gui/main/UiServices.h"
#include "model/AppStateUnit.h"
#include "model/DevicesUnit.h"
#include "model/MainWindowHooks.h"
#include "model/TagsUnit.h"
#include "servers/opcda/OpcServerFactory.h"

namespace zorvu::gui {

namespace {

// printf-style templates filled by fmt::sprintf with the text typed in the dialog and the
// exception message.
constexpr const char* WRITE_FAILED_TEXT = "Не удалось записать значение \"%s\" в устройство!";
constexpr const char* WRITE_ERROR_TEXT = "Ошибка: %s";

}  // namespace

// Refused while OPC clients are connected, unless the device is a simulation. Only the tag of the
// first selected row is written, and read-only tags are left alone.
void TMainForm::WriteTagValue() {
  TDevice* device = FSelection.Device;
  if (!device || (MainWindowLink().OPCClientsConnected() && device->DeviceType() != dtSimulation)) return;
  const std::vector<int> rows = SelectedRows();
  TTag* tag = rows.empty() ? nullptr : GetItemTag(rows.front());
  if (!tag || tag->GetOnlyForRead()) return;
  // Looked up again after the dialog: polling may have stopped, and the tag with it.
  const std::string deviceName = device->FullName(), tagName = tag->FullName();
  TValueForm form(this);
  form.SetTag(tag);
  if (UiServices().Dialogs->Exec(form) != QDialog::Accepted) return;
  // FindLiveTag looks up both names again. A null tag ends the command quietly, for example when
  // polling stopped while the dialog was open.
  const TLiveTag live = FindLiveTag(deviceName, tagName);
  if (!live.Tag) return;
  // Reading the value and the write can both throw. The failure is then logged and shown together
  // with the text the user typed; the success log line is built in the callback given to
  // WriteLiveTag.
  try {
    const Value value = form.GetValue();
    WriteLiveTag(*live.Device, *live.Tag, value,
                 [&] { AddLog("Ручная запись значения " + VarToStr(value) + " в тег " + live.Tag->FullName()); });
  } catch (const std::exception& e) {
    const std::string text =
        fmt::sprintf(WRITE_FAILED_TEXT, form.TextValue()) + "\n\r" + fmt::sprintf(WRITE_ERROR_TEXT, e.what());
    AddLog(text);
    ShowErrorBox(Caption(), text);
  }
}

void TMainForm::RequestPoll() {
  TDevice* device = FSelection.Device;
  if (!device) return;
  AddLog("Команда от пользователя на внеочередной опрос устройства - " + device->FullName());
  RequestLivePoll(*device);
}

void TMainForm::SwitchChannelContextMenuItemClick() {
  if (TDevice* device = FSelection.Device) device->SetChangeChannel(true);
}

void TMainForm::DisconnectFromClientsMenuClick() { ShutdownOpcDaClients("User Closed Application"); }

void TMainForm::ControlButton1Click() {
  auto* device = dynamic_cast<TProstarPR6100*>(FSelection.Device);
  if (!device) return;
  TPR6100ControlForm form(this, *device);
  UiServices().Dialogs->Exec(form);
}

void TMainForm::UpdateRunCommands() {
  TDevice* device = FSelection.Device;
  const bool running = AppState().Running(), clients = MainWindowLink().OPCClientsConnected();
  // The switch is offered only while running, with both channels present and a switch mode other
  // than csAutoBack. While OPC clients are connected it also needs EnableChannelSwitch on.
  Action("SwitchChannelContextMenuItem")
      ->setVisible(device && running && (AppSettings().EnableChannelSwitch.load() || !clients) &&
                   device->GetChannel(0) && device->GetChannel(1) && device->ChanelSwitch() != csAutoBack);
  // The PR6100 control button is shown only for that device type, while running and with no OPC
  // clients connected.
  if (QWidget* control = FButtonsPanel->findChild<QWidget*>("ControlButton1"))
    control->setVisible(device && running && !clients && device->DeviceType() == dtProstarPR6100);
}

}  // namespace zorvu::gui
