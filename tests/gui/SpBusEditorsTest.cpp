// The SPbus editors: the device editor's own address and numbers taken on OK (a refused number
// marked while typing, the old value kept), and the parameter tag editor over the model's
// catalogue: channel numbers by kind, elements, the stored element index, renaming new tags.
#include <QtTest/QtTest>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "DeviceEditorsKit.h"
#include "SpBusLongestLine.h"
#include "GuiTestRegistry.h"
#include "drivers/logika/SpBusDevice.h"
#include "gui/editors/SpBusDeviceForm.h"
#include "gui/editors/SpParamTagForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

std::unique_ptr<TSpBusDevice> NewSpBus(TDeviceType AType) {
  std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(AType);
  return std::unique_ptr<TSpBusDevice>(static_cast<TSpBusDevice*>(device.release()));
}

bool Ok(TEditorBase& AForm) {
  AForm.OkButtonClick();
  return AForm.EnableClose();
}

int KindLine(const QComboBox& ABox, const char* ACaption) { return ABox.findText(QString::fromUtf8(ACaption)); }

}  // namespace

class TSpBusEditorsTest : public QObject {
  Q_OBJECT
 private slots:
  // Every kind opens its own caption; a new device shows the defaults.
  void NewDevice() {
    TGuiRuntime runtime;
    for (TDeviceType type : SPBUS_EDITOR_TYPES) {
      auto form = OpenDeviceEditor<TSpBusDeviceForm>(type);
      QVERIFY(form);
      QCOMPARE(form->windowTitle(), QString::fromUtf8(SpBusDeviceCaption(type)));
      QVERIFY(TTagForm::HasFormCreator(type));
    }
    auto form = OpenDeviceEditor<TSpBusDeviceForm>(dtSPT961_1);
    QCOMPARE(form->SelfAddressBox->currentText(), QString("0"));
    QCOMPARE(form->SelfAddressBox->count(), 65);
    QCOMPARE(form->ParamsCountEdit->text(), QString("100"));
    QCOMPARE(form->TryCountEdit->text(), QString("3"));
    QCOMPARE(form->TryDelayEdit->text(), QString("10000"));
    QVERIFY(form->EnableBlockCheckBox->isChecked());
    QCOMPARE(form->AllTagsComboBox->currentText(), QString("Любой из тегов в BAD"));
    QCOMPARE(form->DeviceNameEdit->text(), QString("Устройство"));
  }

