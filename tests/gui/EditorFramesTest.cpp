// The frames the editors embed: the channel picker (kinds offered, serial rows and their port
// settings, the switch mode, read-only), the comm-port dialog, and the scaling frame (its two
// enabling rules, the copies into the limits, the data-type rules, bad texts, its hold on the tag).
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "gui/editors/DeviceCommPortForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/ScaleForm.h"
#include "gui/editors/SelectChannelForm.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// Serial "Линия 1" at 19200, TCP "ПЛК", SNMP "Коммутатор", serial "Линия 2".
const char* const kChannels[] = {
    "<channel type=\"serial\" name=\"Линия 1\" port=\"/dev/ttyS0\" baud=\"19200\" parity=\"2\"/>",
    "<channel type=\"ethernet\" name=\"ПЛК\" host=\"127.0.0.1\" port=\"502\"/>",
    "<channel type=\"snmp\" name=\"Коммутатор\" host=\"127.0.0.1\" port=\"161\"/>",
    "<channel type=\"serial\" name=\"Линия 2\" port=\"/dev/ttyS1\" baud=\"9600\"/>",
};

void LoadChannels(TGuiRuntime& ARuntime) {
  TConfigFixture fixture;
  for (const char* channel : kChannels) fixture.Channel(channel);
  ARuntime.Load(fixture.Xml());
}

IDeviceChannel* ChannelNamed(TGuiRuntime& ARuntime, const std::string& AName) {
  IConfigChannels& channels = ARuntime.Config().Channels();
  for (int i = 0; i < channels.Count(); ++i)
    if (channels.GetChannel(i)->Name() == AName) return channels.GetChannel(i);
  qFatal("no channel %s", AName.c_str());
}

QStringList Items(const QComboBox& ABox) {
  QStringList items;
  for (int i = 0; i < ABox.count(); ++i) items << ABox.itemText(i);
  return items;
}

// A host the frame fills, shown so that the frame's show step runs.
struct THost {
  QWidget Widget;
  THost() { Widget.resize(500, 300); }
};

}  // namespace

