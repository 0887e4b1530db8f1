// The view settings ("view.xml"), the columns the list shows, the quality colours, the
// column chooser and a resized column surviving a restart of the window.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "TestEditors.h"
#include "foundation/DataFolder.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/RegsModel.h"
#include "gui/main/ViewSettings.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Reads the file in binary mode, so the BOM and CR LF bytes written on saving reach the checks
// exactly as they are on disk.
std::string ViewText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is closed and flushed at the end of this statement, before any
// later load reads the file back.
void WriteView(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

std::string ViewPath(const char* AName) { return TestFolder() + "/" + AName; }

// Lists the property names in list order, so whole layouts can be compared as string lists.
QStringList Order(const TDeviceColumnsList& AList) {
  QStringList names;
  for (int i = 0; i < AList.Count(); ++i) names << QString::fromUtf8(AList.GetItem(i)->PropertyName);
  return names;
}

QStringList BoxTexts(QListWidget& ABox) {
  QStringList texts;
  for (int i = 0; i < ABox.count(); ++i) texts << ABox.item(i)->text();
  return texts;
}

// Lists the property names of the columns that BuildColumns returns, in the order it returns them.
QStringList Shown(const std::vector<TDeviceColumn*>& AColumns) {
  QStringList names;
  for (const TDeviceColumn* c : AColumns) names << QString::fromUtf8(c->PropertyName);
  return names;
}

}  // namespace

class TViewSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row names a device type, the section key its list is saved under and the number of
  // columns in it. The last three rows expect no list at all.
  void ListsServeTheirKinds_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("count");
    QTest::newRow("modbus") << int(dtModbus) << "modbus" << 16;
    QTest::newRow("spt40") << int(dtSPT40Modbus) << "modbus" << 16;
    QTest::newRow("mercury") << int(dtGran301) << "elcounter" << 13;
    QTest::newRow("omni") << int(dtOmni) << "omni" << 15;
    QTest::newRow("televac") << int(dtMX4A) << QString::fromUtf8("сс10") << 13;
    QTest::newRow("devices") << int(dtNone) << "none" << 10;
    QTest::newRow("opc ua client") << int(dtOPCUAServer) << "opcda" << 14;
    QTest::newRow("sysinfo service") << int(dtSysInfo) << "service" << 11;
    QTest::newRow("channel") << int(dtChannel) << "" << 0;
    QTest::newRow("system info") << int(dtSystemInfo) << "" << 0;
    QTest::newRow("milur") << int(dtMilur307) << "" << 0;
  }
  void ListsServeTheirKinds() {
    QFETCH(int, type);
    QFETCH(QString, section);
    QFETCH(int, count);
    TAppViewSettings settings;
    // There are 21 lists in all, however many device types map onto each one.
    QCOMPARE(settings.Count(), 21);
    const TDeviceColumnsList* list = settings.GetItem(static_cast<TDeviceType>(type));
    // A null list counts as an empty section with 0 columns. That is how the rows with no list
    // pass.
    QCOMPARE(list ? QString::fromStdString(list->Section()) : QString(), section);
    QCOMPARE(list ? list->Count() : 0, count);
  }

  // The file decides order, widths and visibility of what it names; captions and modes stay.
  void LoadingTheFile() {
    // The modbus section names Description twice and also names an unknown column. The Latin
    // "cc10" section sits beside the Cyrillic one, and the dcon section holds a non-numeric width.
    const std::string path = ViewPath("load-view.xml");
    WriteView(path,
              "<?xml version=\"1.0\"?><root><other keep=\"1\"/><columns>"
              "<modbus><Description width=\"77\" visible=\"FALSE\"/><Nothing width=\"5\"/><Name width=\"99\"/>"
              "<Description width=\"1\" visible=\"1\"/></modbus>"
              "<cc10><Name width=\"11\"/></cc10>"
              "<\xD1\x81\xD1\x81" "10><FullName width=\"12\" visible=\"0\"/></\xD1\x81\xD1\x81" "10>"
              "<dcon><Name width=\"x\"/><Description width=\"3\"/></dcon>"
              "</columns></root>");
    TAppViewSettings settings;
    settings.LoadSettings(path);
    const TDeviceColumnsList& modbus = *settings.GetItem(dtModbus);
    // Named columns move to the front in file order: Description, then Name. The columns the file
    // leaves out follow in their default order, starting with vTypeString.
    QCOMPARE(Order(modbus).mid(0, 3), (QStringList{"Description", "Name", "vTypeString"}));
    // The unknown "Nothing" adds no column and the second Description adds none either, so the
    // count stays 16.
    QCOMPARE(modbus.Count(), 16);
    // The first Description entry wins: width 77, hidden. The later entry with width 1 and
    // visible="1" is ignored, and the caption keeps its built-in text.
    QCOMPARE(modbus.GetItem(0)->Width, uint16_t(77));
    QVERIFY(!modbus.GetItem(0)->Visible);
    QCOMPARE(QString::fromUtf8(modbus.GetItem(0)->Name), QString::fromUtf8("Описание"));
    QCOMPARE(modbus.GetItem(1)->Width, uint16_t(99));
    QVERIFY(modbus.GetItem(1)->Visible);
    // The Latin "cc10" is not the Televac key; the Cyrillic one is.
    const TDeviceColumnsList& televac = *settings.GetItem(dtCC10);
    // The Latin section is not read, so Name keeps its default width of 200.
    QCOMPARE(televac.FindByPropertyName("Name")->Width, uint16_t(200));
    QCOMPARE(televac.GetItem(0)->PropertyName, "FullName");
    QCOMPARE(televac.GetItem(0)->Width, uint16_t(12));
    // A bad width drops what was not placed yet; the other lists are read.
    QCOMPARE(settings.GetItem(dtI7017)->Count(), 0);
    QCOMPARE(settings.GetItem(dtIVTM7M)->Count(), 11);
    // Saving keeps the other children of "root" and writes words, the Cyrillic key, BOM, CR LF.
    settings.SaveSettings(path);
    const std::string text = ViewText(path);
    QVERIFY(text.rfind("\xEF\xBB\xBF", 0) == 0);
    // Either spacing before "/>" is accepted, so the check does not depend on how the writer
    // closes an empty element.
    QVERIFY(text.find("<other keep=\"1\" />\r\n") != std::string::npos || text.find("<other keep=\"1\"/>\r\n") != std::string::npos);
    QVERIFY(text.find("<\xD1\x81\xD1\x81" "10>\r\n") != std::string::npos);
    // Only the Cyrillic key is written back. The Latin section read from the file is not saved
    // again.
    QVERIFY(text.find("<cc10") == std::string::npos);
    QVERIFY(text.find("visible=\"false\"") != std::string::npos);
    QVERIFY(text.find("visible=\"true\"") != std::string::npos);
    // A fresh settings object reading the saved file must rebuild the same order and the width 77,
    // proving the round trip.
    TAppViewSettings again;
    again.LoadSettings(path);
    QCOMPARE(Order(*again.GetItem(dtModbus)), Order(modbus));
    QCOMPARE(again.GetItem(dtModbus)->GetItem(0)->Width, uint16_t(77));
  }

  void MissingAndBrokenFilesKeepDefaults() {
    TAppViewSettings settings;
    settings.LoadSettings(ViewPath("none-such.xml"));
    // A missing file leaves the default order, where Name comes first.
    QCOMPARE(Order(*settings.GetItem(dtModbus)).first(), QString("Name"));
    const std::string path = ViewPath("broken-view.xml");
    // The file stops after an opening tag, so it cannot be parsed. The Modbus list must keep all
    // 16 defaults.
    WriteView(path, "<root><columns><modbus>");
    settings.LoadSettings(path);
    QCOMPARE(settings.GetItem(dtModbus)->Count(), 16);
    // A broken file is replaced by a sound one on saving.
    settings.SaveSettings(path);
    TAppViewSettings again;
    again.LoadSettings(path);
    QCOMPARE(again.GetItem(dtModbus)->Count(), 16);
  }

  // Columns by mode, visibility and protection.
  void ShownColumns_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("protectedLock");
    QTest::addColumn<QStringList>("shown");
    // In edit mode the value, quality and update-time columns are left out. With protection on,
    // the Modbus address column is dropped as well.
    QTest::newRow("modbus edit") << int(dtModbus) << false << false
                                 << QStringList{"Name", "vTypeString", "Description", "FullName", "AddressString"};
    QTest::newRow("modbus run") << int(dtModbus) << true << false
                                << QStringList{"Name", "vTypeString", "ValueAsString", "QualityAsString",
                                               "UpdateTimeAsString", "Description"};
    QTest::newRow("modbus locked") << int(dtModbus) << false << true
                                   << QStringList{"Name", "vTypeString", "Description", "FullName"};
    QTest::newRow("devices edit") << int(dtNone) << false << false
                                  << QStringList{"Name", "DeviceTypeString", "IDString", "Channel1Name",
                                                 "Channel2Name", "MQTTBroker", "Description", "FullName"};
    // Running and locked, the devices list shows the connection column. It leaves out the channel
    // names, the description and the full name.
    QTest::newRow("devices run locked") << int(dtNone) << true << true
                                        << QStringList{"Name", "DeviceTypeString", "MQTTBroker", "ConnectionString"};
    // dtChannel has no columns list, so nothing is shown.
    QTest::newRow("channel kind") << int(dtChannel) << false << false << QStringList{};
  }
  void ShownColumns() {
    QFETCH(int, type);
    QFETCH(bool, running);
    QFETCH(bool, protectedLock);
    QFETCH(QStringList, shown);
    TAppViewSettings settings;
    QCOMPARE(Shown(BuildColumns(settings.GetItem(static_cast<TDeviceType>(type)), running, protectedLock)), shown);
  }

  void QualityColours_data() {
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("colours");
    // Only a running, selected row gets a quality colour. In these rows 192 keeps the default, 64
    // is uncertain, and 24 and 0 are both bad.
    QTest::newRow("good") << 192 << true << true << int(TRowColours::rcDefault);
    QTest::newRow("uncertain") << 64 << true << true << int(TRowColours::rcUncertain);
    QTest::newRow("no link") << 24 << true << true << int(TRowColours::rcBad);
    QTest::newRow("bad") << 0 << true << true << int(TRowColours::rcBad);
    QTest::newRow("not selected") << 0 << true << false << int(TRowColours::rcDefault);
    QTest::newRow("edit mode") << 0 << false << true << int(TRowColours::rcDefault);
  }
  void QualityColours() {
    QFETCH(int, quality);
    QFETCH(bool, running);
    QFETCH(bool, selected);
    QFETCH(int, colours);
    QCOMPARE(int(RowColours(static_cast<uint32_t>(quality), running, selected)), colours);
  }

  void ChooserMovesShowsAndHides() {
    // The chooser opens on Modbus. Its 16 columns split into 5 visible and 8 hidden; the 3
    // run-only columns appear in neither box.
    TColumnsViewForm form;
    auto& visible = *form.findChild<QListWidget*>("VisibleColumnsBox");
    auto& hidden = *form.findChild<QListWidget*>("HiddenColumnsBox");
    // Modbus first; run-only columns never show.
    QCOMPARE(BoxTexts(visible), (QStringList{"Тег", "Тип", "Описание", "FullName", "Адрес"}));
    QCOMPARE(hidden.count(), 8);
    // Moving the top entry up leaves the order unchanged.
    visible.item(0)->setSelected(true);
    form.MoveUp();
    QCOMPARE(BoxTexts(visible).first(), QString::fromUtf8("Тег"));
    visible.clearSelection();
    // Moving "Описание" up from place 2 puts it above "Тип", and it stays selected.
    visible.item(2)->setSelected(true);
    form.MoveUp();
    QCOMPARE(BoxTexts(visible).mid(0, 3), (QStringList{"Тег", "Описание", "Тип"}));
    QVERIFY(visible.item(1)->isSelected());
    // "Тип" and "Описание" traded places; the run-only columns between them stayed.
    QCOMPARE(form.Sett().GetItem(dtModbus)->GetItem(1)->PropertyName, "Description");
    QCOMPARE(form.Sett().GetItem(dtModbus)->GetItem(9)->PropertyName, "vTypeString");
    visible.item(4)->setSelected(true);
    form.MoveDown();  // the last entry: nothing
    // The first hidden entry moves to the visible box, so 5 becomes 6.
    hidden.item(0)->setSelected(true);
    form.ShowSelected();
    QCOMPARE(visible.count(), 6);
    form.HideAll();
    QCOMPARE(visible.count(), 0);
    form.ShowAll();
    QCOMPARE(hidden.count(), 0);
    // Picking another kind in the box refills both lists for that kind.
    form.findChild<QComboBox*>("DeviceTypeBox")->setCurrentIndex(14);
    QCOMPARE(visible.count(), 4);
    // Defaults restores the Modbus order, vTypeString back at place 1, even though another kind is
    // showing.
    form.Defaults();
    QCOMPARE(form.Sett().GetItem(dtModbus)->GetItem(1)->PropertyName, "vTypeString");
  }

  // "По умолчанию" then Cancel: nothing changes in the window; OK takes the chooser's settings.
  void ChooserCancelAndOk() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Sim").Tags(2).Xml());
    // This makes a column visible that the defaults hide, so the effect of the Defaults button can
    // be seen.
    AppViewSettings().GetItem(dtSimulation)->FindByPropertyName("AccessTypeString")->Visible = true;
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    form.GoToObject(devices.GetDevice(devices.FindDeviceByFullName("Sim")));
    const QStringList before = Shown(form.RegsModel().ShownColumns());
    QVERIFY(before.contains("AccessTypeString"));
    // The scripted dialog presses Defaults and then returns Rejected without running an event
    // loop.
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      ADialog.findChild<QPushButton*>("DefaultButton")->click();
      return int(QDialog::Rejected);
    };
    form.Action("ColumnsViewItem")->trigger();
    QCOMPARE(Shown(form.RegsModel().ShownColumns()), before);
    // After Cancel the app-wide settings still show the column, so the chooser's edits did not
    // reach them.
    QVERIFY(AppViewSettings().GetItem(dtSimulation)->FindByPropertyName("AccessTypeString")->Visible);
    runtime.Dialogs->Script = [](QDialog& ADialog) {
      ADialog.findChild<QPushButton*>("DefaultButton")->click();
      return int(QDialog::Accepted);
    };
    form.Action("ColumnsViewItem")->trigger();
    QVERIFY(!Shown(form.RegsModel().ShownColumns()).contains("AccessTypeString"));
    // OK also writes the view file at once, and the file still names the column.
    QVERIFY(ViewText(GetViewFileName()).find("AccessTypeString") != std::string::npos);
  }

  // The chooser opens on the user's layout, for every kind, and each button acts on the column
  // its line shows: after "Описание" went to the top, hiding "Тип" hides "Тип".
  void ChooserShowsTheUsersLayout() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Sim").Tags(2).Xml());
    // The loop runner shows each dialog for real and runs the next queued step inside it.
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    TMainForm form;
    form.Initialize();
    // The line is scrolled into view before the click so that its rectangle lies inside the
    // viewport. A failed check ends only this lambda, but the test is still marked failed.
    auto clickLine = [](QListWidget& ABox, const char* AText) {
      const QList<QListWidgetItem*> items = ABox.findItems(QString::fromUtf8(AText), Qt::MatchExactly);
      QVERIFY2(!items.isEmpty(), AText);
      ABox.scrollToItem(items.front());
      QTest::mouseClick(ABox.viewport(), Qt::LeftButton, {}, ABox.visualItemRect(items.front()).center());
    };
    auto press = [](QDialog& ADialog, const char* AName) {
      QTest::mouseClick(Child<QPushButton>(ADialog, AName), Qt::LeftButton);
    };
    // The kind picked from the box's list, opened by the mouse, with the keys.
    auto chooseKind = [](QDialog& ADialog, const char* AText) {
      auto& box = *Child<QComboBox>(ADialog, "DeviceTypeBox");
      const int index = box.findText(QString::fromUtf8(AText));
      QVERIFY2(index >= 0, AText);
      // The popup is opened by a click. Home and then Down, as many times as the target index,
      // reach the line, and Return picks it. The waits cover the popup opening and closing.
      QTest::mouseClick(&box, Qt::LeftButton);
      QAbstractItemView* list = box.view();
      QTRY_VERIFY(list->isVisible());
      QTest::keyClick(list, Qt::Key_Home);
      for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
      QTest::keyClick(list, Qt::Key_Return);
      QTRY_VERIFY(!list->isVisible());
      QCOMPARE(box.currentIndex(), index);
    };
    QStringList modbus, simulation;
    // Step 1 runs on the first opening and step 2 on the second. Step 1 edits Modbus, then
    // switches to Simulation and hides "Тип" there before pressing OK.
    runner->Steps = {[&](QDialog& ADialog) {
                       auto& visible = *Child<QListWidget>(ADialog, "VisibleColumnsBox");
                       clickLine(visible, "Описание");
                       press(ADialog, "UpButton");
                       press(ADialog, "UpButton");
                       chooseKind(ADialog, "Симуляция");
                       clickLine(visible, "Тип");
                       press(ADialog, "HideColButton");
                       press(ADialog, "OkButton");
                     },
                     [&](QDialog& ADialog) {
                       auto& visible = *Child<QListWidget>(ADialog, "VisibleColumnsBox");
                       // The lists read at the second opening show that the chooser starts from
                       // the layout step 1 saved, not from the defaults.
                       modbus = BoxTexts(visible);
                       chooseKind(ADialog, "Симуляция");
                       simulation = BoxTexts(visible);
                       // Switching back to Modbus, "Тип" is found by its text. This shows the hide
                       // acts on the column the line shows, even after the reorder.
                       chooseKind(ADialog, "Modbus, СПТ 940(Modbus)");
                       clickLine(visible, "Тип");
                       press(ADialog, "HideColButton");
                       press(ADialog, "OkButton");
                     }};
    // "Вид" → "Колонки" with the mouse, twice.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto openChooser = [&form] {
      QMenu* view = form.Menu("ViewMenuItem");
      QTest::mouseClick(form.menuBar(), Qt::LeftButton, {}, form.menuBar()->actionGeometry(view->menuAction()).center());
      QTRY_VERIFY(view->isVisible());
      QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(form.Action("ColumnsViewItem")).center());
    };
    openChooser();
    openChooser();
    // Two runs prove that both menu clicks opened the chooser.
    QCOMPARE(runner->Runs, 2);
    QCOMPARE(modbus, (QStringList{"Описание", "Тег", "Тип", "FullName", "Адрес"}));
    QVERIFY(!simulation.contains("Тип"));
    // The app-wide Modbus list keeps both OKs: Description first, vTypeString hidden, Name still
    // shown.
    const TDeviceColumnsList& list = *AppViewSettings().GetItem(dtModbus);
    QVERIFY(!list.FindByPropertyName("vTypeString")->Visible);
    QVERIFY(list.FindByPropertyName("Name")->Visible);
    QCOMPARE(list.GetItem(0)->PropertyName, "Description");
  }

  // In run mode the selected row of a bad tag is drawn red with white text; a good or
  // unselected row keeps the list's colours.
  void SelectedBadRowIsRed() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Sim").TagGroup("G").Tags(3, "G").Xml());
    TMainForm form;
    form.Initialize();
    form.resize(900, 400);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TDevicesList& devices = runtime.Config().DevicesList();
    TDevice* sim = devices.GetDevice(devices.FindDeviceByFullName("Sim"));
    // Quality colours apply only while running.
    AppState().SetRunning(true);
    // Rows 0 and 2 get 0x18, which is 24, the "no link" value above. Row 1 gets 0xC0, which is
    // 192, "good".
    sim->Tags().GetItem(0)->SetVQT(Value(int32_t(1)), 0x18, 0);
    sim->Tags().GetItem(1)->SetVQT(Value(int32_t(2)), 0xC0, 0);
    sim->Tags().GetItem(2)->SetVQT(Value(int32_t(3)), 0x18, 0);
    form.GoToObject(sim);
    QTableView& view = form.RegsView();
    // Rows 0 and 1 are selected. Row 2 is bad but left unselected.
    view.selectRow(0);
    view.selectionModel()->select(form.RegsModel().index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The viewport is grabbed once after the selection, and all pixel checks read this one image.
    const QImage image = view.viewport()->grab().toImage();
    // Samples 2 pixels inside the right edge of the first cell, at mid-height, where the row fill
    // shows clear of the text.
    auto edge = [&](int ARow) {
      const QRect cell = view.visualRect(form.RegsModel().index(ARow, 0));
      return image.pixelColor(cell.right() - 2, cell.center().y());
    };
    QCOMPARE(edge(0), QColor(Qt::red));
    QVERIFY(edge(1) != QColor(Qt::red));
    QVERIFY(edge(2) != QColor(Qt::red));  // bad, but not selected
    // Any white pixel inside the first cell counts as the white text of the red row.
    bool white = false;
    const QRect text = view.visualRect(form.RegsModel().index(0, 0));
    for (int x = text.left(); x < text.right() && !white; ++x)
      for (int y = text.top(); y < text.bottom() && !white; ++y) white = image.pixelColor(x, y) == QColor(Qt::white);
    QVERIFY(white);
    // Running is switched back off so that the tests after this one start in edit mode.
    AppState().SetRunning(false);
  }

  // A resized column is written at once and comes back in a new window.
  void ResizedColumnSurvivesRestart() {
    // Removing the view file first means the width 321 can only come from this test's own write.
    std::filesystem::remove(GetViewFileName());
    const std::string xml = TConfigFixture().Device("Sim").Tags(2).Xml();
    {
      TGuiRuntime runtime;
      runtime.Load(xml);
      // With no path given, the default view file is loaded, the same one GetViewFileName names.
      AppViewSettings().LoadSettings();
      TMainForm form;
      form.Initialize();
      TDevicesList& devices = runtime.Config().DevicesList();
      form.GoToObject(devices.GetDevice(devices.FindDeviceByFullName("Sim")));
      form.RegsView().setColumnWidth(0, 321);
      // The width change is reported directly, and the file must already hold it before the window
      // closes.
      form.ColumnResized(0);
      const std::string text = ViewText(GetViewFileName());
      QVERIFY(text.rfind("\xEF\xBB\xBF", 0) == 0);
      QVERIFY(text.find("<Name width=\"321\" visible=\"true\" />\r\n") != std::string::npos ||
              text.find("<Name width=\"321\" visible=\"true\"/>\r\n") != std::string::npos);
    }
    // The first window and runtime were destroyed with the block, so this is a fresh start that
    // reads the file back.
    TGuiRuntime runtime;
    runtime.Load(xml);
    AppViewSettings().LoadSettings();
    TMainForm form;
    form.Initialize();
    TDevicesList& devices = runtime.Config().DevicesList();
    form.GoToObject(devices.GetDevice(devices.FindDeviceByFullName("Sim")));
    QCOMPARE(form.RegsView().columnWidth(0), 321);
  }
};

ZORVU_GUI_TEST(TViewSettingsTest)
#include "ViewSettingsTest.moc"
