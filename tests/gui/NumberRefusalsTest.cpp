// A number field never stores what the user did not type. From an empty data folder, every number
// field the window's editors show (the device and tag editors of every kind with their frames, and
// the channels editor) gets, key by key, letters, an empty text and a number past its range: each
// paints it red with its message, OK keeps the editor open with the field in sight, and after
// Cancel the saved file holds what it held (a refused "300" in a Modbus ID once left 30 there). The
// window goes on working. Every kind is walked, so the rows are spread over the window tests' shards.
// Beside the walk, the cases it was written for: letters once stored as 0 (the SEM-3 device number,
// the MQTT default), and refusals that must go with their text.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigKit.h"
#include "DeviceEditorsKit.h"
#include "EditingFixture.h"
#include "FieldRangeKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/XParams.h"
#include "drivers/meters2/upi/UpiPlanner.h"
#include "drivers/modbus/ModbusRegister.h"
#include "foundation/DataFolder.h"
#include "foundation/Value.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/MainForm.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "platform/Registry.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

// Named, not anonymous: the test's lambdas hold these types.
namespace zorvu::guitest::refusals {

// The fields where numbers nobody typed were found in saved files: each must be among those walked.
struct TNamedField {
  TDeviceType Kind;
  bool Tag;
  const char* Edit;
};
constexpr TNamedField NAMED_FIELDS[] = {
    {dtModbus, false, "IDEdit"},          {dtModbus, true, "TagAddressEdit"},
    {dtMercury230, false, "IDEdit"},      {dtMercury230, false, "BuffSizeEdit"},
    {dtMercury230, false, "HourEdit"},    {dtMercury230, false, "MinuteEdit"},
    {dtMercury230, false, "SecondEdit"},  {dtSet4TM03, false, "IDEdit"},
    {dtSet4TM03, false, "MaxBuffSizeEdit"}, {dtProstarPR6100, false, "IDEdit"},
    {dtAbak, false, "IDEdit"},            {dtAbak, false, "ContractHourEdit"},
    {dtVSE, false, "IDEdit"},             {dtSEM3, true, "DeviceNumEdit"},
};

// The data folder as on a machine where the program never ran: no settings, no registry.
bool NoDataFolder() {
  std::error_code ignored;
  for (auto root : {TRegistryRoot::rrLocalMachine, TRegistryRoot::rrCurrentUser})
    std::filesystem::remove(Registry().Store(root).FileName(), ignored);
  std::filesystem::remove_all(GetDataFolder(), ignored);
  std::filesystem::create_directories(GetDataFolder(), ignored);
  return true;
}

constexpr const char* REFUSAL_CHANNELS =
    "<channel type=\"serial\" name=\"Линия\" port=\"/dev/ttyUSB7\" timeout=\"500\"/>"
    "<channel type=\"ethernet\" name=\"Клиент\" host=\"10.0.0.2\" port=\"502\" timeout=\"1000\"/>"
    "<channel type=\"tcpserver\" name=\"Сервер\" port=\"6000\"/>"
    "<channel type=\"snmp\" name=\"Агент\" host=\"127.0.0.1\" port=\"161\"/>";

// One case: an empty data folder, the runtime the kind's editors open on (with a broker; the
// channels case with a channel of each kind), a device "D" of the kind with a tag group "G", and
// the window on them, shown, its dialogs run in their own modal loops.
struct TRefusalCase {
  // ABefore adds what else the window is to show.
  explicit TRefusalCase(TDeviceType AKind, const std::function<void(TRefusalCase&)>& ABefore = nullptr)
      : Runtime(AKind) {
    Device = AddDevice(Config(), AKind, "D");
    Group = AddTagGroup(*Device, "G");
    if (ABefore) ABefore(*this);
    Start();
  }
  // The channels' case: the channels of the file and no device.
  TRefusalCase() : Runtime(dtNone) {
    Config().LoadConfigData(std::string("<root><channels>") + REFUSAL_CHANNELS +
                                "</channels><mqttbrokers/><groups/><devices/></root>",
                            "refusals.cfx");
    Start();
  }
  TConfiguration& Config() { return Runtime.Config(); }

  // The file the configuration saves now, its ciphers read back (each save enciphers afresh).
  std::string Saved() {
    const std::string path = TestFolder() + "/refusals.cfx";
    Config().SaveConfig(path);
    return WithoutCiphers(ReadWholeFile(path));
  }

