// Tags made in the SPbus, SNMP and Omni tag editors through the window read Good from real peers
// (zorvu-spbus-sim, snmpd, zorvu-modbus-slave as an Omni in Modicon mode) once polling starts,
// and go on reading after the configuration is saved and loaded again.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "DeviceEditorsKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/editors/OmniTagForm.h"
#include "gui/editors/SNMPTagForm.h"
#include "gui/editors/SpParamTagForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/RunModes.h"
#include "integration/channels/SnmpAgent.h"
#include "model/AppStateUnit.h"
#include "support/ModbusSlaveProcess.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Only the first match of port="AFrom" is rewritten, and a missing placeholder is passed over
// without notice, so the file must hold each placeholder port for its peer to be reached.
void ReplacePort(std::string& AXml, int AFrom, uint16_t ATo) {
  const std::string from = "port=\"" + std::to_string(AFrom) + "\"";
  const size_t at = AXml.find(from);
  if (at != std::string::npos) AXml.replace(at, from.size(), "port=\"" + std::to_string(ATo) + "\"");
}

// Fill is the step the dialog runner plays on the editor that the add-tag command opens.
struct TNewTag {
  const char* Device;
  const char* Near;  // a tag whose group receives the new one
  const char* Name;
  TLoopDialogRunner::TStep Fill;
};

// The new tags, each typed into its editor as a user would.
std::vector<TNewTag> NewTags() {
  return {
      {"Учёт.Тепло", "Система.L", "Квитанция",
       [](QDialog& ADialog) {
         auto& form = dynamic_cast<TSpParamTagForm&>(ADialog);
         // findData looks up 11 among the items' UserRole data, the parameter the SPbus simulator
         // is started with as 0:11=42; that is why the tag must later read 42.
         form.SpParamBox->setCurrentIndex(form.SpParamBox->findData(11, Qt::UserRole));
         form.TagNameEdit->setText(QString::fromUtf8("Квитанция"));
         form.PeriodEdit->setText("200");
         form.OkButton->click();
       }},
      {"Агент", "System.Uptime", "Описание агента",
       [](QDialog& ADialog) {
         auto& form = dynamic_cast<TSNMPTagForm&>(ADialog);
         form.TagNameEdit->setText(QString::fromUtf8("Описание агента"));
         form.PeriodEdit->setText("300");
         form.OkButton->click();
       }},
      {"Omni", "G.P150", "P3001",
       [](QDialog& ADialog) {
         auto& form = dynamic_cast<TOmniTagForm&>(ADialog);
         // 3001 falls in the map's UInt16 row. The slave holds 1234 at register 3000, one below
         // the typed address, just as 149 lies under the file's P150.
         form.TagAddressEdit->setText("3001");
         form.TagNameEdit->setText("P3001");
         form.TagPeriodEdit->setText("200");
         form.OkButton->click();
       }},
  };
}

// A new tag joins the group of its Near tag, so its full name is the text before the first dot
// plus the new name: G.P150 gives G.P3001.
TTag* NewTagIn(TConfiguration& AConfig, const TNewTag& ATag) {
  const std::string near = ATag.Near;
  return FindTag(AConfig, ATag.Device, near.substr(0, near.find('.')) + "." + ATag.Name);
}

// Returns false as soon as one new tag is missing or not Good; it serves as the polled condition
// of the waits below.
bool AllGood(TConfiguration& AConfig) {
  for (const TNewTag& tag : NewTags()) {
    TTag* made = NewTagIn(AConfig, tag);
    if (!made || made->GetQuality() != QualityGood) return false;
  }
  return true;
}

// The failure message for a wait that times out: each name with its numeric quality, or none.
QString Qualities(TConfiguration& AConfig) {
  QStringList list;
  for (const TNewTag& tag : NewTags()) {
    TTag* made = NewTagIn(AConfig, tag);
    list << QString::fromUtf8(tag.Name) + "=" + (made ? QString::number(made->GetQuality()) : "none");
  }
  return list.join(", ");
}

}  // namespace

class TDeviceEditorsValuesTest : public QObject {
  Q_OBJECT
 private slots:
  void MadeTagsReadGood() {
    // Port 0 lets each peer pick a free port, which is read back through Port() and written over
    // the file's placeholder ports.
    test::TModbusSlaveProcess spbus({"--tcp", "0", "--address", "3", "--param", "0:11=42", "--param",
                                     "1:156=71.25", "--param", "0:45:0=060"},
                                    ZORVU_SPBUS_SIM);
    test::TModbusSlaveProcess omni({"--tcp", "0", "--size", "8000", "--holding", "149=77", "--holding", "3000=1234",
                                    "--holding", "7000=0,0x42C8"});
    test::TSnmpAgent agent;
    if (!agent.Running()) QSKIP("snmpd did not start");
    QVERIFY(spbus.Port() > 0 && omni.Port() > 0);
    std::string xml = DeviceEditorsConfig();
    ReplacePort(xml, 1504, spbus.Port());
    ReplacePort(xml, 16161, agent.Port());
    ReplacePort(xml, 1502, omni.Port());
    TGuiRuntime runtime;
    runtime.Load(xml);
    TConfiguration& config = runtime.Config();
    // The second flow computer has no peer here.
    FindDevice(config, "Учёт.Тепло М")->SetEnablePoll(false);
    // With the runner as the dialog service, each editor the window opens runs the queued step
    // instead of waiting for a user. Steps is set anew before each command.
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    const std::string path = TestFolder() + "/device-editors-values.cfx";
    {
      TMainForm window;
      window.Initialize();
      for (const TNewTag& tag : NewTags()) {
        const std::string near = tag.Near;
        window.GoToTag(FindTag(config, tag.Device, near));
        runner->Steps = {tag.Fill};
        window.Action("AddTagMenuItem")->trigger();
        QVERIFY2(NewTagIn(config, tag), tag.Name);
      }
      window.Modes().StartCommand();
      QVERIFY(AppState().Running());
      // Allows up to 20 s for all three tags to turn Good, listing each quality if time runs out.
      QTRY_VERIFY2_WITH_TIMEOUT(AllGood(config), qPrintable(Qualities(config)), 20000);
      QCOMPARE(NewTagIn(config, NewTags()[0])->GetValue().AsInt64(), 42);
      QCOMPARE(NewTagIn(config, NewTags()[2])->GetValue().AsInt64(), 1234);
      QVERIFY(!NewTagIn(config, NewTags()[1])->GetValue().AsString().empty());
      window.Modes().StopCommand();
      QVERIFY(!AppState().Running());
      // The configuration is saved after polling stops, then the window is closed before the
      // reload.
      config.SaveConfig(path);
      window.DoneMainWindow();
    }
    config.LoadConfig(path);
    // The reloaded tags must start not Good, so the Good reached below comes from polling again,
    // not from values carried over.
    for (const TNewTag& tag : NewTags()) QVERIFY2(NewTagIn(config, tag) && NewTagIn(config, tag)->GetQuality() != QualityGood, tag.Name);
    TMainForm window;
    window.Initialize();
    window.Modes().StartCommand();
    QTRY_VERIFY2_WITH_TIMEOUT(AllGood(config), qPrintable(Qualities(config)), 20000);
    window.Modes().StopCommand();
    window.DoneMainWindow();
  }
};

ZORVU_GUI_TEST(TDeviceEditorsValuesTest)
#include "DeviceEditorsValuesTest.moc"
