// zorvu_gui_shots: renders the window's forms to PNG files (the folder given, or the current
// one): the main window in edit and run mode (values set on real tags), each tree popup, the
// settings pages, the progress window, the list's menus, the find and results windows, the
// device-type picker, every registered editor page by page, their frames, the dialogs and windows
// of the window's commands (group and poll settings, column chooser, devices by channel,
// statistics, protection, password, about, new version, the packet tools, the channels editor
// once per kind page, the MQTT brokers, the OPC browse, OPC UA settings, key size and
// certificate windows, the PR6100 control and value dialogs, the OPC client connections and
// the OPC client editors, the parameter-group picker and the ABAK+ map picker in its three
// modes). It exits non-zero naming each missing picture: a kind of the device, tag or group
// editor registries without a shot, or a window of the list below. CI runs it under xvfb-run.
#include <stdio.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <chrono>
#include <fstream>
#include <string>

#include "../GuiTestKit.h"
#include "../OPCBrowseFake.h"
#include "../SpBusLongestLine.h"
#include "ShotList.h"
#include "channels/SNMPChannel.h"
#include "foundation/DataFolder.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/dialogs/OPCClientsForm.h"
#include "gui/dialogs/SelectOPCTypeForm.h"
#include "clients/OPCClientDevice.h"
#include "clients/OPCServersConfig.h"
#include "clients/OPCUAServerClient.h"
#include "gui/dialogs/OPCBrowseForm.h"
#include "gui/dialogs/OPCBrowseWaitForm.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "gui/dialogs/UAKeySizeForm.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/dialogs/FindTagForms.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/dialogs/PacketToolForms.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/dialogs/SecureForms.h"
#include "drivers/modbus/ModbusDevice.h"
#include "gui/editors/DeviceCommPortForm.h"
#include "gui/editors/DeviceMQTTBindForm.h"
#include "gui/dialogs/TagsGroupSettingsForm.h"
#include "gui/dialogs/GroupsListForm.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "drivers/abak/AbakDevice.h"
#include "gui/dialogs/PR6100ControlForm.h"
#include "gui/dialogs/ValueForm.h"
#include "drivers/prostar/ProstarDevice.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "gui/dialogs/UpiReadCountersForm.h"
#include "gui/editors/AbakDeviceForm.h"
#include "gui/editors/UPICounterTagForm.h"
#include "gui/editors/UPISelectTagTypeForm.h"
#include "gui/editors/UPITagForm.h"
#include "gui/editors/CatalogueTagForms.h"
#include "gui/editors/ParamListTagForms.h"
#include "gui/editors/SpParamTagForm.h"
#include "gui/editors/SysInfoTagForm.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/MQTTSystemTagForm.h"
#include "gui/editors/MQTTTagSettingsForm.h"
#include "gui/editors/ScaleForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/GUIRunner.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DeviceTypes.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTDevice.h"

using namespace zorvu;
using namespace zorvu::gui;

namespace zorvu::guitest {
// The folder the shared test kit asks for through TestFolder: in this program, the system
// temporary folder. It is read into a function-local static on the first call and kept for the
// rest of the run.
const std::string& TestFolder() {
  static const std::string folder = QDir::tempPath().toStdString();
  return folder;
}
}  // namespace zorvu::guitest

namespace {

// Points at the TShotList that main builds on its stack. It is null until main sets it, and
// Shots() dereferences it unchecked, so Save, ShotPages and Cover may only run after that
// assignment.
guitest::TShotList* gShots = nullptr;

guitest::TShotList& Shots() { return *gShots; }

// The folder argument goes unused: the shot list was given the output folder when main built it,
// and it alone decides where the picture is written. Callers still pass the folder so that every
// call site has the same shape.
void Save(QWidget& AWidget, const QString& /*AFolder*/, const char* AName) { Shots().Save(AWidget, AName); }

// Each page of the form's tab control "PageControl1", named after the page; a form without
// pages in one picture.
void ShotPages(QWidget& AForm, const QString& AFolder, const std::string& APrefix) {
  // The tab control is looked up by the object name "PageControl1" among all the form's children.
  // Editors that name it otherwise, such as the MQTT tag editor's "PageControl", are paged by
  // their own loops further down.
  auto* pages = AForm.findChild<QTabWidget*>("PageControl1");
  for (int i = 0; pages && i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    // Each page is made current before the grab, so each picture shows a different page. The name
    // is the prefix, a dash and the page widget's object name: a prefix "modbus-device" and a page
    // named "General" give "modbus-device-General".
    Save(AForm, AFolder, (APrefix + "-" + pages->widget(i)->objectName().toStdString()).c_str());
  }
  // A single picture under the bare prefix is taken only when no such tab control exists. A tab
  // control with zero pages gives no picture at all, because the loop does not run and this test
  // is false.
  if (!pages) Save(AForm, AFolder, APrefix.c_str());
}

// Hands the registry, the kind and the prefix of the pictures just taken to the shot list. The
// kinds passed here are what the Missing check at the end of main compares the registries'
// registered kinds against.
void Cover(guitest::TEditorRegistry ARegistry, TDeviceType AKind, const std::string& APrefix) {
  Shots().Cover(ARegistry, AKind, APrefix);
}

// The windows and dialogs of the desktop, and the variants the editors must be seen in; a name
// stands for itself or for the pictures of its pages (name-page).
const std::vector<std::string> kWindows = {
    "main-edit", "main-run", "DevicesGroupPopupMenu", "DevicePopup", "AbakDevicePopup", "GroupPopup",
    "AbakGroupPopup", "DevicePopup2", "TagsPopup", "TagsPopup2", "TagsPopup3", "settings", "columns-view",
    "devices-by-channel", "statistic", "secure", "change-password", "version", "check-version", "tool-owen",
    "tool-iec61107", "tool-cryo", "tool-betar", "channels-serial", "channels-tcp-client", "channels-tcp-server",
    "channels-snmp", "mqtt-brokers", "progress", "find-tag", "tags-list", "select-device", "group-edit",
    "tags-group-settings", "frame-select-channel", "device-comm-port", "frame-scale", "frame-scale-limits",
    "frame-mqtt-tag", "frame-mqtt-device", "mqtt-system-tag", "mqtt-tag-mqtt", "opc-browse-wait",
    "opc-browse-item", "opc-browse-tree", "opcua-settings", "opcua-key-size", "opcua-certificates",
    "opc-servers-da", "opc-servers-ua", "opc-select-type", "pr6100-control", "value", "groups-list",
    "select-abak-tags-single", "select-abak-tags-several", "select-abak-tags-groups", "SysInfoTagForm-drive",
    "SysInfoTagForm-adapter", "SysInfoTagForm-unit", "i7017-device", "i7041-device", "sem3-tag-type",
    "sem3-tag-current", "sem3-tag-counter", "abak-device-reading", "upi-counters", "spbus-long-list"};

// Short names for the three editor registries, used both by Cover and by the final Missing call.
constexpr auto kDevice = guitest::TEditorRegistry::erDevice;
constexpr auto kTag = guitest::TEditorRegistry::erTag;
constexpr auto kGroup = guitest::TEditorRegistry::erGroup;

}  // namespace