  // The window's command opens its editor, AStep plays the user in it; true when one opened.
  bool Run(const char* ACommand, TLoopDialogRunner::TStep AStep) {
    const int runs = Runner->Runs;
    Runner->Steps = {std::move(AStep)};
    Window.Action(ACommand)->trigger();
    return Runner->Runs > runs;
  }

  bool Emptied = NoDataFolder();
  TKindRuntime Runtime;
  std::shared_ptr<TLoopDialogRunner> Runner = std::make_shared<TLoopDialogRunner>();
  TMainForm Window;
  TDevice* Device = nullptr;
  TGroup* Group = nullptr;

 private:
  void Start() {
    UiServices().Dialogs = Runner;
    Window.Initialize();
    Window.show();
  }
};

// Where the saved file differs from what it was: the text around the first difference.
QString SavedChange(const std::string& ABefore, const std::string& AAfter) {
  size_t at = 0;
  while (at < ABefore.size() && at < AAfter.size() && ABefore[at] == AAfter[at]) ++at;
  const size_t from = at < 60 ? 0 : at - 60;
  return QString::fromStdString(ABefore.substr(from, 120)) + " became " + QString::fromStdString(AAfter.substr(from, 120));
}

void ClickCancel(QDialog& ADialog) {
  if (ADialog.isVisible()) QTest::mouseClick(Child<QPushButton>(ADialog, "CancelButton"), Qt::LeftButton);
}

// An editor the window opens again and again: Open runs the command with the step, Choose sets up
// what each opening needs (a line chosen), After checks more once the field holds its last refused
// text. The number fields are found as the editor opens and then with every check box ticked (a
// box shows some fields and greys others: "Однократный опрос" greys the periods); each is walked
// in an editor of its own, in the first of the two ways that shows it, and the saved file must
// stay as it was. The walked fields' paths go to AWalked.
struct TEditorWalk {
  std::function<bool(TLoopDialogRunner::TStep)> Open;
  std::function<void(QDialog&)> Choose;
  std::function<QString(QDialog&, QLineEdit&)> After;