  // "128 + 5" stores 133; a stored 100 opens as "Не используется" and is saved as -1.
  void OwnAddress_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("saved");
    QTest::newRow("128 + 5 chosen") << 0 << "0" << "128 + 5" << 133;
    QTest::newRow("100 is not in the list") << 100 << "Не используется" << "" << -1;
    QTest::newRow("31 kept") << 31 << "31" << "" << 31;
    QTest::newRow("none chosen") << 159 << "128 + 31" << "Не используется" << -1;
  }
  void OwnAddress() {
    QFETCH(int, stored);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(int, saved);
    TGuiRuntime runtime;
    auto device = NewSpBus(dtSPG761);
    device->SetName("D");
    device->SetSelfID(stored);
    auto form = OpenDeviceEditor<TSpBusDeviceForm>(dtSPG761, device.get());
    QCOMPARE(form->SelfAddressBox->currentText(), shown);
    if (!chosen.isEmpty()) form->SelfAddressBox->setCurrentText(chosen);
    QVERIFY(Ok(*form));
    QCOMPARE(form->SpBusDevice().SelfID(), saved);
  }

  // Numbers are taken on OK; one outside its field's range is marked while typing with the range
  // as hint and keeps the old value on OK (never cut to its low bits); the other fields are taken.
  void Numbers_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");  // empty: taken
    QTest::newRow("ID 300") << "IDEdit" << "300" << "Допустимы значения от 0 до 255";
    QTest::newRow("ID 255") << "IDEdit" << "255" << "";
    QTest::newRow("ID no integer") << "IDEdit" << "x1" << "?";
    QTest::newRow("packet 70000") << "ParamsCountEdit" << "70000" << "Допустимы значения от 0 до 65535";
    QTest::newRow("packet 65535") << "ParamsCountEdit" << "65535" << "";
    QTest::newRow("tries -1") << "TryCountEdit" << "-1" << "Допустимы значения от 0 до 4294967295";
    QTest::newRow("wait 5000000000") << "TryDelayEdit" << "5000000000" << "Допустимы значения от 0 до 4294967295";
    QTest::newRow("wait 2500") << "TryDelayEdit" << "2500" << "";
  }
  void Numbers() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    TGuiRuntime runtime;
    auto form = OpenDeviceEditor<TSpBusDeviceForm>(dtSPT961M);
    auto* field = form->findChild<QLineEdit*>(edit);
    QVERIFY(field);
    TSpBusDevice& device = form->SpBusDevice();
    const std::vector<int64_t> before{device.ID(), device.MaxParamsCount(), device.TryCount(), device.ErrorDelay()};
    field->setText(text);
    const QString mark = field->property(CHECK_ERROR_PROPERTY).toString();
    // Typing stores nothing.
    QCOMPARE(int64_t(device.ID()), before[0]);
    QCOMPARE(int64_t(device.ErrorDelay()), before[3]);
    if (hint.isEmpty())
      QVERIFY(mark.isEmpty());
    else if (hint != "?")
      QCOMPARE(mark, hint);
    else
      QVERIFY(!mark.isEmpty());
    form->DescrEdit->setText("Узел");
    QVERIFY(Ok(*form));
    QCOMPARE(device.Description(), std::string("Узел"));
    const std::vector<int64_t> after{device.ID(), device.MaxParamsCount(), device.TryCount(), device.ErrorDelay()};
    std::vector<int64_t> expected = before;
    const int slot = QStringList{"IDEdit", "ParamsCountEdit", "TryCountEdit", "TryDelayEdit"}.indexOf(edit);
    if (hint.isEmpty()) expected[slot] = text.toLongLong();
    QCOMPARE(after, expected);
  }

  // A bad name refuses OK and copies nothing; read-only greys both pages.
  void NameAndReadOnly() {
    TGuiRuntime runtime;
    auto form = OpenDeviceEditor<TSpBusDeviceForm>(dtSPT962);
    form->DeviceNameEdit->setText("a.b");
    form->DescrEdit->setText("не скопировано");
    QVERIFY(!Ok(*form));
    QVERIFY(form->SpBusDevice().Description().empty());
    auto locked = OpenDeviceEditor<TSpBusDeviceForm>(dtSPT962, nullptr, true);
    QVERIFY(!locked->OkButton->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{locked->DeviceNameEdit, locked->SelfAddressBox,
                                                            locked->IDEdit, locked->ChannelsGroupBox,
                                                            locked->ParamsCountEdit, locked->AllTagsComboBox})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // СПТ 961 мод. 1,2: the system channel has no numbers; the others show theirs.
  void ChannelNumbersByKind_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::newRow("system") << "Системный канал" << 0;
    QTest::newRow("additional") << "Дополнительный канал" << 16;
    QTest::newRow("main line") << "Магистраль" << 6;
    QTest::newRow("pipe") << "Трубопровод" << 12;
  }
  void ChannelNumbersByKind() {
    QFETCH(QString, kind);
    QFETCH(int, count);
    TGuiRuntime runtime;
    auto device = NewSpBus(dtSPT961_1);
    TSpBusParamTag tag;
    tag.SetName("Mine");
    tag.SetChannelType(spPipe);
    tag.SetChannel(3);
    tag.SetParam(156);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, &tag);
    QVERIFY(form);
    form->SpChannelTypeBox->setCurrentIndex(form->SpChannelTypeBox->findText(kind));
    QCOMPARE(form->SpChNumBox->count(), count);
    QCOMPARE(form->SpChNumBox->isHidden(), count == 0);
    QCOMPARE(form->SpChNumLabel->isHidden(), count == 0);
    TSpBusParamTag& edited = form->ParamTag();
    if (count > 0) {
      QCOMPARE(form->SpChNumBox->itemText(count - 1), QString::number(count));
      QCOMPARE(edited.Channel(), kind == "Трубопровод" ? 3 : 1);
    } else {
      QCOMPARE(edited.Channel(), 0);
    }
    // The tag's own name stays; the parameter follows the kind's first line.
    QCOMPARE(edited.Name(), std::string("Mine"));
    if (kind != "Трубопровод") QCOMPARE(edited.Param(), form->SpParamBox->itemData(0, Qt::UserRole).toInt());
  }

  // The kind the tag already has changes nothing: the numbers keep their items and selection.
  void SameKindChangesNothing() {
    TGuiRuntime runtime;
    auto device = NewSpBus(dtSPT961_1);
    TSpBusParamTag tag;
    tag.SetChannelType(spPipe);
    tag.SetChannel(5);
    tag.SetParam(156);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, &tag);
    QCOMPARE(form->SpChNumBox->currentText(), QString("5"));
    const QString param = form->SpParamBox->currentText();
    form->SpChannelTypeBox->setCurrentIndex(-1);
    form->SpChannelTypeBox->setCurrentIndex(KindLine(*form->SpChannelTypeBox, "Трубопровод"));
    QCOMPARE(form->SpChNumBox->currentText(), QString("5"));
    QCOMPARE(form->SpChNumBox->count(), 12);
    QCOMPARE(form->SpParamBox->currentText(), param);
    QCOMPARE(form->ParamTag().Channel(), 5);
  }

  // A parameter with elements opens the element list on its first element; one without leaves it
  // empty and disabled with the whole parameter; in СПТ 961М the fourth element of 515 is index 4.
  void Elements_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("line");   // element line chosen afterwards, -1 none
    QTest::addColumn<int>("index");  // ParamIndex afterwards
    QTest::addColumn<int>("vType");
    QTest::newRow("with elements: first") << int(dtSPT961_1) << 45 << -1 << 0 << int(varOleStr);
    QTest::newRow("without elements") << int(dtSPT961_1) << 11 << -1 << -1 << int(varInteger);
    QTest::newRow("skipped index") << int(dtSPT961M) << 515 << 3 << 4 << int(varDouble);
    QTest::newRow("after the gap") << int(dtSPT961M) << 515 << 10 << 11 << int(varDouble);
  }
  void Elements() {
    QFETCH(int, type);
    QFETCH(int, param);
    QFETCH(int, line);
    QFETCH(int, index);
    QFETCH(int, vType);
    TGuiRuntime runtime;
    auto device = NewSpBus(static_cast<TDeviceType>(type));
    const TSpBusParam* row = device->FindParam(param);
    QVERIFY(row);
    TSpBusParamTag tag;
    tag.SetName("Mine");
    tag.SetChannelType(row->ChannelType);
    tag.SetChannel(device->GetChannelsCount(row->ChannelType) > 0 ? 1 : 0);
    // Opened on another parameter of the kind, then the parameter chosen.
    tag.SetParam(device->GetParamsList(row->ChannelType).front().second->Param == param
                     ? device->GetParamsList(row->ChannelType).back().second->Param
                     : device->GetParamsList(row->ChannelType).front().second->Param);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, &tag);
    int paramLine = -1;
    for (int i = 0; i < form->SpParamBox->count(); ++i)
      if (form->SpParamBox->itemData(i, Qt::UserRole).toInt() == param) paramLine = i;
    QVERIFY(paramLine >= 0);
    form->SpParamBox->setCurrentIndex(paramLine);
    TSpBusParamTag& edited = form->ParamTag();
    QCOMPARE(edited.Param(), param);
    const bool elements = !device->GetSubParamsList(param).empty();
    QCOMPARE(form->IndexBox->isEnabled(), elements);
    QCOMPARE(form->IndexBox->count() > 0, elements);
    if (line >= 0) form->IndexBox->setCurrentIndex(line);
    QCOMPARE(edited.ParamIndex(), index);
    QCOMPARE(int(edited.GetvType()), vType);
    QCOMPARE(edited.Name(), std::string("Mine"));
  }

  // A new tag opens on kind 0 with its first parameter and takes its label as name; a change of
  // parameter or element renames it again.
  void NewTagTakesTheLabel() {
    TGuiRuntime runtime;
    auto device = NewSpBus(dtSPT961_1);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, nullptr);
    QVERIFY(form);
    QCOMPARE(form->SpChannelTypeBox->currentText(), QString("Системный канал"));
    QVERIFY(form->SpChNumBox->isHidden());
    QCOMPARE(form->SpParamBox->currentIndex(), 0);
    TSpBusParamTag& tag = form->ParamTag();
    const TSpBusParam* first = device->GetParamsList(spSystem).front().second;
    QCOMPARE(tag.Param(), first->Param);
    QCOMPARE(tag.Name(), std::string(first->Name));
    QCOMPARE(form->TagNameEdit->text(), QString::fromUtf8(first->Name));
    form->SpParamBox->setCurrentIndex(form->SpParamBox->findData(45, Qt::UserRole));
    QCOMPARE(tag.ParamIndex(), 0);
    QCOMPARE(tag.Name(), std::string(device->FindSubParam(45, 0)->Name));
    form->IndexBox->setCurrentIndex(1);
    QCOMPARE(tag.Name(), std::string(device->FindSubParam(45, 1)->Name));
  }

  // "Однократный опрос" greys both periods; unticked they open unless read-only. A bad period is
  // refused with its hint.
  void PollOnce_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("editable") << false;
    QTest::newRow("read-only") << true;
  }
  void PollOnce() {
    QFETCH(bool, readOnly);
    TGuiRuntime runtime;
    auto device = NewSpBus(dtSPG763_1);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, nullptr, readOnly);
    QCOMPARE(form->PeriodEdit->isEnabled(), !readOnly);
    form->PollOnceCheckBox->setChecked(true);
    QVERIFY(!form->PeriodEdit->isEnabled() && !form->ResPeriodEdit->isEnabled());
    form->PollOnceCheckBox->setChecked(false);
    QCOMPARE(form->PeriodEdit->isEnabled(), !readOnly);
    QCOMPARE(form->ResPeriodEdit->isEnabled(), !readOnly);
    QCOMPARE(form->SpParamBox->isEnabled(), !readOnly);
    if (readOnly) return;
    QVERIFY(form->ParamTag().PollOnce() == false);
    form->PeriodEdit->setText("-5");
    QVERIFY(!form->PeriodEdit->property(CHECK_ERROR_PROPERTY).toString().isEmpty());
    QCOMPARE(form->ParamTag().GetPeriod(0), uint32_t{1000});
    form->ResPeriodEdit->setText("250");
    QCOMPARE(form->ParamTag().GetPeriod(1), uint32_t{250});
  }

  // The catalogue's longest line, opened: the list opens as wide as its longest line, up to the
  // screen's width, and every line carries its whole text as its tool tip, since a narrower
  // screen (1024 pixels) elides that line in the opened list.
  void LongLinesShowWhole() {
    TGuiRuntime runtime;
    const TSpBusLongestLine longest = FindSpBusLongestLine();
    QVERIFY(longest.Line.size() > 120);
    auto device = NewSpBus(longest.Kind);
    auto form = OpenTagEditor<TSpParamTagForm>(*device, nullptr);
    QVERIFY(form);
    QComboBox* opened = SelectLongestLine(*form, longest);
    QCOMPARE(opened->currentText(), longest.Line);
    for (QComboBox* list : {form->SpChannelTypeBox, form->SpParamBox, form->IndexBox})
      for (int i = 0; i < list->count(); ++i)
        QVERIFY2(list->itemData(i, Qt::ToolTipRole).toString() == list->itemText(i),
                 qPrintable(list->objectName() + ": " + list->itemText(i)));
    opened->showPopup();
    QAbstractItemView* view = opened->view();
    QTRY_VERIFY(view->isVisible());
    const int line = view->sizeHintForIndex(opened->model()->index(opened->currentIndex(), 0)).width();
    const int screen = opened->screen()->availableGeometry().width();
    QVERIFY2(view->viewport()->width() >= std::min(line, screen - 4 * view->frameWidth()),
             qPrintable(QString("%1 of %2").arg(view->viewport()->width()).arg(line)));
    opened->hidePopup();
  }
};

ZORVU_GUI_TEST(TSpBusEditorsTest)
#include "SpBusEditorsTest.moc"