// Exit codes: 2 if the temporary profile folder cannot be made, 1 if any picture is missing, 0
// otherwise. Every form is built, shown, grabbed and hidden in turn on this one thread, inside the
// block that owns the runtime.
int main(int argc, char** argv) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array and not
  // a string literal. On failure it returns null, and the program stops before any Qt object
  // exists.
  char pattern[] = "/tmp/zorvu-shots-XXXXXX";
  const char* profile = mkdtemp(pattern);
  if (!profile) return 2;
  // Both variables are pointed into the fresh temporary folder before the application object is
  // built, so that anything reading them later sees that folder. The folder is removed recursively
  // once the runtime and forms are gone.
  setenv("ALLUSERSPROFILE", profile, 1);
  setenv("XDG_CONFIG_HOME", (std::string(profile) + "/config").c_str(), 1);
  QApplication application(argc, argv);
  // The Fusion style is forced so that the pictures do not depend on the desktop's default style.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  InstallQtTranslation(application);
  RegisterEditorForms();
  // The first command-line argument names the output folder, and the current directory is used
  // without one. mkpath also creates missing parent folders; its result is not checked.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(folder);
  // The shot list lives in main's outer scope, so it outlives the inner block and can still answer
  // Missing after the runtime and the form are destroyed.
  guitest::TShotList shots(folder);
  gShots = &shots;
  {
    // The channel order in the fixture matters: later code reaches channels by index. Index 0 is
    // the serial line, 1 the Ethernet client, 2 the TCP server and 3 the SNMP channel, and the
    // channels-editor loop names its pictures in the same order.
    guitest::TGuiRuntime runtime;
    runtime.Load(guitest::TConfigFixture()
                     .DeviceGroup("Цех")
                     .Device("Насосная", "Насосы первого подъёма", "Цех")
                     .TagGroup("Давление")
                     .Tags(6, "Давление")
                     .Device("Котельная")
                     .TagGroup("Температура")
                     .Tags(4, "Температура")
                     .Channel("<channel type=\"serial\" name=\"Линия 1\" port=\"/dev/ttyUSB0\" baud=\"9600\"/>")
                     .Channel("<channel type=\"ethernet\" name=\"ПЛК цеха\" host=\"10.0.0.5\" port=\"502\"/>")
                     .Channel("<channel type=\"tcpserver\" name=\"Приём GPRS\" port=\"6000\"/>")
                     .Channel("<channel type=\"snmp\" name=\"Коммутатор\" host=\"10.0.0.1\" port=\"161\" "
                              "snmpversion=\"3\" user=\"monitor\" atrlevel=\"2\"/>")
                     .Xml());
    TMainForm form;
    form.Initialize();
    // A fixed size keeps the main-window pictures the same dimensions from run to run.
    form.resize(1000, 600);
    form.show();
    TDevicesList& devices = runtime.Config().DevicesList();
    // The device is looked up by its full name, the device-group name and the device name joined
    // by a dot. GoToObject then selects it, so that the list shows its six tags.
    TDevice* pumps = devices.GetDevice(devices.FindDeviceByFullName("Цех.Насосная"));
    form.GoToObject(pumps);
    Save(form, folder, "main-edit");
    // Run mode without polling threads: values and qualities set on the real tags.
    AppState().SetRunning(true);
    // The current time in milliseconds since the epoch, used as the timestamp of every value
    // written below.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (int i = 0; i < pumps->Tags().Count(); ++i)
      pumps->Tags().GetItem(i)->SetVQT(Value(int32_t(100 + i)), i == 2 ? 0x00 : 0xC0, now);
    // Controls are disabled as in run mode, and the selected node is refreshed so that the list
    // re-reads the values just set before the grab.
    form.DisableControls(true);
    form.RefreshSelectedNode();
    Save(form, folder, "main-run");
    // Run mode is left and the controls are re-enabled before the popups and dialogs, so that
    // everything after this point is shot in edit mode.
    AppState().SetRunning(false);
    form.EnableControls(true);
    for (const char* popup : {"DevicesGroupPopupMenu", "DevicePopup", "AbakDevicePopup", "GroupPopup",
                              "AbakGroupPopup", "DevicePopup2"}) {
      // Each named menu is opened at the form's point (40,40) mapped to screen coordinates. It is
      // hidden before the next one opens, so that only one menu is ever on screen.
      QMenu* menu = form.Menu(popup);
      menu->popup(form.mapToGlobal(QPoint(40, 40)));
      Save(*menu, folder, popup);
      menu->hide();
    }
    // The settings dialog, one picture per page.
    {
      // Like ShotPages with the prefix "settings", but without the single-picture fallback: if the
      // tab control is missing, no settings picture is taken at all.
      TSettingsForm settings(&form);
      settings.show();
      auto* pages = settings.findChild<QTabWidget*>("PageControl1");
      for (int i = 0; pages && i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        Save(settings, folder, ("settings-" + pages->widget(i)->objectName().toStdString()).c_str());
      }
      settings.hide();
    }
    // The view, protection, information and notice windows.
    {
      TColumnsViewForm columns(&form);
      columns.show();
      Save(columns, folder, "columns-view");
      // The auxiliary windows are created first; the two Show calls follow, and BindsForm() and
      // StatisticForm() are dereferenced without checks.
      form.CreateAuxWindows();
      form.ShowDevicesByChannels();
      Save(*form.BindsForm(), folder, "devices-by-channel");
      form.BindsForm()->hide();
      form.ShowStatistic();
      Save(*form.StatisticForm(), folder, "statistic");
      form.StatisticForm()->hide();
      TSecureForm secure(runtime.Config(), &form);
      secure.show();
      Save(secure, folder, "secure");
      TChangePasswordForm password(&form);
      // Text is typed into the password edit, if the form has one, so that the picture shows a
      // filled field rather than an empty one.
      if (auto* typed = password.findChild<QLineEdit*>("PassEdit")) typed->setText("secret");
      password.show();
      Save(password, folder, "change-password");
      TVersionForm version(&form);
      version.show();
      Save(version, folder, "version");
      TCheckVer notice(&form);
      notice.show();
      Save(notice, folder, "check-version");
    }
    // The packet tools, each with a frame worked through.
    const std::pair<TPacketTool, const char*> tools[] = {{TPacketTool::ptOwen, "tool-owen"},
                                                         {TPacketTool::ptIEC61107, "tool-iec61107"},
                                                         {TPacketTool::ptCryo, "tool-cryo"},
                                                         {TPacketTool::ptBetar, "tool-betar"}};
    // Each tool form is a fresh stack object per iteration, so no state from one tool carries into
    // the next.
    for (const auto& [kind, name] : tools) {
      TPacketToolForm tool(kind, &form);
      const std::pair<const char*, const char*> inputs[] = {{"DataPacketEdit", "01 10 1D 39"},
                                                            {"IEC61107PacketEdit", "01 52 31 02 41 28 29 03 1A"},
                                                            {"PacketEdit", "A1"},
                                                            {"HexPacketEdit", "CD 00 00 12 34 71 B7"}};
      // The inputs row is picked by the enum's integer value. This needs ptOwen, ptIEC61107,
      // ptCryo and ptBetar to be 0, 1, 2 and 3, in the same order as the rows of inputs.
      const auto& input = inputs[static_cast<int>(kind)];
      // Only the edit named in that row is filled. If the form has no edit of that name, findChild
      // returns null and nothing is set.
      if (auto* edit = tool.findChild<QLineEdit*>(input.first)) edit->setText(input.second);
      // The Owen tool first encodes its data edit and then decodes. The IEC 61107 tool uses the
      // same decode handler. The Cryo and Betar tools run their calculate handler instead.
      if (kind == TPacketTool::ptOwen) tool.EncodeDataButtonClick();
      if (kind == TPacketTool::ptOwen || kind == TPacketTool::ptIEC61107) tool.DecodeOwenPacketButtonClick();
      if (kind == TPacketTool::ptCryo || kind == TPacketTool::ptBetar) tool.CalcButtonClick();
      tool.show();
      Save(tool, folder, name);
      tool.hide();
    }
    // The channels editor, one channel of each kind selected in turn.
    {
      // The SNMPv3 passwords, so that their edits show the stars.
      if (auto* snmp = dynamic_cast<TSNMPChannel*>(runtime.Config().Channels().GetChannel(3))) {
        snmp->SetPassword("authsecret");
        snmp->SetCryptPassword("privsecret");
      }
      TChannelsForm channels(&form);
      channels.ShowChannels(&runtime.Config());
      channels.show();
      auto* view = channels.findChild<QTreeWidget*>("ChannelsView");
      const char* pages[] = {"channels-serial", "channels-tcp-client", "channels-tcp-server", "channels-snmp"};
      // Each channel's line is found by its exact name in column 0. If no line matches, the
      // current line is left as it was and the picture is still saved under pages[i].
      for (int i = 0; i < 4; ++i) {
        const QList<QTreeWidgetItem*> lines = view->findItems(
            QString::fromStdString(runtime.Config().Channels().GetChannel(i)->Name()), Qt::MatchExactly, 0);
        if (!lines.isEmpty()) view->setCurrentItem(lines.front());
        Save(channels, folder, pages[i]);
      }
      channels.hide();
    }
    {
      TMQTTBrokersForm brokers(&form);
      // Two brokers are added through the form's own handler, so that the list holds more than one
      // entry when it is grabbed.
      brokers.AddButtonClick();
      brokers.AddButtonClick();
      if (auto* password = brokers.findChild<QLineEdit*>("PasswordEdit")) password->setText("secret");
      brokers.show();
      Save(brokers, folder, "mqtt-brokers");
      brokers.hide();
    }
    TProgressForm progress;
    progress.Show();
    progress.SetStatus("Формирование дерева объектов", 10);
    progress.SetPosition(4);
    Save(progress, folder, "progress");
    progress.Hide();
    // The list's menus, the find and results windows, the device-type picker, the plain group editor.
    for (const char* popup : {"TagsPopup", "TagsPopup2", "TagsPopup3"}) {
      QMenu* menu = form.Menu(popup);
      menu->popup(form.mapToGlobal(QPoint(40, 40)));
      Save(*menu, folder, popup);
      menu->hide();
    }
    {
      // The find and results windows are owned by the main form and come back as references; they
      // are only hidden here, never destroyed.
      TFindTegForm& find = form.FindTegForm();
      find.TegNameEdit->setText("T");
      find.show();
      Save(find, folder, "find-tag");
      find.hide();
      TTagsListForm& results = form.TagsListForm();
      // The results window is filled from a real search of the fixture's tags for "T1", so its
      // rows come from the loaded configuration.
      results.SetTags(FindTags(runtime.Config(), "T1", false, false));
      results.show();
      Save(results, folder, "tags-list");
      results.hide();
      TSelectDeviceForm picker(&form);
      picker.show();
      Save(picker, folder, "select-device");
      picker.hide();
      // The plain group editor is built on the pumps' first tag group. Its Cover call uses dtNone,
      // the kind under which that editor counts in the group registry.
      TGroupEditForm group(&form, *pumps->Groups().GetItem(0));
      group.show();
      Save(group, folder, "group-edit");
      Cover(kGroup, dtNone, "group-edit");
      group.hide();
      TTagsGroupSettingsForm tagsSettings(&form);
      // Values are written into the two period edits so that the picture shows them filled; no
      // validation runs before the grab.
      tagsSettings.PeriodEdit->setText("1000");
      tagsSettings.ResPeriodEdit->setText("-5");
      tagsSettings.show();
      Save(tagsSettings, folder, "tags-group-settings");
      tagsSettings.hide();
    }
    // The Modbus device and tag editors, every page (a device with two blocks, a Boolean tag).
    {
      // The device's own block defaults are applied first, and then overridden. Block 0 is fixed
      // and block 1 is not, each is 10 registers long, and they start at 100*i: 0 and 100.
      std::unique_ptr<TDevice> modbus = TConfiguration::CreateDevice(dtModbus);
      modbus->SetName("Насосная станция");
      auto* modbusDevice = dynamic_cast<TModbusDevice*>(modbus.get());
      for (int i = 0; i < 2; ++i) {
        auto block = std::make_unique<TModbusBlock>();
        modbusDevice->SetBlockDefaultSettings(*block);
        block->SetFixed(i == 0);
        block->SetCount(10);
        block->SetStartReg(100 * i);
        modbusDevice->Blocks().Add(std::move(block));
      }
      std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, dtModbus, false);
      // The editor gets a copy of the device through Assign, while the modbus object stays owned
      // by this block and also serves as the tag editor's device.
      editor->Device().Assign(*modbus);
      editor->show();
      ShotPages(*editor, folder, "modbus-device");
      Cover(kDevice, dtModbus, "modbus-device");
      editor->hide();
      std::string error;
      // A null tag asks for a new-tag editor on the Modbus device. Any message goes into error,
      // and the result is used without a check.
      std::unique_ptr<TTagForm> tagEditor = TTagForm::CreateTagForm(&form, modbus.get(), nullptr, false, error);
      tagEditor->show();
      // The type is set before the address, each only if its control exists; both are set after
      // show and before the pages are grabbed.
      if (auto* type = tagEditor->findChild<QComboBox*>("TagDataTypeBox")) type->setCurrentText("Bool");
      if (auto* address = tagEditor->findChild<QLineEdit*>("TagAddressEdit")) address->setText("100.3");
      ShotPages(*tagEditor, folder, "modbus-tag");
      Cover(kTag, dtModbus, "modbus-tag");
      tagEditor->hide();
    }
    // The editors' frames (channel picker, comm-port dialog, scaling, MQTT binding) and the
    // MQTT device and tag editors, every page.
    {
      // The MQTT kind is registered here, before the MQTT device editor is created further down in
      // this block.
      RegisterMQTTDeviceKind();
      // Frames are plain child widgets, so each one is shot inside a host widget with a fixed
      // 560x380 size.
      auto hosted = [](QWidget& AHost) {
        AHost.resize(560, 380);
        AHost.show();
      };
      // A clone of the pumps device is bound to channels 0 and 1 (serial and Ethernet), so that
      // the channel-picker frame shows two chosen channels.
      std::unique_ptr<TDevice> device = pumps->CloneSelf();
      device->SetChannel(0, runtime.Config().Channels().GetChannel(0));
      device->SetChannel(1, runtime.Config().Channels().GetChannel(1));
      QWidget pickerHost;
      // The frame is created with the host as its Qt parent, so it is deleted along with the host
      // at the end of the block.
      new TSelectChannelForm(&pickerHost, *device, false);
      hosted(pickerHost);
      Save(pickerHost, folder, "frame-select-channel");
      TDeviceCommPortForm port(&form, *device, 0);
      port.show();
      Save(port, folder, "device-comm-port");
      port.hide();
      TSimpleTag scaled;
      scaled.SetvType(4);
      scaled.SetEnableScale(true);
      scaled.SetEnableBounds(true);
      scaled.SetScale(Value(4.0), Value(20.0), Value(0.0), Value(16.0));
      QWidget scaleHost;
      auto* scale = new TScaleForm(&scaleHost, scaled, false);
      hosted(scaleHost);
      // Page 0 is saved as frame-scale, and every later page under the single name
      // frame-scale-limits.
      for (int i = 0; i < scale->PageControl->count(); ++i) {
        scale->PageControl->setCurrentIndex(i);
        Save(scaleHost, folder, i == 0 ? "frame-scale" : "frame-scale-limits");
      }
      // The clone takes the original tag's owner and group, so that the MQTT frame can resolve
      // both. Publishing is switched on with full naming, so the frame shows its filled state.
      std::unique_ptr<TTag> bound = pumps->Tags().GetItem(0)->CloneSelf();
      bound->SetOwner(pumps);
      bound->SetGroup(pumps->Tags().GetItem(0)->Group());
      bound->SetMQTTPublish(true);
      bound->SetMQTTNaming(mqttNameFull);
      QWidget tagHost;
      new TMQTTTagSettingsForm(&tagHost, pumps, *bound, false, false);
      hosted(tagHost);
      Save(tagHost, folder, "frame-mqtt-tag");
      QWidget deviceHost;
      new TDeviceMQTTBindForm(&deviceHost, *device, false);
      hosted(deviceHost);
      Save(deviceHost, folder, "frame-mqtt-device");
      TMQTTSystemTagForm system(&form, *pumps->SystemTags().GetItem(0));
      system.show();
      Save(system, folder, "mqtt-system-tag");
      system.hide();
      // A default MQTT device editor is saved as one picture, without paging. It is declared
      // before the tag editor built on its device, so it is destroyed after that tag editor.
      std::unique_ptr<TDeviceForm> mqttDevice = TDeviceForm::CreateDeviceForm(&form, dtMQTT, false);
      mqttDevice->show();
      Save(*mqttDevice, folder, "mqtt-device");
      Cover(kDevice, dtMQTT, "mqtt-device");
      mqttDevice->hide();
      std::string error;
      std::unique_ptr<TTagForm> mqttTag = TTagForm::CreateTagForm(&form, &mqttDevice->Device(), nullptr, false, error);
      mqttTag->show();
      // This editor's tab control is named "PageControl", not "PageControl1", so ShotPages would
      // miss it. Page 0 becomes mqtt-tag and every later page mqtt-tag-mqtt.
      if (auto* pages = mqttTag->findChild<QTabWidget*>("PageControl")) {
        for (int i = 0; i < pages->count(); ++i) {
          pages->setCurrentIndex(i);
          Save(*mqttTag, folder, i == 0 ? "mqtt-tag" : "mqtt-tag-mqtt");
        }
      }
      Cover(kTag, dtMQTT, "mqtt-tag");
      mqttTag->hide();
    }
    // The OPC dialogs: browse wait, browse in item and tree-only mode, OPC UA settings with a
    // password (masked), the key size, the certificate stores with a file in each.
    {
      guitest::TFakeBrowseServer server;
      // The fake server's address space is keyed by slash-joined paths, with the empty string as
      // the root. The two node names clicked below must exist in it.
      server.Space[""] = {{"Objects", "Server"}, {}};
      server.Space["Objects"] = {{"Котельная", "Насосная"}, {"Температура", "Давление"}};
      server.Space["Objects/Котельная"] = {{}, {"T1", "T2"}};
      server.BrowseOPCServer(nullptr, true, false, "");
      TOPCUABrowseWaitForm wait(&form, server);
      wait.show();
      Save(wait, folder, "opc-browse-wait");
      wait.hide();
      // Two browse windows are built, item mode first, then tree-only. In each, Objects and then
      // Котельная are made current and clicked; a name that is not found is skipped.
      for (bool treeOnly : {false, true}) {
        TOPCBrowseForm browse(&form);
        browse.SetServer(&server);
        browse.SetTreeOnly(treeOnly);
        browse.show();
        for (const char* name : {"Objects", "Котельная"}) {
          const QList<QTreeWidgetItem*> nodes =
              browse.Tree().findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
          if (nodes.isEmpty()) continue;
          browse.Tree().setCurrentItem(nodes.front());
          browse.NodeClick(nodes.front());
        }
        // The first row of the item list is selected only when the list has rows, so an empty list
        // is grabbed as it is.
        if (QTreeWidgetItem* row = browse.List().topLevelItem(0)) row->setSelected(true);
        Save(browse, folder, treeOnly ? "opc-browse-tree" : "opc-browse-item");
        browse.hide();
      }
      TOPCUASettings settings(&form);
      settings.show();
      if (auto* password = settings.findChild<QLineEdit*>("OPCUAPasswordEdit")) password->setText("secret");
      Save(settings, folder, "opcua-settings");
      settings.hide();
      TUAKeySizeForm keySize(&form);
      keySize.show();
      Save(keySize, folder, "opcua-key-size");
      keySize.hide();
      // A small file is written into the trusted store and another into the untrusted store, so
      // the certificate window lists one entry in each. Each temporary stream is closed at the end
      // of its statement, before the window reads the folders.
      std::ofstream(GetCertStoreFolder("trusted") + "/scada-client.der") << "cert";
      std::ofstream(GetCertStoreFolder("untrusted") + "/unknown-client.pem") << "cert";
      TCeritificateForm certificates(&form);
      certificates.show();
      Save(certificates, folder, "opcua-certificates");
      certificates.hide();
    }
    // The PR6100 device and tag editors and the simple tag editor, every page; the PR6100 control
    // dialog and the value dialog of the manual write.
    {
      RegisterEditorForms();
      // Shows the dialog, saves one picture per page of its "PageControl1" tab control and hides
      // it again. Unlike ShotPages, it takes no picture when that tab control is missing.
      auto pages = [&](QDialog& ADialog, const std::string& APrefix) {
        ADialog.show();
        auto* tabs = ADialog.findChild<QTabWidget*>("PageControl1");
        for (int i = 0; tabs && i < tabs->count(); ++i) {
          tabs->setCurrentIndex(i);
          Save(ADialog, folder, (APrefix + "-" + tabs->widget(i)->objectName().toStdString()).c_str());
        }
        ADialog.hide();
      };
      auto pr6100 = TDeviceForm::CreateDeviceForm(&form, dtProstarPR6100, false);
      pages(*pr6100, "pr6100-device");
      Cover(kDevice, dtProstarPR6100, "pr6100-device");
      std::string error;
      auto prostarTag = TTagForm::CreateTagForm(&form, &pr6100->Device(), nullptr, false, error);
      pages(*prostarTag, "pr6100-tag");
      Cover(kTag, dtProstarPR6100, "pr6100-tag");
      std::unique_ptr<TDevice> vse = TConfiguration::CreateDevice(dtVSE);
      auto simpleTag = TTagForm::CreateTagForm(&form, vse.get(), nullptr, false, error);
      simpleTag->Tag().SetName("Расход");
      pages(*simpleTag, "simple-tag");
      Cover(kTag, dtVSE, "simple-tag");
      // The control dialog is built on the PR6100 editor's own device. The static_cast relies on
      // the dtProstarPR6100 editor's device being a TProstarPR6100.
      TPR6100ControlForm control(&form, static_cast<TProstarPR6100&>(pr6100->Device()));
      control.show();
      Save(control, folder, "pr6100-control");
      control.hide();
      TValueForm value(&form);
      // The value dialog is given the pumps' first tag, which still holds the value written during
      // the run-mode shot.
      value.SetTag(pumps->Tags().GetItem(0));
      value.show();
      Save(value, folder, "value");
      value.hide();
    }
    // The SPbus, SNMP and Omni device and tag editors on the devices of their test file, every page.
    {
      TConfiguration editorsConfig;
      // A second configuration is loaded from a test file found through the build-time
      // source-folder macro. It is separate from the runtime's configuration, whose devices it
      // does not touch.
      editorsConfig.LoadConfig(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/device-editors.cfx");
      const struct {
        const char* Device;
        const char* Tag;
        const char* Prefix;
      } shots[] = {{"Учёт.Тепло", "Учёт.Тепло.Система.L", "spbus"},
                   {"Учёт.Тепло М", "Учёт.Тепло М.Система.K", "spbus-m"},
                   {"Агент", "Агент.System.Uptime", "snmp"},
                   {"Omni", "Omni.G.Flow", "omni"}};
      for (const auto& shot : shots) {
        const int index = editorsConfig.DevicesList().FindDeviceByFullName(shot.Device);
        // A device missing from the file, or a kind without an editor, is skipped, and no Cover
        // call is made for it.
        if (index < 0) continue;
        TDevice* device = editorsConfig.DevicesList().GetDevice(index);
        std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, device->DeviceType(), false);
        if (!editor) continue;
        editor->Device().Assign(*device);
        editor->show();
        ShotPages(*editor, folder, std::string(shot.Prefix) + "-device");
        Cover(kDevice, device->DeviceType(), std::string(shot.Prefix) + "-device");
        editor->hide();
        // The tag is looked up by full name. If it is not found, the editor opens for a new tag
        // and Assign is skipped.
        TTag* tag = device->Tags().FindTagByFullName(shot.Tag);
        std::string error;
        std::unique_ptr<TTagForm> tagEditor = TTagForm::CreateTagForm(&form, device, tag, false, error);
        if (!tagEditor) continue;
        if (tag) tagEditor->Tag().Assign(*tag);
        tagEditor->show();
        ShotPages(*tagEditor, folder, std::string(shot.Prefix) + "-tag");
        Cover(kTag, device->DeviceType(), std::string(shot.Prefix) + "-tag");
        tagEditor->hide();
      }
    }
    // The SPbus tag editor with its longest catalogue list opened on the longest line: the form
    // and the opened list, which must show that line whole or give it whole as its tool tip.
    {
      // The longest SPbus catalogue line picks the device kind. If that kind's tag editor is not a
      // TSpParamTagForm, neither picture is taken.
      const guitest::TSpBusLongestLine longest = guitest::FindSpBusLongestLine();
      std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(longest.Kind);
      std::string error;
      auto editor = TTagForm::CreateTagForm(&form, device.get(), nullptr, false, error);
      if (auto* spbus = dynamic_cast<TSpParamTagForm*>(editor.get())) {
        spbus->show();
        QComboBox* list = guitest::SelectLongestLine(*spbus, longest);
        list->showPopup();
        Save(*spbus, folder, "spbus-long-list");
        // The open combo list is a separate top-level window, so it is grabbed on its own under a
        // second name.
        Save(*list->view()->window(), folder, "spbus-long-list-popup");
        list->hidePopup();
        spbus->hide();
      }
    }
    // The OPC client connections dialog (the DA frame, each page of the UA frame with its password
    // masked), the kind picker, and the OPC DA and OPC UA client device, tag and group editors,
    // every page; on a configuration of their own that holds the clients' connection list.
    {
      RegisterOPCClients();
      TConfiguration opc;
      // The OPC configuration is made current because CurrentOPCServers reads the current
      // configuration's server lists. Switching back to the runtime's configuration before this
      // block ends comes before opc is destroyed.
      SetConfiguration(&opc);
      opc.LoadConfigData(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels/><mqttbrokers/><opcdaservers>"
          "<server name=\"Станция DA\" host=\"\" desc=\"Свой сервер\" progid=\"Plant.Server.1\"/></opcdaservers>"
          "<opcuaservers><server name=\"Станция UA\" host=\"opc.tcp://127.0.0.1:48400\" session=\"Zorvu\" "
          "secpol=\"3\" secmode=\"2\" utoken=\"1\" user=\"operator\"/></opcuaservers><groups/><devices>"
          "<device type=\"opcdaserver\" name=\"Насосы DA\" opcname=\"Станция DA\" updaterate=\"500\" "
          "deadband=\"0.5\"><groups><group name=\"Давление\" updaterate=\"250\" deadband=\"1.5\"/></groups>"
          "<tags><tag name=\"P1\" type=\"4\" group=\"Давление\" access=\"1\" itemid=\"Насосная.P1\" "
          "desc=\"Давление на входе\"/></tags></device>"
          "<device type=\"opcuaserver\" name=\"Котельная UA\" opcname=\"Станция UA\" updaterate=\"1000\">"
          "<groups><group name=\"Температура\" updaterate=\"1000\"/></groups><tags><tag name=\"T2\" type=\"4\" "
          "group=\"Температура\" namespace=\"3\" identtype=\"1\" ident=\"Boiler.T2\" queuesize=\"10\" "
          "filter=\"true\" trigger=\"2\" deadtype=\"2\" deadband=\"1.25\"/></tags></device></devices></root>",
          "opc-shots.cfx");
      // The UA server is found by name; the static_cast relies on servers from the opcuaservers
      // list being TOPCUAServerClient.
      if (TOPCServerClient* ua = CurrentOPCServers()->FindByName("Станция UA"))
        static_cast<TOPCUAServerClient*>(ua)->SetPassword("secret");
      TOPCDAClientsForm servers(&form);
      servers.ShowServers(CurrentOPCServers());
      servers.show();
      Save(servers, folder, "opc-servers-da");
      // Row 1 is the second server in the list, the UA one. Making it current shows the UA frame,
      // whose pages are then saved.
      servers.ServersListView->setCurrentItem(servers.ServersListView->topLevelItem(1));
      ShotPages(servers, folder, "opc-servers-ua");
      servers.hide();
      TSelectOPCTypeForm kind(&form);
      kind.show();
      Save(kind, folder, "opc-select-type");
      kind.hide();
      TDevicesList& opcDevices = opc.DevicesList();
      for (const auto& [name, prefix] : {std::pair{"Насосы DA", std::string("opc-da")},
                                         std::pair{"Котельная UA", std::string("opc-ua")}}) {
        TDevice* device = opcDevices.GetDevice(opcDevices.FindDeviceByFullName(name));
        std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, device->DeviceType(), false);
        editor->Device().Assign(*device);
        editor->show();
        ShotPages(*editor, folder, prefix + "-device");
        Cover(kDevice, device->DeviceType(), prefix + "-device");
        editor->hide();
        std::string error;
        TTag* tag = device->Tags().GetItem(0);
        std::unique_ptr<TTagForm> tagEditor = TTagForm::CreateTagForm(&form, device, tag, false, error);
        tagEditor->Tag().Assign(*tag);
        tagEditor->show();
        ShotPages(*tagEditor, folder, prefix + "-tag");
        Cover(kTag, device->DeviceType(), prefix + "-tag");
        tagEditor->hide();
        guitest::TFakeDialogRunner shown;
        // The fake runner shows and saves the group dialog instead of running it modally. It
        // returns Rejected, so ShowGroupForm closes without applying anything.
        shown.Script = [&folder, &prefix](QDialog& ADialog) {
          ADialog.show();
          Save(ADialog, folder, (prefix + "-group").c_str());
          ADialog.hide();
          return int(QDialog::Rejected);
        };
        const auto saved = UiServices().Dialogs;
        // The shared pointer wraps a stack object, so its deleter must do nothing. The previous
        // runner is saved first and put back after the group form returns.
        UiServices().Dialogs = std::shared_ptr<IDialogRunner>(&shown, [](IDialogRunner*) {});
        TGroupEditForm::ShowGroupForm(&form, device, device->Groups().GetItem(0), false);
        Cover(kGroup, device->DeviceType(), prefix + "-group");
        UiServices().Dialogs = saved;
      }
      SetConfiguration(&runtime.Config());
    }
    // The I/O module editors (one-block and block-list layouts), the VSE, service and simulation
    // editors, every page; a module's model and a block chosen, a simulation tag of type Double.
    {
      auto shoot = [&](QDialog& ADialog, const std::string& APrefix) {
        ADialog.show();
        ShotPages(ADialog, folder, APrefix);
        ADialog.hide();
      };
      const std::pair<TDeviceType, const char*> kinds[] = {
          {dtI7017, "i7017-device"}, {dtI7043, "i7043-device"}, {dtIVTM7M, "ivtm7m-device"},
          {dtI7041, "i7041-device"}, {dtI7050, "i7050-device"}, {dtI7012, "i7012-device"},
          {dtVSE, "vse-device"},     {dtService, "service-device"}, {dtSimulation, "simulation-device"}};
      for (const auto& [kind, name] : kinds) {
        auto editor = TDeviceForm::CreateDeviceForm(&form, kind, false);
        if (!editor) continue;
        editor->Device().SetName(std::string("Модуль ") + name);
        editor->show();
        // A block list with more than two rows gets its third row selected, so the picture shows a
        // block's settings; shorter lists stay on their default.
        if (auto* blocks = editor->findChild<QListWidget*>("BlocksListBox"); blocks && blocks->count() > 2)
          blocks->setCurrentRow(2);
        shoot(*editor, name);
        Cover(kDevice, kind, name);
      }
      std::unique_ptr<TDevice> simulation = TConfiguration::CreateDevice(dtSimulation);
      std::string error;
      auto simTag = TTagForm::CreateTagForm(&form, simulation.get(), nullptr, false, error);
      simTag->Tag().SetName("Уровень");
      simTag->Tag().SetvType(5);
      shoot(*simTag, "simulation-tag");
      Cover(kTag, dtSimulation, "simulation-tag");
    }
    // The SEM-3: device editor (a password shown as "*"), the tag-type question, both tag
    // editors, and the counter window with a structure's tree.
    {
      // Like the PR6100 block's helper, but with ShotPages' fallback: a dialog with no
      // "PageControl1" still gets one picture under the bare prefix.
      auto pages = [&](QDialog& ADialog, const std::string& APrefix) {
        ADialog.show();
        auto* tabs = ADialog.findChild<QTabWidget*>("PageControl1");
        for (int i = 0; tabs && i < tabs->count(); ++i) {
          tabs->setCurrentIndex(i);
          Save(ADialog, folder, (APrefix + "-" + tabs->widget(i)->objectName().toStdString()).c_str());
        }
        if (!tabs) Save(ADialog, folder, APrefix.c_str());
        ADialog.hide();
      };
      auto semForm = TDeviceForm::CreateDeviceForm(&form, dtSEM3, false);
      // The editor's device is cast to TUPIDevice. The password is set before the pages are
      // grabbed, so its field shows stars.
      auto& sem = static_cast<TUPIDevice&>(semForm->Device());
      sem.SetPassword("12345");
      pages(*semForm, "sem3-device");
      Cover(kDevice, dtSEM3, "sem3-device");
      TUPISelectTagTypeForm selector(&form);
      selector.Init(&sem, true, false);
      pages(selector, "sem3-tag-type");
      auto current = NewTagForm<TUpiTagForm>(&form, &sem, nullptr, false);
      pages(*current, "sem3-tag-current");
      auto counter = NewTagForm<TUPICounterTagForm>(&form, &sem, nullptr, false);
      static_cast<TUPITag&>(counter->Tag()).Command = 64;
      pages(*counter, "sem3-tag-counter");
      // The tag-type question and both SEM-3 tag editors all count as tag pictures of the SEM-3
      // kind.
      for (const char* prefix : {"sem3-tag-type", "sem3-tag-current", "sem3-tag-counter"}) Cover(kTag, dtSEM3, prefix);
      // Two meters numbered 1 and 2, with serials 1001 and 1002, each holding two groups of two
      // channels named "Ввод.1" and "Ввод.2": eight channels in all.
      auto uspd = std::make_unique<TUpiUspd>();
      uspd->Serial = 123456;
      uspd->ObjectName = "Подстанция 1";
      for (uint16_t number : {1, 2}) {
        auto meter = std::make_unique<TUpiCounterUnit>();
        meter->SetName(number == 1 ? "СЭТ-4ТМ" : "Меркурий 230");
        meter->Number = number;
        meter->Serial = 1000 + number;
        TUpiCounterUnit* added = uspd->AddCounter(std::move(meter));
        for (const char* groupName : {"Мгновенные значения", "От сброса"}) {
          TUpiGroup* group = added->AddGroup(groupName);
          for (uint16_t channel : {1, 2}) {
            auto item = std::make_unique<TUpiChannel>(group);
            item->SetName("Ввод." + std::to_string(channel));
            item->Number = channel;
            group->AddChannel(std::move(item));
          }
        }
      }
      // The device takes ownership of the structure before the counter window is built on it.
      sem.SetUspd(std::move(uspd));
      TUpiReadCountersForm counters(&form, sem);
      counters.show();
      counters.DevicesTreeView->expandAll();
      // After expandAll, the first top-level item's first child is the first meter; it is checked
      // so the picture shows a checked row.
      auto* firstMeter = counters.DevicesTreeView->topLevelItem(0)->child(0);
      firstMeter->setCheckState(0, Qt::Checked);
      Save(counters, folder, "upi-counters");
      counters.hide();
    }
    // The ABAK+ device editor on every page, then while it reads a base (the reading is
    // stopped at once), and its tag editor.
    {
      auto pages = [&](QDialog& ADialog, const std::string& APrefix) {
        ADialog.show();
        auto* tabs = ADialog.findChild<QTabWidget*>("PageControl1");
        for (int i = 0; tabs && i < tabs->count(); ++i) {
          tabs->setCurrentIndex(i);
          Save(ADialog, folder, (APrefix + "-" + tabs->widget(i)->objectName().toStdString()).c_str());
        }
      };
      auto abakForm = TDeviceForm::CreateDeviceForm(&form, dtAbak, false);
      auto& abak = static_cast<TAbakDeviceForm&>(*abakForm);
      // Channel slot 0 is given channel 1, the fixture's Ethernet client, before the pages are
      // grabbed.
      abak.Device().SetChannel(0, runtime.Config().Channels().GetChannel(1));
      pages(abak, "abak-device");
      Cover(kDevice, dtAbak, "abak-device");
      // Page 0 is made current again after paging, so the reading picture shows that page with the
      // FTP box checked.
      abak.PageControl->setCurrentIndex(0);
      abak.NotUseFTPBox->setChecked(true);
      abak.ReadBaseButton->click();
      Save(abak, folder, "abak-device-reading");
      abak.ReadBaseButton->click();
      abak.hide();
      std::string abakError;
      auto abakTag = TTagForm::CreateTagForm(&form, &abak.Device(), nullptr, false, abakError);
      pages(*abakTag, "abak-tag");
      Cover(kTag, dtAbak, "abak-tag");
      abakTag->hide();
    }
    // The catalogue pickers: the parameter groups of a Mercury 230, the ABAK+ map in its three modes.
    {
      std::unique_ptr<TDevice> meter = TConfiguration::CreateDevice(dtMercury230);
      TGroupsListForm groups(&form);
      groups.SetDevice(*meter);
      groups.show();
      Save(groups, folder, "groups-list");
      groups.hide();
      std::unique_ptr<TDevice> abak = TConfiguration::CreateDevice(dtAbak);
      // The map belongs to the ABAK+ device, which is declared before the loop and so stays alive
      // for every picker that uses it.
      TXParams* map = static_cast<TAbakDevice&>(*abak).XParams();
      for (const char* mode : {"single", "several", "groups"}) {
        TSelectAbakTagsForm picker(&form);
        picker.SetXParams(map);
        // Comparing through std::string compares the text; comparing the two char pointers
        // directly would compare addresses. Only the "several" mode is multi-select, and only
        // "groups" is tree-only.
        picker.SetMultiSelect(mode == std::string("several"));
        picker.SetTreeOnly(mode == std::string("groups"));
        QTreeWidgetItem* line = picker.TreeView->topLevelItem(0);
        if (line) {
          line->setExpanded(true);
          // The first main group is expanded and its first subgroup made current. When the list
          // then has more than one row, row 1 is selected, and in multi-select mode it is also
          // moved across by TagsDropped.
          picker.TreeView->setCurrentItem(line->child(0));
          if (picker.TagsListView->topLevelItemCount() > 1) {
            picker.TagsListView->topLevelItem(1)->setSelected(true);
            if (picker.MultiSelect()) picker.TagsDropped();
          }
        }
        picker.show();
        Save(picker, folder, (std::string("select-abak-tags-") + mode).c_str());
        picker.hide();
      }
    }
    // The catalogue kinds' device editors, every page of each (the passwords show "*").
    {
      std::vector<TDeviceType> kinds = {dtMercury230, dtMercury200, dtMercury203, dtMercury206, dtVKT7, dtRT2010,
                                        dtCE303,      dtGran101,    dtGran301,    dtSuperFlo21B, dtSysInfo};
      // Every enum value from dtPSCh405 to dtSeb1TM03 inclusive is added by counting integers.
      // This relies on those kinds being contiguous; values without an editor are skipped by the
      // null check.
      for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) kinds.push_back(static_cast<TDeviceType>(kind));
      for (TDeviceType kind : kinds) {
        std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, kind, false);
        if (!editor) continue;
        editor->Device().SetName("Счётчик ввода");
        editor->show();
        ShotPages(*editor, folder, std::string("catalogue-device-") + DeviceTypeKeyword(kind));
        Cover(kDevice, kind, std::string("catalogue-device-") + DeviceTypeKeyword(kind));
        editor->hide();
      }
    }
    // The catalogue tag editors, every page of each; the host information editor again with its
    // drive, adapter and unit boxes shown.
    {
      std::string error;
      for (const TCatalogueTagEditorRow& row : CatalogueTagEditors()) {
        // A device of the row's first kind hosts the editor, and every kind in the row is then
        // covered by that one set of pictures.
        std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(row.Kinds.front());
        auto editor = TTagForm::CreateTagForm(&form, device.get(), nullptr, false, error);
        editor->show();
        ShotPages(*editor, folder, row.Options.FormName);
        for (TDeviceType kind : row.Kinds) Cover(kTag, kind, row.Options.FormName);
        auto* sysInfo = dynamic_cast<TSysInfoTagForm*>(editor.get());
        if (sysInfo) {
          // Page 0 is made current once; each group text then switches the boxes shown on it, and
          // each variant is saved under its own name.
          sysInfo->PageControl->setCurrentIndex(0);
          const std::pair<const char*, const char*> variants[] = {
              {"Информация о диске", "drive"}, {"Информация о сетевом интерфейсе", "adapter"}, {"ОЗУ", "unit"}};
          for (const auto& [group, name] : variants) {
            sysInfo->GroupsBox->setCurrentText(QString::fromUtf8(group));
            Save(*sysInfo, folder, (std::string("SysInfoTagForm-") + name).c_str());
          }
        }
        editor->hide();
      }
    }
    // The parameter-list kinds: every page of the device editor (the Pulsar Modbus counter, the
    // one with all own controls), and every page of each tag editor.
    {
      // A single device editor stands for the parameter-list kinds. The tag editors come from the
      // rows of ParamListTagEditors, each shot once and covered for every kind in its row.
      std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, dtPulsarModbusCounter, false);
      editor->show();
      ShotPages(*editor, folder, "param-list-device");
      Cover(kDevice, dtPulsarModbusCounter, "param-list-device");
      editor->hide();
      std::string error;
      for (const TCatalogueTagEditorRow& row : ParamListTagEditors()) {
        std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(row.Kinds.front());
        auto tagEditor = TTagForm::CreateTagForm(&form, device.get(), nullptr, false, error);
        tagEditor->show();
        ShotPages(*tagEditor, folder, row.Options.FormName);
        for (TDeviceType kind : row.Kinds) Cover(kTag, kind, row.Options.FormName);
        tagEditor->hide();
      }
    }
    // The kinds whose editor is a form shot above for a sibling kind, each on a fresh device of
    // its own kind (its own catalogue, models and defaults), every page.
    {
      const TDeviceType deviceKinds[] = {dtSPG761,   dtSPG761_1,   dtSPG762,  dtSPG762_1, dtSPG763,
                                         dtSPG763_1, dtSPT961,     dtSPT961_1M, dtSPT962, dtPulsarV4,
                                         dtSANEXT,   dtTRM138,     dtSPT40Modbus, dtCC10, dtMX4A,
                                         dtCryoPump, dtPulsarWC,   dtBetarWater};
      for (TDeviceType kind : deviceKinds) {
        // Each kind gets its own fresh editor, even when that editor is a form already shot for a
        // sibling kind, so that every registered kind is covered.
        std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(&form, kind, false);
        if (!editor) continue;
        const std::string prefix = std::string("device-") + DeviceTypeKeyword(kind);
        editor->Device().SetName("Узел учёта");
        editor->show();
        ShotPages(*editor, folder, prefix);
        Cover(kDevice, kind, prefix);
        editor->hide();
      }
      const TDeviceType tagKinds[] = {dtI7017,  dtI7041,    dtI7043,  dtI7050,    dtIVTM7M, dtI7012,
                                      dtSPG761, dtSPG761_1, dtSPG762, dtSPG762_1, dtSPG763, dtSPG763_1,
                                      dtSPT961, dtSPT961_1M, dtSPT962, dtService, dtSPT40Modbus};
      for (TDeviceType kind : tagKinds) {
        std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(kind);
        std::string error;
        auto editor = TTagForm::CreateTagForm(&form, device.get(), nullptr, false, error);
        if (!editor) continue;
        const std::string prefix = std::string("tag-") + DeviceTypeKeyword(kind);
        editor->show();
        ShotPages(*editor, folder, prefix);
        Cover(kTag, kind, prefix);
        editor->hide();
      }
    }
    // The main window is finished while the runtime still exists; the block's end then destroys
    // the form and the runtime, in that order.
    form.DoneMainWindow();
  }
  // The temporary profile folder is removed only after the block has closed, so no form or runtime
  // still holds files inside it.
  QDir(profile).removeRecursively();
  // Each registry's registered kinds are passed with kWindows. Every name returned is printed to
  // standard error, and the exit code is 1 if there is at least one.
  const std::vector<std::string> missing =
      shots.Missing({{kDevice, TDeviceForm::RegisteredTypes()},
                     {kTag, TTagForm::RegisteredTypes()},
                     {kGroup, TGroupEditForm::RegisteredTypes()}},
                    kWindows);
  for (const std::string& name : missing) fprintf(stderr, "missing picture: %s\n", name.c_str());
  return missing.empty() ? 0 : 1;
}