  void Run(TRefusalCase& ACase, QStringList& AWalked) const {
    // What the file holds after an OK that changed nothing.
    QVERIFY(Open([this](QDialog& ADialog) {
      if (Choose) Choose(ADialog);
      PressOk(ADialog);
      ClickCancel(ADialog);
    }));
    const std::string before = ACase.Saved();
    QStringList walked;
    for (const bool ticked : {false, true}) {
      const auto prepare = [this, ticked](QDialog& ADialog) {
        if (Choose) Choose(ADialog);
        if (ticked) TickEveryBox(ADialog);
      };
      std::vector<TNumberField> fields;
      QVERIFY(Open([&](QDialog& ADialog) {
        prepare(ADialog);
        // Only what the editor shows as it opens: probing one field may show others (an Omni
        // address sets the tag's type).
        const std::vector<QLineEdit*> shown = ShownEdits(ADialog);
        const auto wasShown = [&shown](QLineEdit* AEdit) {
          return std::find(shown.begin(), shown.end(), AEdit) != shown.end();
        };
        for (const TNumberField& field : NumberFields(ADialog))
          if (wasShown(field.Edit)) fields.push_back(field);
        for (QLineEdit* edit : shown)
          if (std::none_of(fields.begin(), fields.end(), [edit](const TNumberField& AField) { return AField.Edit == edit; }))
            if (std::optional<TNumberField> keyed = KeyedNumberField(*edit)) fields.push_back(*keyed);
        ClickCancel(ADialog);
      }));
      for (const TNumberField& field : fields) {
        if (walked.contains(field.Name())) continue;
        QString failed = "not reached";
        QVERIFY(Open([&](QDialog& ADialog) {
          prepare(ADialog);
          QLineEdit* edit = FieldAt(ADialog, field.Name());
          failed = edit ? QString() : QString("no such field");
          for (const QString& text : RefusedTexts(field))
            if (failed.isEmpty()) failed = TypeRefused(ADialog, *edit, text);
          if (failed.isEmpty() && After) failed = After(ADialog, *edit);
          // A number read only on OK is refused there: OK closes and keeps the setting.
          if (failed.isEmpty() && edit->property(TAKEN_ON_OK_PROPERTY).toBool() && !PressOk(ADialog))
            failed = "OK is held by a number it reads itself";
          ClickCancel(ADialog);
        }));
        QVERIFY2(failed.isEmpty(), qPrintable(field.Name() + ": " + failed));
        const std::string after = ACase.Saved();
        QVERIFY2(after == before, qPrintable(field.Name() + ": the saved file holds a value nobody typed: " +
                                             SavedChange(before, after)));
        walked << field.Name();
      }
    }
    AWalked << walked;
    // The window goes on working: the editor opens again and OK closes it.
    bool closed = false;
    QVERIFY(Open([&](QDialog& ADialog) { closed = PressOk(ADialog); }));
    QVERIFY(closed);
    QVERIFY(ACase.Window.isVisible());
  }
};

// A field of a device editor's block list: a click on another block leaves the block whose field
// holds the refused number in front (else that block would keep a prefix of it unseen).
QString BlockStaysInFront(QDialog& ADialog, QLineEdit& AEdit) {
  QWidget* panel = ADialog.findChild<QWidget*>("BlockPanel");
  if (!panel || !panel->isAncestorOf(&AEdit)) return {};
  // The list beside the panel (each layout names it its own way).
  auto* list = panel->parentWidget()->findChild<QListWidget*>();
  if (!list || list->count() < 2) return {};
  const QString typed = AEdit.text();
  const int shown = list->currentRow() >= 0 ? list->currentRow() : 0;
  QListWidgetItem* other = list->item(shown == 0 ? 1 : 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(other).center());
  if (other->isSelected() || AEdit.text() != typed || EditError(&AEdit).isEmpty() || !AEdit.isVisible())
    return "another block took the block's place";
  return {};
}

// Chooses the list's item as a user does, with the arrow keys.
void ChooseItem(QComboBox& ABox, const QString& AText) {
  ShowPageOf(ABox);
  ABox.setFocus();
  const int target = ABox.findText(AText);
  QVERIFY2(target >= 0, qPrintable(AText));
  while (ABox.currentIndex() != target)
    QTest::keyClick(&ABox, ABox.currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

// Adds a tag to the group through the window, as a user does: named AName, bound to the broker;
// a kind that first asks for the tag's kind gets item AItem. The number of items it offered goes
// to AItems (1 when it asked nothing); the tag made, or null.
TTag* AddTagThroughWindow(TRefusalCase& ACase, const QString& AName, int AItem, int& AItems) {
  AItems = 1;
  TLoopDialogRunner::TStep fill;
  fill = [&](QDialog& ADialog) {
    if (auto* name = ADialog.findChild<QLineEdit*>("TagNameEdit")) {
      TypeInto(*name, AName);
      ChooseBroker(ADialog);
      PressOk(ADialog);
      return;
    }
    // The kind's question comes first; its editor next.
    if (auto* kinds = ADialog.findChild<QComboBox*>()) {
      AItems = kinds->count();
      ChooseItem(*kinds, kinds->itemText(AItem));
    }
    ACase.Runner->Steps.push_front(fill);
    QTest::mouseClick(Child<QPushButton>(ADialog, "OkButton"), Qt::LeftButton);
  };
  ACase.Window.GoToObject(ACase.Group);
  ACase.Runner->Steps = {fill};
  ACase.Window.Action("AddTagMenuItem")->trigger();
  for (int i = 0; i < ACase.Device->Tags().Count(); ++i)
    if (ACase.Device->Tags().GetItem(i)->Name() == AName.toStdString()) return ACase.Device->Tags().GetItem(i);
  return nullptr;
}

// The ABAK+ adds its tags through a selector of its parameters, dragged into a list: the walk
// puts its tag in the group, bound to the first parameter of the device's base, and shows it.
TTag* AddAbakTag(TRefusalCase& ACase, const QString& AName) {
  auto* abak = dynamic_cast<TAbakDevice*>(ACase.Device);
  if (!abak || !abak->XParams() || abak->XParams()->Groups().Count() == 0) return nullptr;
  const TSubGroupsList& subGroups = abak->XParams()->Groups().GetItem(0)->SubGroups();
  if (subGroups.Count() == 0 || subGroups.GetItem(0)->Params().Count() == 0) return nullptr;
  std::unique_ptr<TTag> tag = abak->CreateTag();
  auto* bound = dynamic_cast<TAbakTag*>(tag.get());
  if (!bound) return nullptr;
  bound->SetName(AName.toStdString());
  bound->SetGroup(ACase.Group);
  bound->SetAbakOwner(abak);
  bound->SetAbakTagname(subGroups.GetItem(0)->Params().GetItem(0)->Tag());
  abak->InsertTag(std::move(tag));
  abak->UpdateTagsNames();
  ACase.Window.GoToObject(ACase.Device);
  return bound;
}

// Each of the kind's named fields is among the walked ones.
void CheckNamedWalked(TDeviceType AKind, bool ATag, const QStringList& AWalked) {
  for (const TNamedField& named : NAMED_FIELDS)
    if (named.Kind == AKind && named.Tag == ATag)
      QVERIFY2(std::any_of(AWalked.begin(), AWalked.end(),
                           [&named](const QString& APath) { return APath.endsWith(named.Edit); }),
               qPrintable(QString("%1 is not walked as a number field: %2").arg(named.Edit, AWalked.join(", "))));
}

// The MQTT tag editor's data type list (the MQTT page has a list of that name too).
QComboBox* DataTypeList(QDialog& ADialog) {
  return Child<QWidget>(ADialog, "SettingsSheet")->findChild<QComboBox*>("DataFormatBox");
}

// A tag "T" of the case's device in its group: a SEM-3 instantaneous value of device 500, an MQTT
// Int with the default 5, or a Modbus register at 100.
TTag* AddNumberTag(TRefusalCase& ACase) {
  std::unique_ptr<TTag> tag = ACase.Device->CreateTag();
  tag->SetName("T");
  tag->SetGroup(ACase.Group);
  if (auto* upi = dynamic_cast<TUPITag*>(tag.get())) {
    upi->VauleType = TUPITag::vtCurrent;
    upi->DeviceNumber = 500;
  }
  if (auto* mqtt = dynamic_cast<TDefaultValueTag*>(tag.get())) {
    mqtt->SetvType(varInt64);
    mqtt->SetEnableDefault(true);
    mqtt->SetDefaultValue(Value(int64_t(5)));
  }
  if (auto* reg = dynamic_cast<TModbusRegister*>(tag.get())) {
    reg->SetAddr(100);
    reg->SetWriteAddr(100);
  }
  TTag* added = tag.get();
  ACase.Device->InsertTag(std::move(tag));
  ACase.Device->UpdateTagsNames();
  return added;
}

// The channels editor's fields each channel kind shows; each must be walked.
constexpr const char* CHANNEL_FIELDS[] = {"TimeoutEdit", "DelayEdit", "IntervalEdit", "EthernetPanel/PortEdit",
                                          "ReconnectEdit", "ClientInactiveTimeEdit", "ServerPortEdit",
                                          "InactivePeriodEdit", "PortEditSNMP"};

}  // namespace zorvu::guitest::refusals

using namespace zorvu::guitest::refusals;

class TNumberRefusalsTest : public QObject {
  Q_OBJECT
 private slots:
  void EveryNumberField_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("editor");
    int row = 0;
    const auto add = [&row](int AKind, const char* AEditor, const QString& AName) {
      if (InGuiShard(row++)) QTest::newRow(qPrintable(AName)) << AKind << QString(AEditor);
    };
    add(dtNone, "channels", "channels");
    for (TDeviceType kind : TDeviceForm::RegisteredTypes())
      add(int(kind), "device", QString("%1 %2 device").arg(int(kind)).arg(QString::fromStdString(GetDeviceTypeString(kind))));
    for (TDeviceType kind : TTagForm::RegisteredTypes())
      add(int(kind), "tag", QString("%1 %2 tag").arg(int(kind)).arg(QString::fromStdString(GetDeviceTypeString(kind))));
  }

  void EveryNumberField() {
    QFETCH(int, kind);
    QFETCH(QString, editor);
    const TDeviceType type = TDeviceType(kind);
    QStringList walked;
    if (editor == "channels") {
      TRefusalCase c;
      QTreeWidget* view = nullptr;
      for (const char* line : {"Линия", "Клиент", "Сервер", "Агент"}) {
        // The channel's line clicked, as a user chooses it.
        const auto choose = [&view, line](QDialog& ADialog) {
          view = Child<QTreeWidget>(ADialog, "ChannelsView");
          QTreeWidgetItem* item = view->findItems(QString::fromUtf8(line), Qt::MatchExactly, 0).value(0);
          QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(item).center());
        };
        // A refused number keeps its channel in front: a click on another line leaves it there.
        const auto staysInFront = [&view, line](QDialog&, QLineEdit& AEdit) -> QString {
          const QString typed = AEdit.text();
          QTreeWidgetItem* other = view->topLevelItem(view->topLevelItem(0)->text(0) == QString::fromUtf8(line) ? 1 : 0);
          QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(other).center());
          if (view->currentItem()->text(0) != QString::fromUtf8(line) || AEdit.text() != typed ||
              EditError(&AEdit).isEmpty() || !AEdit.isVisible())
            return "another line took the channel's place";
          return {};
        };
        TEditorWalk walk{[&c](TLoopDialogRunner::TStep AStep) { return c.Run("ChannelsMenuItem", std::move(AStep)); },
                         choose, staysInFront};
        walk.Run(c, walked);
        if (QTest::currentTestFailed()) return;
      }
      for (const char* field : CHANNEL_FIELDS)
        QVERIFY2(std::any_of(walked.begin(), walked.end(), [field](const QString& APath) { return APath.endsWith(field); }),
                 qPrintable(QString("%1 is not walked: %2").arg(field, walked.join(", "))));
      return;
    }
    TRefusalCase c(type);
    if (editor == "device") {
      const auto open = [&c](TLoopDialogRunner::TStep AStep) {
        c.Window.GoToObject(c.Device);
        return c.Run("EditDeviceMenuItem", std::move(AStep));
      };
      TEditorWalk{open, nullptr, BlockStaysInFront}.Run(c, walked);
      if (QTest::currentTestFailed()) return;
      CheckNamedWalked(type, false, walked);
      return;
    }
    // A tag of each kind the device's tags come in (the SEM-3 asks which), made in the window.
    int items = 1;
    for (int item = 0; item < items; ++item) {
      TTag* tag = type == dtAbak ? AddAbakTag(c, "T") : AddTagThroughWindow(c, QString("T%1").arg(item), item, items);
      QVERIFY2(tag, "no tag was made");
      const auto open = [&c, tag](TLoopDialogRunner::TStep AStep) {
        c.Window.GoToTag(tag);
        return c.Run("EditTagMenuItem", std::move(AStep));
      };
      TEditorWalk{open, nullptr, nullptr}.Run(c, walked);
      if (QTest::currentTestFailed()) return;
    }
    CheckNamedWalked(type, true, walked);
  }

};

