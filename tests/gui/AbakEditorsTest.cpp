// The ABAK+ editors: the device editor through the window (OK writes, Cancel changes nothing),
// its number rules, the base list and the rules of "Не использовать FTP" and "RTU через TCP";
// a parameter base read from the map simulator on loopback TCP and a pty and from pyftpdlib
// (the locked dialog, the page caption rising while the peer paces its records, the result box,
// the new version listed unselected),
// a user's stop without a box,
// a start of polling that stops the reading and closes the editor; the tag editor's lookup
// by ABAK+ tag name and its access list.
#include <QtTest/QtTest>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include "AbakMapSim.h"
#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "SimPeer.h"
#include "TestEditors.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/AbakXparamsLoader.h"
#include "drivers/abak/XParamsList.h"
#include "drivers/abak/XParams.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "gui/editors/AbakDeviceForm.h"
#include "gui/editors/AbakTagForm.h"
#include "model/ConfigChannels.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/platform/TempFolder.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// A map of version 57 of ASize bytes (820: four records of 250 bytes, what the device hands out by
// function 20).
std::string DeviceMap(size_t ASize = 820) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root version=\"57\"><device><mgroup caption=\"L\" "
      "regbase=\"1\" objnum=\"2\"><msubgroup regsubbase=\"+0\"><param tag=\"P_VAL_LINE\"><pName>P</pName>"
      "<address>++0</address><type>float</type></param></msubgroup></mgroup></device>";
  text += "<!--" + std::string(ASize - text.size(), '-').replace(0, 1, " ") + "-->\r\n</root>\r\n";
  return text;
}

// A map of fifteen records: record 0 says 14 pages, so a reading paced per record outlasts
// two ticks of the editor's one-second timer.
constexpr int kPacedPages = 14;
constexpr size_t kPacedMapSize = 3600;
// The peer's delay per record, and the FTP server's bytes a second: about 2.5 s a reading.
constexpr int kPageDelayMs = 150;
constexpr int kFtpRate = 1500;

// The page and page count the reading button shows, or false while it shows none.
bool ShownPages(const QPushButton& AButton, int& APage, int& ACount) {
  static const QRegularExpression pages(
      "^" + QRegularExpression::escape(QString(ABAK_READ_PAGES_TEXT)).replace("\\{\\}", "(\\d+)") + "$");
  const QRegularExpressionMatch match = pages.match(AButton.text());
  if (!match.hasMatch()) return false;
  APage = match.captured(1).toInt();
  ACount = match.captured(2).toInt();
  return true;
}

bool Red(const QLineEdit& AEdit) { return AEdit.styleSheet().contains("red"); }
QString Hint(const QLineEdit& AEdit) { return AEdit.property(CHECK_ERROR_PROPERTY).toString(); }

std::unique_ptr<TAbakDeviceForm> ShownDeviceForm(TDevice* ASource, bool AReadOnly = false) {
  auto form = std::make_unique<TAbakDeviceForm>(nullptr);
  form->Init(dtAbak, AReadOnly);
  if (ASource) {
    form->Device().Assign(*ASource);
    form->Device().AssignChannelSettings(*ASource);
  }
  form->show();
  return form;
}

void RemoveVersion57() {
  std::remove(XParamsFileName(GetXParamsFolder(), 57).c_str());
  RefreshXParamsList(true);
}

}  // namespace

class TAbakEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { RemoveVersion57(); }
  void cleanup() { RemoveVersion57(); }

  // From the window: the file's values; Cancel keeps the saved bytes; OK writes.
  void DeviceOpenOkCancel() {
    TEditingFixture f(DeviceEditorsConfig());
    auto* abak = dynamic_cast<TAbakDevice*>(f.Device("АБАК"));
    QVERIFY(abak);
    f.form.GoToObject(abak);
    const std::string before = f.Config().SaveData(cstXml);
    QStringList shown;
    QString pollHint;
    f.runner->Steps = {[&shown, &pollHint](QDialog& ADialog) {
      auto& form = dynamic_cast<TAbakDeviceForm&>(ADialog);
      shown << form.windowTitle() << form.IDEdit->text() << form.DeviceNameEdit->text() << form.TryCountEdit->text()
            << form.TryDelayEdit->text() << form.PeriodEdit->text() << form.ResPeriodEdit->text();
      pollHint = form.EnablePollWithoutOPCCheckBox->toolTip();
      form.IDEdit->setText("42");
      form.CancelButton->click();
    }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(shown, (QStringList{"Настройка ИВК АБАК+", "5", "АБАК", "2", "500", "1000", "2000"}));
    // Off, the device polls only what OPC DA clients added: the box says so.
    QVERIFY2(pollHint.contains("OPC DA") && pollHint.contains("OPC UA"), qPrintable(pollHint));
    QCOMPARE(WithoutCiphers(f.Config().SaveData(cstXml)), WithoutCiphers(before));
    f.runner->Steps = {[](QDialog& ADialog) {
      auto& form = dynamic_cast<TAbakDeviceForm&>(ADialog);
      form.IDEdit->setText("42");
      form.ContractHourEdit->setText("7");
      form.ResPeriodEdit->setText("3000");
      form.EnableOPCCheckBox->setChecked(true);
      form.OkButton->click();
    }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QCOMPARE(int(abak->ID()), 42);
    QCOMPARE(int(abak->ContractHour()), 7);
    QCOMPARE(abak->AbakPeriod(1), 3000u);
    QVERIFY(abak->EnableOPC());
    QVERIFY(f.form.ConfigChanged());
  }

  // A new device's defaults and the number rules: out of range refused with the range hint
  // (an address of 300 included), the register gap's own check, the block size within the
  // Modbus base's 1..125 and the contract hour within 0..23, as the loader takes them.
  void DeviceNumbers_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("hint");
    QTest::newRow("address 300") << "IDEdit" << "300" << true << "Допустимы значения от 0 до 255";
    QTest::newRow("address 44") << "IDEdit" << "44" << false << "";
    QTest::newRow("gap 0") << "RegsBreakEdit" << "0" << true << ABAK_REGS_BREAK_TEXT;
    QTest::newRow("gap 126") << "RegsBreakEdit" << "126" << true << ABAK_REGS_BREAK_TEXT;
    QTest::newRow("gap 125") << "RegsBreakEdit" << "125" << false << "";
    QTest::newRow("block size 0") << "RegsCountEdit" << "0" << true << "Допустимы значения от 1 до 125";
    QTest::newRow("block size 1") << "RegsCountEdit" << "1" << false << "";
    QTest::newRow("block size 126") << "RegsCountEdit" << "126" << true << "Допустимы значения от 1 до 125";
    QTest::newRow("block size 70000") << "RegsCountEdit" << "70000" << true << "Допустимы значения от 1 до 125";
    QTest::newRow("contract hour 23") << "ContractHourEdit" << "23" << false << "";
    QTest::newRow("contract hour 24") << "ContractHourEdit" << "24" << true << "Допустимы значения от 0 до 23";
    QTest::newRow("contract hour negative") << "ContractHourEdit" << "-1" << true
                                            << "Допустимы значения от 0 до 23";
  }
  void DeviceNumbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    auto form = ShownDeviceForm(nullptr);
    TAbakDevice& device = form->AbakDevice();
    QCOMPARE(form->IDEdit->text(), QString("1"));
    QCOMPARE(form->RegsCountEdit->text(), QString("125"));
    QCOMPARE(form->RegsBreakEdit->text(), QString("1"));
    QCOMPARE(form->ArchiveRecordTimeEdit->text(), QString("500"));
    QCOMPARE(form->AllTagsComboBox->currentText(), QString("Все теги в BAD"));
    QCOMPARE(form->BaseComboBox->currentText(), QString::number(XParamsList().GetVersion(0)));
    auto settings = [&device] {
      return QStringList{QString::number(device.ID()), QString::number(device.RegsBreak()),
                         QString::number(device.MaxRegsCount()), QString::number(device.ContractHour())};
    };
    const QStringList old = settings();
    auto* field = Child<QLineEdit>(*form, edit.toUtf8().constData());
    field->setText(text);
    QCOMPARE(Red(*field), refused);
    QCOMPARE(Hint(*field), hint);
    if (refused) QCOMPARE(settings(), old);
    else QVERIFY(settings().contains(text));
  }

  // The base list: a version not known selects no line and OK keeps it; the loader controls
  // follow the main channel and "RTU через TCP".
  void BaseListAndLoaderControls() {
    TEditingFixture f(DeviceEditorsConfig());
    auto* abak = dynamic_cast<TAbakDevice*>(f.Device("АБАК"));
    auto form = ShownDeviceForm(abak);
    QVERIFY(!form->RTUOverIPCheckBox->isHidden());
    QVERIFY(form->ReadBaseButton->isEnabled());
    QVERIFY(form->NotUseFTPBox->isEnabled());
    form->RTUOverIPCheckBox->setChecked(true);
    QVERIFY(!form->NotUseFTPBox->isEnabled());
    QVERIFY(abak->GetChannel(0));

    std::unique_ptr<TDevice> lineless = TConfiguration::CreateDevice(dtAbak);
    dynamic_cast<TAbakDevice&>(*lineless).SetBaseNum(9999);
    auto unknown = ShownDeviceForm(lineless.get());
    QCOMPARE(unknown->BaseComboBox->currentIndex(), -1);
    QVERIFY(!unknown->ReadBaseButton->isEnabled());
    QVERIFY(!unknown->NotUseFTPBox->isEnabled());
    QVERIFY(unknown->RTUOverIPCheckBox->isHidden());
    unknown->OkButton->click();
    QCOMPARE(int(unknown->AbakDevice().BaseNum()), 9999);
  }

  // A reading that ends by itself, by the device's records over TCP or a pseudo-terminal or
  // from its FTP server: the dialog is locked meanwhile, then "успешно прочитана" and version 57
  // listed, the device's own version still selected.
  void ReadBaseFromTheDevice_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("Modbus TCP records") << "tcp";
    QTest::newRow("records over a pseudo-terminal") << "pty";
    QTest::newRow("FTP") << "ftp";
  }
  void ReadBaseFromTheDevice() {
    QFETCH(QString, route);
    const bool serial = route == "pty", ftp = route == "ftp";
    auto sim = std::make_shared<sim::TAbakMapSim>(DeviceMap(kPacedMapSize), !serial);
    auto peer = serial ? sim::TSimPeer::OnPty(sim) : sim::TSimPeer::OnTcp(sim);
    peer->SetFault(sim::TFault::Late, kPageDelayMs);
    // The device's file store: its map under the name the device gives it.
    testing::TTempFolder served;
    std::unique_ptr<test::TModbusSlaveProcess> ftpServer;
    if (ftp) {
      std::ofstream(served.Path() + "/" + ABAK_FTP_MAP_FILE, std::ios::binary) << DeviceMap(kPacedMapSize);
      ftpServer = std::make_unique<test::TModbusSlaveProcess>(
          std::vector<std::string>{std::string(ZORVU_SOURCE_DIR) + "/tests/peers/ftp-server.py", "--root",
                                   served.Path(), "--rate", std::to_string(kFtpRate)},
          "/usr/bin/python3");
    }
    std::string xml = DeviceEditorsConfig(15506, peer->Port());
    if (serial) {
      // The ABAK+ line becomes a serial channel on the simulator's terminal.
      const size_t from = xml.find("<channel type=\"ethernet\" name=\"АБАК линия\"");
      const size_t to = xml.find("/>", from) + 2;
      xml.replace(from, to - from,
                  "<channel type=\"serial\" name=\"АБАК линия\" port=\"" + peer->Path() +
                      "\" baud=\"9600\" timeout=\"400\" interval=\"2\"/>");
    }
    TEditingFixture f(xml);
    auto* abak = dynamic_cast<TAbakDevice*>(f.Device("АБАК"));
    auto form = ShownDeviceForm(abak);
    if (ftp) form->SetLoaderFtpPort(ftpServer->Port());
    const QString selected = form->BaseComboBox->currentText();
    QVERIFY(form->BaseComboBox->findText("57") < 0);
    // A serial line offers neither FTP nor "RTU через TCP".
    QCOMPARE(form->NotUseFTPBox->isEnabled(), !serial);
    QCOMPARE(form->RTUOverIPCheckBox->isHidden(), serial);
    if (!serial) form->NotUseFTPBox->setChecked(!ftp);
    form->ReadBaseButton->click();
    QVERIFY(form->Reading());
    QCOMPARE(form->ReadBaseButton->text(), QString(ABAK_STOP_READING_TEXT));
    QVERIFY(!form->OkButton->isEnabled());
    QVERIFY(!form->CancelButton->isEnabled());
    form->reject();
    QVERIFY(form->isVisible());
    // The caption counts the records as they come; the FTP server's one file has no pages, so
    // it shows 0 of 0 while the file comes.
    int page = 0, count = 0;
    if (ftp) {
      QTRY_VERIFY_WITH_TIMEOUT(ShownPages(*form->ReadBaseButton, page, count), 5000);
      QCOMPARE(page, 0);
      QCOMPARE(count, 0);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(ShownPages(*form->ReadBaseButton, page, count) && page > 0 && page < count, 5000);
      QCOMPARE(count, kPacedPages);
      const int first = page;
      QTRY_VERIFY_WITH_TIMEOUT(ShownPages(*form->ReadBaseButton, page, count) && page > first, 5000);
      QCOMPARE(count, kPacedPages);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form->Reading(), 15000);
    if (ftp) QVERIFY(!ftpServer->WaitLine("retr ", std::chrono::seconds(1)).empty());
    auto& prompts = *f.runtime.Prompts;
    QCOMPARE(prompts.Texts, std::vector<std::string>{ABAK_BASE_READ_TEXT});
    QCOMPARE(prompts.Titles.back(), std::string(ABAK_BASE_CAPTION));
    QVERIFY(form->BaseComboBox->findText("57") >= 0);
    QCOMPARE(form->BaseComboBox->currentText(), selected);
    QCOMPARE(form->ReadBaseButton->text(), QString(ABAK_READ_BASE_TEXT));
    QVERIFY(form->OkButton->isEnabled());
  }

  // The user's stop shows no box; a start of polling during a reading stops it and closes.
  void StopAndStartOfPolling() {
    auto sim = std::make_shared<sim::TAbakMapSim>(DeviceMap(), true);
    auto peer = sim::TSimPeer::OnTcp(sim);
    peer->SetFault(sim::TFault::Late, 300);
    TEditingFixture f(DeviceEditorsConfig(15506, peer->Port()));
    auto* abak = dynamic_cast<TAbakDevice*>(f.Device("АБАК"));
    {
      auto form = ShownDeviceForm(abak);
      form->NotUseFTPBox->setChecked(true);
      form->ReadBaseButton->click();
      QVERIFY(form->Reading());
      form->ReadBaseButton->click();
      QVERIFY(!form->Reading());
      QVERIFY(f.runtime.Prompts->Texts.empty());
    }
    f.form.GoToObject(abak);
    bool reading = false;
    f.runner->Steps = {[&](QDialog& ADialog) {
      auto& form = dynamic_cast<TAbakDeviceForm&>(ADialog);
      form.NotUseFTPBox->setChecked(true);
      form.ReadBaseButton->click();
      reading = form.Reading();
      DialogsControl().CloseAllWindows();
    }};
    f.form.Action("EditDeviceMenuItem")->trigger();
    QVERIFY(reading);
    QCOMPARE(DialogsControl().Count(), size_t(0));
    QVERIFY(f.runtime.Prompts->Texts.empty());
    QVERIFY(!f.form.ConfigChanged());
  }

  // The tag editor: a name the base lacks is red with its hint; an existing one is white with
  // the parameter's name; the access list follows the parameter.
  void TagLookup() {
    TEditingFixture f(DeviceEditorsConfig());
    auto* abak = dynamic_cast<TAbakDevice*>(f.Device("АБАК"));
    auto form = std::make_unique<TAbakTagForm>(nullptr);
    form->Init(abak, true, false);
    form->show();
    QVERIFY(!form->AccessBox->isEnabled());
    // A writable and a read-only parameter of the device's base.
    TXParam *writable = nullptr, *readOnly = nullptr;
    const TMGroupsList& groups = abak->XParams()->Groups();
    for (int g = 0; g < groups.Count(); ++g)
      for (int sg = 0; sg < groups.GetItem(g)->SubGroups().Count(); ++sg) {
        const TParamsList& params = groups.GetItem(g)->SubGroups().GetItem(sg)->Params();
        for (int p = 0; p < params.Count(); ++p) {
          TXParam* param = params.GetItem(p);
          if (abak->XParams()->GetParam(param->Tag()) != param) continue;
          if (param->ReadOnly()) {
            if (!readOnly) readOnly = param;
          } else if (!writable) {
            writable = param;
          }
        }
      }
    QVERIFY(writable && readOnly);
    const QString name = QString::fromStdString(writable->Tag());
    form->AbakTagTagEdit->setText(name.left(name.size() - 1) + "#");
    QVERIFY(Red(*form->AbakTagTagEdit));
    QCOMPARE(form->AbakTagTagEdit->toolTip(), QString(ABAK_NO_PARAM_TEXT));
    QVERIFY(!form->AbakTag().Param());
    form->AbakTagTagEdit->setText(name);
    QVERIFY(!Red(*form->AbakTagTagEdit));
    QCOMPARE(form->AbakTag().Param(), writable);
    QCOMPARE(form->AbakTagTagEdit->toolTip(), QString::fromStdString(writable->Name()));
    QVERIFY(form->AccessBox->isEnabled());
    form->AbakTagTagEdit->setText(QString::fromStdString(readOnly->Tag()));
    QCOMPARE(form->AbakTag().Param(), readOnly);
    QVERIFY(!form->AccessBox->isEnabled());
    QCOMPARE(form->AbakTag().AbakTagname(), readOnly->Tag());

    // "...": the map picker, registered while shown, in single mode on the device's base; the
    // picked read-only parameter binds the tag and locks the access list.
    form->AbakTagTagEdit->setText(name);
    QVERIFY(form->AccessBox->isEnabled());
    QVERIFY(form->SelectTagButton->isEnabled());
    size_t registered = 0;
    bool single = false, sameBase = false;
    f.runner->Steps = {[&](QDialog& ADialog) {
      auto& picker = dynamic_cast<TSelectAbakTagsForm&>(ADialog);
      registered = DialogsControl().Count();
      single = !picker.MultiSelect();
      sameBase = picker.XParams() == abak->XParams();
      for (QTreeWidgetItemIterator it(picker.TreeView); *it; ++it)
        if (TSelectAbakTagsForm::ChoiceOf(*it).SubGroup == readOnly->Parent()) picker.TreeView->setCurrentItem(*it);
      for (int i = 0; i < picker.TagsListView->topLevelItemCount(); ++i)
        if (TSelectAbakTagsForm::ParamOf(picker.TagsListView->topLevelItem(i)) == readOnly)
          picker.TagsListView->topLevelItem(i)->setSelected(true);
      picker.OkButton->click();
    }};
    form->SelectTagButton->click();
    QCOMPARE(registered, size_t(1));
    QVERIFY(single);
    QVERIFY(sameBase);
    QCOMPARE(DialogsControl().Count(), size_t(0));
    QCOMPARE(form->AbakTag().Param(), readOnly);
    QCOMPARE(form->AbakTagTagEdit->text(), QString::fromStdString(readOnly->Tag()));
    QVERIFY(!form->AccessBox->isEnabled());
  }
};

ZORVU_GUI_TEST(TAbakEditorsTest)
#include "AbakEditorsTest.moc"
