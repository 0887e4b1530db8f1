// The service device's editor against zorvu-systemd-mock on a private bus: the list of the
// manager's services (unit names, nothing else), one log line on success, the bus's error and an
// empty list without a bus, typed names kept (a name outside the unit-name set marked and still
// stored), the period's rule, read-only.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "channels/LogCapture.h"
#include "drivers/equipment/service/ServiceDevice.h"
#include "gui/editors/ServiceDeviceForm.h"
#include "integration/equipment/ServiceBus.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

QStringList Items(QComboBox& ABox) {
  QStringList items;
  for (int i = 0; i < ABox.count(); ++i) items << ABox.itemText(i);
  return items;
}

std::unique_ptr<TServiceDeviceForm> OpenService(const TDevice* ASource = nullptr, bool AReadOnly = false) {
  return ShowDeviceEditor<TServiceDeviceForm>(dtService, ASource, AReadOnly);
}

// Log lines of the editor's texts only (the records are "source;text").
QStringList LoggedTexts(const test::TLogCapture& ALogs) {
  QStringList lines;
  for (const std::string& line : ALogs.Lines()) lines << QString::fromStdString(line.substr(line.find(';') + 1));
  return lines;
}

}  // namespace

class TServiceDeviceFormTest : public QObject {
  Q_OBJECT
 private slots:
  // The mock's services by unit name (its target left out); choosing one writes it at once; a
  // name typed by hand that the host lacks is stored unchanged; showing again keeps the text.
  void ListsTheManagersServices() {
    test::TServiceBus bus;
    QVERIFY(bus.Ready());
    TBusAddressScope address(bus.Address());
    TGuiRuntime runtime;
    test::TLogCapture logs;
    auto form = OpenService();
    QCOMPARE(form->windowTitle(), QString("Управление службой systemd"));
    QCOMPARE(Items(*form->ServiceEdit), (QStringList{"denied.service", "slow.service", "stuck.service"}));
    QCOMPARE(form->ServiceEdit->currentText(), QString());
    QCOMPARE(form->PeriodEdit->text(), QString("60000"));
    QCOMPARE(LoggedTexts(logs), QStringList{"Получение списка системных служб"});
    form->ServiceEdit->setCurrentIndex(1);
    QCOMPARE(form->ServiceDevice().ServiceName(), std::string("slow.service"));
    form->ServiceEdit->setEditText("absent-here");
    QCOMPARE(form->ServiceDevice().ServiceName(), std::string("absent-here"));
    QVERIFY(EditError(form->ServiceEdit->lineEdit()).isEmpty());
    form->hide();
    form->show();
    QCOMPARE(form->ServiceEdit->currentText(), QString("absent-here"));
    QCOMPARE(form->ServiceEdit->count(), 3);
    QVERIFY(bus.Journal().find("ListUnits") != std::string::npos);
  }

  // Without a manager on the bus the error's text is logged after the line, and the list stays
  // empty; the user can still type a name.
  void NoBusLogsTheError() {
    testing::TTempFolder folder;
    TBusAddressScope address("unix:path=" + (folder / "no-bus"));
    TGuiRuntime runtime;
    test::TLogCapture logs;
    auto form = OpenService();
    const QStringList lines = LoggedTexts(logs);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("Получение списка системных служб"));
    QVERIFY(!lines[1].isEmpty());
    QCOMPARE(form->ServiceEdit->count(), 0);
    form->ServiceEdit->setEditText("pump.service");
    QCOMPARE(form->ServiceDevice().ServiceName(), std::string("pump.service"));
  }

  void TypedNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("marked");
    QTest::newRow("plain") << "nginx" << false;
    QTest::newRow("unit with suffix") << "getty@tty1.service" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("shell text") << "x; rm -rf /" << true;
    QTest::newRow("space") << "my service" << true;
    QTest::newRow("too long") << QString(300, 'a') << true;
  }
  // A name outside the unit-name set is marked with its hint and still stored as typed (the
  // device refuses it when it runs); a plain one is not marked.
  void TypedNames() {
    QFETCH(QString, typed);
    QFETCH(bool, marked);
    TBusAddressScope address("unix:path=/nonexistent/bus");
    TGuiRuntime runtime;
    auto form = OpenService();
    form->ServiceEdit->setEditText("seed");
    form->ServiceEdit->setEditText(typed);
    QCOMPARE(form->ServiceDevice().ServiceName(), typed.toStdString());
    QCOMPARE(EditError(form->ServiceEdit->lineEdit()), marked ? QString("Недопустимое имя службы") : QString());
  }

  // "Период, мс": 0 is taken, a negative number is marked and keeps the old period; read-only
  // greys the page and OK.
  void PeriodAndReadOnly() {
    TBusAddressScope address("unix:path=/nonexistent/bus");
    TGuiRuntime runtime;
    auto form = OpenService();
    form->PeriodEdit->setText("0");
    QCOMPARE(form->ServiceDevice().Period(), 0u);
    form->PeriodEdit->setText("-5");
    QVERIFY(!EditError(form->PeriodEdit).isEmpty());
    QCOMPARE(form->ServiceDevice().Period(), 0u);
    auto shown = OpenService(&form->Device(), true);
    QVERIFY(!shown->ServiceEdit->isEnabled() && !shown->PeriodEdit->isEnabled() && !shown->DeviceNameEdit->isEnabled());
    QVERIFY(!shown->OkButton->isEnabled());
    QCOMPARE(shown->PageControl->count(), 2);
  }
};

ZORVU_GUI_TEST(TServiceDeviceFormTest)
#include "ServiceDeviceFormTest.moc"