ZORVU_GUI_TEST_SPREAD_ROWS(TNumberRefusalsTest)

// The faults the walk was written for, each in its own case.
class TNumberRefusalCasesTest : public QObject {
  Q_OBJECT
 private slots:
  // Texts that are no number of the tag's type leave its setting as it was: the SEM-3 device
  // number once became 0 for letters, the MQTT default once became a red 0 when its type changed
  // (the default keeps its text, and OK waits for one the type takes), and an empty hexadecimal
  // Modbus address once read as 0000.
  void TagKeepsItsNumber_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("tick");   // a check box clicked first ("" none)
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("type");   // the data type chosen after typing ("" none)
    QTest::addColumn<QString>("shown");  // what the field shows then
    QTest::addColumn<QString>("kept");   // in the saved file
    const auto add = [](const char* AName, TDeviceType AKind, const char* AEdit, const char* ATick,
                        const char* ATyped, const char* AType, const char* AShown, const char* AKept) {
      QTest::newRow(AName) << int(AKind) << QString(AEdit) << QString(ATick) << QString(ATyped) << QString(AType)
                           << QString(AShown) << QString(AKept);
    };
    add("SEM-3 device number x9", dtSEM3, "DeviceNumEdit", "", "x9", "", "x9", "devnum=\"500\"");
    add("SEM-3 device number empty", dtSEM3, "DeviceNumEdit", "", "", "", "", "devnum=\"500\"");
    add("MQTT Int default abc", dtMQTT, "DefaultValueEdit", "", "abc", "", "abc", "defval=\"5\"");
    add("MQTT Int default abc, then Float", dtMQTT, "DefaultValueEdit", "", "abc", "Float", "abc", "defval=\"5\"");
    add("MQTT Int default empty, then Float", dtMQTT, "DefaultValueEdit", "", "", "Float", "", "defval=\"5\"");
    add("Modbus hexadecimal address empty", dtModbus, "TagAddressEdit", "HexAddCheckBox", "", "", "",
        "addr=\"100\"");
  }
  void TagKeepsItsNumber() {
    QFETCH(int, kind);
    QFETCH(QString, edit);
    QFETCH(QString, tick);
    QFETCH(QString, typed);
    QFETCH(QString, type);
    QFETCH(QString, shown);
    QFETCH(QString, kept);
    TTag* tag = nullptr;
    TRefusalCase c{TDeviceType(kind), [&tag](TRefusalCase& ACase) { tag = AddNumberTag(ACase); }};
    c.Window.GoToTag(tag);
    const std::string before = c.Saved();
    QVERIFY(before.find(kept.toStdString()) != std::string::npos);
    QString failed = "not reached";
    QVERIFY(c.Run("EditTagMenuItem", [&](QDialog& ADialog) {
      QLineEdit* field = Child<QLineEdit>(ADialog, qPrintable(edit));
      if (!tick.isEmpty()) QTest::mouseClick(Child<QCheckBox>(ADialog, qPrintable(tick)), Qt::LeftButton);
      TypeInto(*field, typed);
      if (!type.isEmpty()) ChooseItem(*DataTypeList(ADialog), type);
      if (field->text() != shown)
        failed = "shows \"" + field->text() + "\"";
      else if (!MarkedRed(*field) || EditError(field).isEmpty())
        failed = "not marked";
      else if (PressOk(ADialog))
        failed = "OK took it";
      else
        failed.clear();
      ClickCancel(ADialog);
    }));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(c.Saved(), before);
  }

  // A refusal lasts as long as its text and no longer. In the channels editor, the inactivity
  // time's refusal outlives a new timeout (whose own check looks at the stored time) and goes
  // with its deleted channel; an MQTT default refused for an Int goes when the type becomes Bool;
  // the MQTT page's digits field, filled again from the tag when its page comes back, is no
  // longer refused.
  void RefusalsLastWithTheirText_data() {
    QTest::addColumn<QString>("field");
    for (const char* field : {"channel inactivity time", "MQTT default", "MQTT digits"})
      QTest::newRow(field) << QString(field);
  }
  void RefusalsLastWithTheirText() {
    QFETCH(QString, field);
    if (field == "channel inactivity time") {
      TRefusalCase c;
      c.Runtime.Prompts().Answers = {TPromptAnswer::paYes};
      QString failed = "not reached";
      QVERIFY(c.Run("ChannelsMenuItem", [&failed](QDialog& ADialog) {
        auto* view = Child<QTreeWidget>(ADialog, "ChannelsView");
        QTreeWidgetItem* client = view->findItems(QString::fromUtf8("Клиент"), Qt::MatchExactly, 0).value(0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(client).center());
        QLineEdit* inactive = Child<QLineEdit>(ADialog, "ClientInactiveTimeEdit");
        TypeInto(*inactive, "abc");
        TypeInto(*Child<QLineEdit>(ADialog, "TimeoutEdit"), "2000");
        if (inactive->text() != "abc" || !RefusedNumber(*inactive))
          failed = "a new timeout took the inactivity time's refusal";
        else if (PressOk(ADialog))
          failed = "OK took the refused inactivity time";
        else
          failed.clear();
        QTest::mouseClick(Child<QPushButton>(ADialog, "DeleteButton"), Qt::LeftButton);
        if (failed.isEmpty() && !PressOk(ADialog)) failed = "OK is refused for a deleted channel";
        ClickCancel(ADialog);
      }));
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      QVERIFY(c.Saved().find("Клиент") == std::string::npos);
    } else if (field == "MQTT default") {
      TTag* tag = nullptr;
      TRefusalCase c{dtMQTT, [&tag](TRefusalCase& ACase) { tag = AddNumberTag(ACase); }};
      c.Window.GoToTag(tag);
      bool closed = false;
      QVERIFY(c.Run("EditTagMenuItem", [&closed](QDialog& ADialog) {
        TypeInto(*Child<QLineEdit>(ADialog, "DefaultValueEdit"), "abc");
        ChooseItem(*DataTypeList(ADialog), "Bool");
        closed = PressOk(ADialog);
        ClickCancel(ADialog);
      }));
      QVERIFY(closed);
      QVERIFY(c.Saved().find("abc") == std::string::npos);
    } else {
      TRefusalCase c{dtMercury230};
      int items = 1;
      TTag* tag = AddTagThroughWindow(c, "T", 0, items);
      QVERIFY(tag);
      c.Window.GoToTag(tag);
      QString failed = "not reached";
      QVERIFY(c.Run("EditTagMenuItem", [&failed](QDialog& ADialog) {
        QLineEdit* points = Child<QLineEdit>(ADialog, "PointsEdit");
        TypeInto(*points, "xyz");
        LookAtAnotherPage(*points);
        ShowPageOf(*points);
        if (points->text() == "xyz" || RefusedNumber(*points))
          failed = "the page shows the tag's digits as refused";
        else if (!PressOk(ADialog))
          failed = "OK is refused";
        else
          failed.clear();
        ClickCancel(ADialog);
      }));
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
  }
};

ZORVU_GUI_TEST(TNumberRefusalCasesTest)
#include "NumberRefusalsTest.moc"
