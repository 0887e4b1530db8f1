// The simple tag editor: one editor for the eight fixed-tag kinds (the VSE among them), the
// name rule on OK, an emptied description, read-only.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/editors/SimpleTagForm.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

bool Marked(QLineEdit& AEdit) { return AEdit.styleSheet().contains("red") && AEdit.styleSheet().contains("yellow"); }

}  // namespace

class TSimpleTagFormTest : public QObject {
  Q_OBJECT
 private slots:
  // Each kind gets this editor with its three pages; a new tag is a plain tag.
  void EveryKindGetsTheEditor_data() {
    QTest::addColumn<int>("kind");
    for (TDeviceType kind : SIMPLE_TAG_FORM_TYPES) QTest::newRow(std::to_string(kind).c_str()) << int(kind);
  }
  void EveryKindGetsTheEditor() {
    QFETCH(int, kind);
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(static_cast<TDeviceType>(kind));
    QVERIFY(device);
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, false, error);
    auto* simple = dynamic_cast<TSimpleTagForm*>(form.get());
    QVERIFY2(simple, error.c_str());
    QVERIFY(simple->NewTag());
    QVERIFY(dynamic_cast<TSimpleTag*>(&simple->Tag()));
    QCOMPARE(simple->windowTitle(), QString("Настройки тега"));
    QCOMPARE(simple->PageControl->count(), 3);
    QCOMPARE(simple->PageControl->tabText(1), QString("Масштаб и лимиты"));
    QCOMPARE(simple->PageControl->tabText(2), QString("MQTT"));
  }

  // Through the whole exchange: a dotted name is marked and OK keeps the dialog open; cleared,
  // the description is stored empty; the OPC switch is written at each click.
  void NameRuleAndEmptyDescription() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtVSE);
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    std::unique_ptr<TTag> source = device->CreateTag();
    source->SetName("Flow");
    source->SetDescription("Расход");
    bool marked = false, openAfterOk = false;
    QString shownName, shownDescription;
    runner->Steps = {[&](QDialog& ADialog) {
      auto* name = Child<QLineEdit>(ADialog, "TagNameEdit");
      auto* description = Child<QLineEdit>(ADialog, "TagDescriptionEdit");
      shownName = name->text();
      shownDescription = description->text();
      name->setText("Flow.1");
      marked = Marked(*name);
      Child<QPushButton>(ADialog, "OkButton")->click();
      openAfterOk = ADialog.isVisible();
      name->setText("Flow1");
      description->clear();
      Child<QCheckBox>(ADialog, "OPCUpdateCheckBox")->click();
      Child<QPushButton>(ADialog, "OkButton")->click();
    }};
    QVERIFY(TTagForm::ShowTagForm(nullptr, device.get(), nullptr, source.get(), false));
    QCOMPARE(shownName, QString("Flow"));
    QCOMPARE(shownDescription, QString("Расход"));
    QVERIFY(marked);
    QVERIFY(openAfterOk);
    QCOMPARE(source->Name(), std::string("Flow1"));
    QCOMPARE(source->Description(), std::string());
    QVERIFY(source->UpdateWithoutChanges());
  }

  // Read-only: the three controls of the first page are greyed and OK is disabled.
  void ReadOnly() {
    TGuiRuntime runtime;
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(dtI7017);
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, true, error);
    auto* simple = static_cast<TSimpleTagForm*>(form.get());
    QVERIFY(!simple->OkButton->isEnabled());
    QVERIFY(!simple->TagNameEdit->isEnabled());
    QVERIFY(!simple->TagDescriptionEdit->isEnabled());
    QVERIFY(!simple->OPCUpdateCheckBox->isEnabled());
    QVERIFY(simple->CancelButton->isEnabled());
  }
};

ZORVU_GUI_TEST(TSimpleTagFormTest)
#include "SimpleTagFormTest.moc"
