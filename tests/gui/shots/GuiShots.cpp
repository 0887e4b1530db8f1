// zorvu_gui_shots: renders the window's forms to PNG files (the folder given, or the current
// one): the main window in edit and run mode (values set on real tags), each tree popup, the
// settings pages, the progress window, the list's menus, the find and results windows, the
// device-type picker, the plain group editor, the column chooser, devices by channel, statistics,
// the protection, password, about and new-version windows, the four packet tools, the channels
// editor once per kind page, the MQTT brokers dialog, the PR6100 editors and control dialog, the
// simple tag editor and the value dialog. CI runs it under xvfb-run and fails only
// when it crashes.
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <chrono>
#include <string>

#include "../GuiTestKit.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/dialogs/FindTagForms.h"
#include "gui/dialogs/InfoWindows.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/dialogs/PacketToolForms.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/dialogs/PR6100ControlForm.h"
#include "gui/dialogs/ValueForm.h"
#include "drivers/prostar/ProstarDevice.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/DeviceCommands.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/main/MainForm.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;

namespace zorvu::guitest {
const std::string& TestFolder() {
  static const std::string folder = QDir::tempPath().toStdString();
  return folder;
}
}  // namespace zorvu::guitest

namespace {

void Save(QWidget& AWidget, const QString& AFolder, const char* AName) {
  QApplication::processEvents();
  AWidget.grab().save(AFolder + "/" + AName + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/zorvu-shots-XXXXXX";
  const char* profile = mkdtemp(pattern);
  if (!profile) return 2;
  setenv("ALLUSERSPROFILE", profile, 1);
  setenv("XDG_CONFIG_HOME", (std::string(profile) + "/config").c_str(), 1);
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(folder);
  {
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
                              "snmpversion=\"3\" user=\"monitor\"/>")
                     .Xml());
    TMainForm form;
    form.Initialize();
    form.resize(1000, 600);
    form.show();
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* pumps = devices.GetDevice(devices.FindDeviceByFullName("Цех.Насосная"));
    form.GoToObject(pumps);
    Save(form, folder, "main-edit");
    // Run mode without polling threads: values and qualities set on the real tags.
    AppState().SetRunning(true);
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (int i = 0; i < pumps->Tags().Count(); ++i)
      pumps->Tags().GetItem(i)->SetVQT(Value(int32_t(100 + i)), i == 2 ? 0x00 : 0xC0, now);
    form.DisableControls(true);
    form.RefreshSelectedNode();
    Save(form, folder, "main-run");
    AppState().SetRunning(false);
    form.EnableControls(true);
    for (const char* popup : {"DevicesGroupPopupMenu", "DevicePopup", "AbakDevicePopup", "GroupPopup",
                              "AbakGroupPopup", "DevicePopup2"}) {
      QMenu* menu = form.Menu(popup);
      menu->popup(form.mapToGlobal(QPoint(40, 40)));
      Save(*menu, folder, popup);
      menu->hide();
    }
    // The settings dialog, one picture per page.
    {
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
    for (const auto& [kind, name] : tools) {
      TPacketToolForm tool(kind, &form);
      const std::pair<const char*, const char*> inputs[] = {{"DataPacketEdit", "01 10 1D 39"},
                                                            {"IEC61107PacketEdit", "01 52 31 02 41 28 29 03 1A"},
                                                            {"PacketEdit", "A1"},
                                                            {"HexPacketEdit", "CD 00 00 12 34 71 B7"}};
      const auto& input = inputs[static_cast<int>(kind)];
      if (auto* edit = tool.findChild<QLineEdit*>(input.first)) edit->setText(input.second);
      if (kind == TPacketTool::ptOwen) tool.EncodeDataButtonClick();
      if (kind == TPacketTool::ptOwen || kind == TPacketTool::ptIEC61107) tool.DecodeOwenPacketButtonClick();
      if (kind == TPacketTool::ptCryo || kind == TPacketTool::ptBetar) tool.CalcButtonClick();
      tool.show();
      Save(tool, folder, name);
      tool.hide();
    }
    // The channels editor, one channel of each kind selected in turn.
    {
      TChannelsForm channels(&form);
      channels.ShowChannels(&runtime.Config());
      channels.show();
      auto* view = channels.findChild<QTreeWidget*>("ChannelsView");
      const char* pages[] = {"channels-serial", "channels-tcp-client", "channels-tcp-server", "channels-snmp"};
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
      TFindTegForm& find = form.FindTegForm();
      find.TegNameEdit->setText("T");
      find.show();
      Save(find, folder, "find-tag");
      find.hide();
      TTagsListForm& results = form.TagsListForm();
      results.SetTags(FindTags(runtime.Config(), "T1", false, false));
      results.show();
      Save(results, folder, "tags-list");
      results.hide();
      TSelectDeviceForm picker(&form);
      picker.show();
      Save(picker, folder, "select-device");
      picker.hide();
      TGroupEditForm group(&form, *pumps->Groups().GetItem(0));
      group.show();
      Save(group, folder, "group-edit");
      group.hide();
    }
    // The PR6100 device and tag editors and the simple tag editor, every page; the PR6100 control
    // dialog and the value dialog of the manual write.
    {
      RegisterEditorForms();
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
      std::string error;
      auto prostarTag = TTagForm::CreateTagForm(&form, &pr6100->Device(), nullptr, false, error);
      pages(*prostarTag, "pr6100-tag");
      std::unique_ptr<TDevice> vse = TConfiguration::CreateDevice(dtVSE);
      auto simpleTag = TTagForm::CreateTagForm(&form, vse.get(), nullptr, false, error);
      simpleTag->Tag().SetName("Расход");
      pages(*simpleTag, "simple-tag");
      TPR6100ControlForm control(&form, static_cast<TProstarPR6100&>(pr6100->Device()));
      control.show();
      Save(control, folder, "pr6100-control");
      control.hide();
      TValueForm value(&form);
      value.SetTag(pumps->Tags().GetItem(0));
      value.show();
      Save(value, folder, "value");
      value.hide();
    }
    form.DoneMainWindow();
  }
  QDir(profile).removeRecursively();
  return 0;
}