class TEditorFramesTest : public QObject {
  Q_OBJECT
 private slots:
  // An SNMP device is offered SNMP channels only; every other device every other channel.
  void PickerOffersChannelsOfTheDevicesKind_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("Modbus") << int(dtModbus)
                            << QStringList{"Не используется", "Линия 1", "ПЛК", "Линия 2"};
    QTest::newRow("SNMP") << int(dtSNMP) << QStringList{"Не используется", "Коммутатор"};
  }
  void PickerOffersChannelsOfTheDevicesKind() {
    QFETCH(int, type);
    QFETCH(QStringList, items);
    TGuiRuntime runtime;
    LoadChannels(runtime);
    auto device = TConfiguration::CreateDevice(static_cast<TDeviceType>(type));
    THost host;
    auto* picker = new TSelectChannelForm(&host.Widget, *device, false);
    host.Widget.show();
    QCOMPARE(Items(*picker->ChannelsBox), items);
    QCOMPARE(Items(*picker->ResChannelsBox), items);
    QCOMPARE(picker->Channels().size(), size_t(items.size() - 1));
  }

  // A serial channel shows its row's "..." and gives the device's slot its port settings; a
  // TCP channel hides it. The events and the signal carry the channel bound.
  void PickerSerialRowCopiesPortSettings() {
    TGuiRuntime runtime;
    LoadChannels(runtime);
    auto device = TConfiguration::CreateDevice(dtModbus);
    THost host;
    auto* picker = new TSelectChannelForm(&host.Widget, *device, false);
    std::vector<IDeviceChannel*> mains, reserves;
    picker->OnMainChannelChangedEvent = [&](IDeviceChannel* AChannel) { mains.push_back(AChannel); };
    picker->OnResChannelChangedEvent = [&](IDeviceChannel* AChannel) { reserves.push_back(AChannel); };
    QSignalSpy spy(picker, &TSelectChannelForm::ChannelChanged);
    host.Widget.show();
    QVERIFY(mains.empty() && spy.isEmpty());  // showing is not a change
    QVERIFY(picker->ConnectionButton->isHidden());
    picker->ChannelsBox->setCurrentText("Линия 1");
    IDeviceChannel* line1 = ChannelNamed(runtime, "Линия 1");
    QCOMPARE(device->GetChannel(0), line1);
    QVERIFY(!picker->ConnectionButton->isHidden());
    QCOMPARE(device->OwnPortSettings(0).BaudRate(), 19200);
    QCOMPARE(int(device->OwnPortSettings(0).Parity()), 2);
    QVERIFY(TSelectChannelForm::IsSerialChannel(line1));
    picker->ChannelsBox->setCurrentText("ПЛК");
    IDeviceChannel* plc = ChannelNamed(runtime, "ПЛК");
    QCOMPARE(device->GetChannel(0), plc);
    QVERIFY(picker->ConnectionButton->isHidden());
    QCOMPARE(device->OwnPortSettings(0).BaudRate(), 19200);  // a TCP channel leaves them alone
    QVERIFY(!TSelectChannelForm::IsSerialChannel(plc));
    picker->ResChannelsBox->setCurrentText("Линия 2");
    QVERIFY(!picker->ResConnectionButton->isHidden());
    picker->ChannelsBox->setCurrentIndex(0);
    QCOMPARE(device->GetChannel(0), nullptr);
    QCOMPARE(mains, (std::vector<IDeviceChannel*>{line1, plc, nullptr}));
    QCOMPARE(reserves, (std::vector<IDeviceChannel*>{ChannelNamed(runtime, "Линия 2")}));
    QCOMPARE(spy.count(), 4);
    QCOMPARE(spy.at(2).at(0).toInt(), 1);
  }

  // The switch mode shows only with both slots bound; a device without a reserve opens
  // without it; the box writes the device's mode.
  void PickerSwitchModeNeedsBothSlots() {
    TGuiRuntime runtime;
    LoadChannels(runtime);
    auto device = TConfiguration::CreateDevice(dtModbus);
    device->SetChannel(0, ChannelNamed(runtime, "ПЛК"));
    device->SetChanelSwitch(csAutoBack);
    THost host;
    auto* picker = new TSelectChannelForm(&host.Widget, *device, false);
    host.Widget.show();
    QVERIFY(picker->SwitchModeBox->isHidden() && picker->SwitchLabel->isHidden());
    QCOMPARE(picker->ChannelsBox->currentText(), QString("ПЛК"));
    picker->ResChannelsBox->setCurrentText("Линия 2");
    QVERIFY(!picker->SwitchModeBox->isHidden() && !picker->SwitchLabel->isHidden());
    QCOMPARE(picker->SwitchModeBox->currentIndex(), int(csAutoBack));
    picker->SwitchModeBox->setCurrentIndex(int(csAuto));
    QCOMPARE(device->ChanelSwitch(), csAuto);
    picker->ResChannelsBox->setCurrentIndex(0);
    QVERIFY(picker->SwitchModeBox->isHidden());
    QCOMPARE(device->GetChannel(1), nullptr);
    // Opened again with both slots: shown.
    device->SetChannel(1, ChannelNamed(runtime, "Линия 1"));
    picker->ShowSettings();
    QVERIFY(!picker->SwitchModeBox->isHidden());
    QVERIFY(!picker->ResConnectionButton->isHidden());
  }

  // A channel not offered (of the other kind, or gone) shows "Не используется" and is
  // cleared in the edited copy.
  void PickerClearsChannelNotOffered() {
    TGuiRuntime runtime;
    LoadChannels(runtime);
    auto device = TConfiguration::CreateDevice(dtModbus);
    device->SetChannel(0, ChannelNamed(runtime, "Коммутатор"));
    THost host;
    auto* picker = new TSelectChannelForm(&host.Widget, *device, false);
    host.Widget.show();
    QCOMPARE(picker->ChannelsBox->currentIndex(), 0);
    QCOMPARE(device->GetChannel(0), nullptr);
  }

  // Read-only: every control of the picker is disabled.
  void PickerReadOnly() {
    TGuiRuntime runtime;
    LoadChannels(runtime);
    auto device = TConfiguration::CreateDevice(dtModbus);
    device->SetChannel(0, ChannelNamed(runtime, "Линия 1"));
    device->SetChannel(1, ChannelNamed(runtime, "ПЛК"));
    THost host;
    auto* picker = new TSelectChannelForm(&host.Widget, *device, true);
    host.Widget.show();
    for (QWidget* control : picker->findChildren<QWidget*>())
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // Every device editor base embeds the picker in its channel parent.
  void EditorBaseEmbedsPicker() {
    TGuiRuntime runtime;
    LoadChannels(runtime);
    TScopedTestEditors editors(dtModbus);
    auto form = TDeviceForm::CreateDeviceForm(nullptr, dtModbus, false);
    auto* picker = form->findChild<TSelectChannelForm*>();
    QVERIFY(picker);
    QCOMPARE(&picker->Device(), &form->Device());
    std::string error;
    auto tag = TTagForm::CreateTagForm(nullptr, &form->Device(), nullptr, false, error);
    QVERIFY(qobject_cast<TScaleForm*>(tag->ScaleSettingsForm()));
  }

  // The comm-port dialog: an unknown rate opens at "9600" and OK stores it; a bad timeout
  // keeps its value; the check box disables the line controls; Cancel changes nothing.
  void CommPortDialog() {
    TGuiRuntime runtime;
    auto runner = std::make_shared<TLoopDialogRunner>();
    UiServices().Dialogs = runner;
    auto device = TConfiguration::CreateDevice(dtModbus);
    TComPortSettings& own = device->OwnPortSettings(1);
    own.SetBaudRate(1000);
    own.SetParity(4);
    own.SetTimeout(250);
    own.SetInterval(7);
    own.SetPortName("/dev/ttyUSB3");
    QString speed, parity;
    bool lineEnabled = false;
    runner->Steps.push_back([&](QDialog& ADialog) {
      auto& form = static_cast<TDeviceCommPortForm&>(ADialog);
      speed = form.SpeedBox->currentText();
      parity = form.ParityBox->currentText();
      form.TimeoutEdit->setText("12x");
      form.IntervalEdit->setText("9");
      form.UseChannelCheckBox->setChecked(true);
      lineEnabled = form.SpeedBox->isEnabled() || form.TimeoutEdit->isEnabled();
      form.UseChannelCheckBox->setChecked(false);
      form.OkButton->click();
    });
    QVERIFY(TDeviceCommPortForm::Execute(nullptr, *device, 1));
    QCOMPARE(speed, QString("9600"));
    QCOMPARE(parity, QString("нет"));
    QVERIFY(!lineEnabled);
    QCOMPARE(own.BaudRate(), 9600);
    QCOMPARE(int(own.Parity()), 0);
    QCOMPARE(own.Timeout(), 250);
    QCOMPARE(own.Interval(), 9);
    QCOMPARE(own.PortName(), std::string("/dev/ttyUSB3"));
    QVERIFY(!device->GetChannelUse(1));
    runner->Steps.push_back([&](QDialog& ADialog) {
      auto& form = static_cast<TDeviceCommPortForm&>(ADialog);
      form.UseChannelCheckBox->setChecked(true);
      form.SpeedBox->setCurrentText("115200");
      form.CancelButton->click();
    });
    QVERIFY(!TDeviceCommPortForm::Execute(nullptr, *device, 1));
    QCOMPARE(own.BaudRate(), 9600);
    QVERIFY(!device->GetChannelUse(1));
  }

  // Scaling off while limiting follows the scale forces manual limits and disables "Шкала".
  void ScaleOffForcesManualLimits() {
    TSimpleTag tag;
    tag.SetvType(5);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(true);
    tag.SetLimitSource(lsScale);
    THost host;
    auto* frame = new TScaleForm(&host.Widget, tag, false);
    host.Widget.show();
    QVERIFY(frame->ScaleSourceRadio->isEnabled() && frame->ScaleSourceRadio->isChecked());
    QVERIFY(!frame->MinLimitEdit->isEnabled());
    frame->EnableScaleBox->setChecked(false);
    QVERIFY(!tag.EnableScale());
    QVERIFY(!frame->ScaleSourceRadio->isEnabled());
    QVERIFY(frame->ManualSourceRadio->isChecked());
    QCOMPARE(tag.LimitSource(), lsManual);
    QVERIFY(frame->MinLimitEdit->isEnabled() && frame->MaxLimitEdit->isEnabled());
    QVERIFY(!frame->MinRawEdit->isEnabled());
  }

  // Limits following the scale take a new engineering minimum at once; choosing "Шкала"
  // copies the whole engineering range.
  void EngineeringRangeFeedsLimits() {
    TSimpleTag tag;
    tag.SetvType(5);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(true);
    tag.SetLimitSource(lsManual);
    tag.SetScale(Value(0.0), Value(1000.0), Value(0.0), Value(10.0));
    tag.SetBounds(Value(1.0), Value(2.0));
    THost host;
    auto* frame = new TScaleForm(&host.Widget, tag, false);
    host.Widget.show();
    frame->ScaleSourceRadio->setChecked(true);
    QCOMPARE(tag.LimitSource(), lsScale);
    QCOMPARE(tag.ResultMin().AsDouble(), 0.0);
    QCOMPARE(tag.ResultMax().AsDouble(), 10.0);
    QCOMPARE(frame->MaxLimitEdit->text(), QString("10"));
    frame->MinEuEdit->setText("-2.5");
    QCOMPARE(tag.MinEu().AsDouble(), -2.5);
    QCOMPARE(tag.ResultMin().AsDouble(), -2.5);
    QCOMPARE(frame->MinLimitEdit->text(), QString("-2.5"));
    frame->MaxRawEdit->setText("4000");
    QCOMPARE(tag.MaxRaw().AsDouble(), 4000.0);
    QCOMPARE(tag.ResultMax().AsDouble(), 10.0);
  }

  // Bad texts mark the edit and keep the value: numbers with the message as hint, the
  // duration without one; a duration beyond 32 bits is refused, not cut.
  void BadTextsKeepValues_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hint");
    QTest::newRow("raw min") << "MinRawEdit" << "1,5" << true;
    QTest::newRow("eu max") << "MaxEuEdit" << "abc" << true;
    QTest::newRow("limit") << "MinLimitEdit" << "" << true;
    QTest::newRow("negative time") << "LimitTimeEdit" << "-5" << false;
    QTest::newRow("time beyond 32 bits") << "LimitTimeEdit" << "4294967296" << false;
  }
  void BadTextsKeepValues() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, hint);
    TSimpleTag tag;
    tag.SetvType(5);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(true);
    tag.SetLimitSource(lsManual);
    tag.SetScale(Value(1.0), Value(2.0), Value(3.0), Value(4.0));
    tag.SetBounds(Value(5.0), Value(6.0));
    tag.SetBoundsTime(700);
    THost host;
    auto* frame = new TScaleForm(&host.Widget, tag, false);
    host.Widget.show();
    auto* line = frame->findChild<QLineEdit*>(edit);
    line->setText(text);
    QVERIFY(MarkedRed(*line));
    QCOMPARE(!line->toolTip().isEmpty(), hint);
    QCOMPARE(tag.MinRaw().AsDouble(), 1.0);
    QCOMPARE(tag.MaxEu().AsDouble(), 4.0);
    QCOMPARE(tag.ResultMin().AsDouble(), 5.0);
    QCOMPARE(tag.BoundsTime(), 700u);
    line->setText("4294967295");
    QVERIFY(!MarkedRed(*line));
    if (edit == "LimitTimeEdit") QCOMPARE(tag.BoundsTime(), 4294967295u);
  }

  // A change of the tag's type: Boolean switches scaling and limiting off and offers the
  // inversion; a number clears and disables the inversion box (the tag's flag stays).
  void DataTypeChangeRules() {
    TSimpleTag tag;
    tag.SetvType(5);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(true);
    tag.SetEnableInverse(true);
    THost host;
    auto* frame = new TScaleForm(&host.Widget, tag, false);
    host.Widget.show();
    QVERIFY(!frame->InverseCheckBox->isEnabled());
    tag.SetvType(11);
    QVERIFY(!tag.EnableScale() && !tag.EnableBounds());
    QVERIFY(!frame->EnableScaleBox->isChecked() && !frame->BoundsCheckBox->isChecked());
    QVERIFY(!frame->EnableScaleBox->isEnabled() && !frame->BoundsCheckBox->isEnabled());
    QVERIFY(frame->InverseCheckBox->isEnabled());
    QVERIFY(!frame->MinRawEdit->isEnabled() && !frame->MinLimitEdit->isEnabled());
    frame->InverseCheckBox->setChecked(true);
    tag.SetvType(2);
    QVERIFY(!frame->InverseCheckBox->isEnabled() && !frame->InverseCheckBox->isChecked());
    QVERIFY(tag.EnableInverse());
    QVERIFY(frame->EnableScaleBox->isEnabled() && frame->BoundsCheckBox->isEnabled());
    tag.SetvType(8);
    QVERIFY(!frame->EnableScaleBox->isEnabled() && !frame->InverseCheckBox->isEnabled());
  }

  // Read-only: every scaling setting shown, every control disabled.
  void ScaleReadOnly() {
    TSimpleTag tag;
    tag.SetvType(11);
    tag.SetEnableScale(true);
    tag.SetEnableBounds(true);
    tag.SetScale(Value(0.0), Value(1.0), Value(2.0), Value(3.0));
    THost host;
    auto* frame = new TScaleForm(&host.Widget, tag, true);
    host.Widget.show();
    QVERIFY(frame->EnableScaleBox->isChecked() && frame->BoundsCheckBox->isChecked());
    QCOMPARE(frame->MaxEuEdit->text(), QString("3"));
    for (QWidget* page : {frame->ScaleTabSheet, frame->LimitTabSheet})
      for (QWidget* control : page->findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control))
          QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }

  // The frame lets go of the tag when it goes: a type change after it is destroyed calls
  // nothing, and a tag editor frees its frames before its tag.
  void FrameLetsGoOfTheTag() {
    TSimpleTag tag;
    tag.SetvType(5);
    {
      THost host;
      new TScaleForm(&host.Widget, tag, false);
      host.Widget.show();
    }
    tag.SetvType(11);
    tag.SetvType(5);
    TGuiRuntime runtime;
    TScopedTestEditors editors(dtModbus);
    auto device = TConfiguration::CreateDevice(dtModbus);
    std::string error;
    auto form = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, false, error);
    QVERIFY(form && form->ScaleSettingsForm());
    form.reset();
  }
};

ZORVU_GUI_TEST(TEditorFramesTest)
#include "EditorFramesTest.moc"
