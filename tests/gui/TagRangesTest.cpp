// What a tag editor accepts, the file keeps: for every registered kind, each whole-number field of
// a new tag's editor set to its lowest and its highest value, OK pressed, the configuration saved
// and loaded again, and the field shows the same value; through the kind's CSV file too, for the
// fields its CSV carries. One past each bound is refused by the editor with its message.
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigKit.h"
#include "EditingFixture.h"
#include "FieldRangeKit.h"
#include "GuiTestRegistry.h"
#include "gui/editors/EditorForms.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/ImportCSVDevice.h"
#include "model/TagsList.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// A tag made through the editor: the field (its path and bounds) and the bound typed into it.
struct TRangeTag {
  std::string Name;
  TNumberField Field;
  bool Low;
};

std::string RangesFolder(int AKind) {
  const std::string folder = TestFolder() + "/tag-ranges/" + std::to_string(AKind);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TTag* RangeTagNamed(TDevice& ADevice, const std::string& AName) {
  for (int i = 0; i < ADevice.Tags().Count(); ++i)
    if (ADevice.Tags().GetItem(i)->Name() == AName) return ADevice.Tags().GetItem(i);
  return nullptr;
}

// The text the kind's editor shows in the field for a tag of the device.
QString RangeFieldText(TEditorRunner& ARunner, TDevice& ADevice, TTag& ATag, const TNumberField& AField) {
  QString shown = "<no editor>";
  ARunner.Step = [&](QDialog& AEditor) {
    QLineEdit* edit = FieldAt(AEditor, AField.Name());
    shown = edit ? edit->text() : QString("<no field>");
    QTest::mouseClick(AEditor.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
  };
  TTagForm::ShowTagForm(nullptr, &ADevice, ATag.Group(), &ATag, false);
  return shown;
}

// A CSV line of a tag without its name (also where a topic is made of it), which is what sets two
// tags' lines apart otherwise.
std::string CsvLineWithoutName(const TTag& ATag) {
  std::string line = ATag.MakeCSVExportString();
  for (size_t at = line.find(ATag.Name()); at != std::string::npos; at = line.find(ATag.Name(), at))
    line.erase(at, ATag.Name().size());
  return line;
}

}  // namespace

class TTagRangesTest : public QObject {
  Q_OBJECT
 private slots:
  void EditorSaveLoadAndCsvKeepEveryBound_data() {
    KindRows(TTagForm::RegisteredTypes());
  }

  void EditorSaveLoadAndCsvKeepEveryBound() {
    QFETCH(int, kind);
    TKindRuntime runtime{TDeviceType(kind)};
    TConfiguration& config = runtime.Config();
    TDevice* device = AddDevice(config, TDeviceType(kind), "D");
    QVERIFY(device);
    TGroup* group = AddTagGroup(*device, "G");
    std::shared_ptr<TEditorRunner> runner = InstallEditorRunner();

    // The whole-number fields, found by typing into them (the decimal ones are the scale's and
    // the limits', which no loader bounds).
    std::vector<TNumberField> fields;
    runner->Step = [&](QDialog& AEditor) {
      ChooseBroker(AEditor);
      for (const TNumberField& field : NumberFields(AEditor))
        if (!field.Float) fields.push_back(field);
      // Every field whose check declared a range is among them.
      for (QLineEdit* edit : ShownEdits(AEditor))
        if (edit->property(RANGE_MIN_PROPERTY).isValid())
          QVERIFY2(std::any_of(fields.begin(), fields.end(),
                               [edit](const TNumberField& AField) { return AField.Name() == EditPath(*edit); }),
                   qPrintable(EditPath(*edit) + " declares a range and is not walked"));
      QTest::mouseClick(AEditor.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
    };
    TTagForm::ShowTagForm(nullptr, device, group, nullptr, false);
    if (QTest::currentTestFailed()) return;
    if (fields.empty()) QSKIP("the kind's tag editor has no number field");

    // A new tag for each field and bound, the value typed and OK pressed.
    std::vector<TRangeTag> made;
    for (const TNumberField& field : fields)
      for (const bool low : {true, false}) {
        const std::string name = "R" + std::to_string(made.size());
        QString refused;
        runner->Step = [&](QDialog& AEditor) {
          TypeInto(*AEditor.findChild<QLineEdit*>("TagNameEdit"), QString::fromStdString(name));
          ChooseBroker(AEditor);
          QLineEdit* edit = FieldAt(AEditor, field.Name());
          TypeInto(*edit, BoundText(field, low));
          refused = EditError(edit);
          PressOk(AEditor);
        };
        std::unique_ptr<TTag> tag;
        const bool accepted = TTagForm::ShowTagForm(nullptr, device, group, nullptr, false, &tag);
        const QString where = QString("%1 = %2: %3").arg(field.Name(), BoundText(field, low), refused);
        QVERIFY2(accepted && tag, qPrintable(where));
        device->AddTag(std::move(tag));
        made.push_back({name, field, low});
      }
    device->UpdateTagsNames();

    // One past each bound: refused with the field's message, and OK keeps the editor open.
    for (const TNumberField& field : fields) {
      for (const bool low : {true, false}) {
        const QString value = PastBound(field, low);
        QString refused;
        bool typed = false;
        bool shown = false;
        runner->Step = [&](QDialog& AEditor) {
          TypeInto(*AEditor.findChild<QLineEdit*>("TagNameEdit"), "Out");
          ChooseBroker(AEditor);
          QLineEdit* edit = FieldAt(AEditor, field.Name());
          TypeInto(*edit, value);
          // A field that takes digits only never shows the "-" of a number below 0.
          typed = edit->text() == value;
          refused = typed ? EditError(edit) : QString("not typed");
          // The user looks at another page before OK: the refusal brings the field back in sight.
          LookAtAnotherPage(*edit);
          PressOk(AEditor);
          shown = edit->isVisible();
        };
        const int open = runner->LeftOpen;
        const bool accepted = TTagForm::ShowTagForm(nullptr, device, group, nullptr, false);
        const QString where = QString("%1 = %2").arg(field.Name(), value);
        QVERIFY2(!refused.isEmpty(), qPrintable(where));
        if (typed) QVERIFY2(!accepted && runner->LeftOpen == open + 1, qPrintable(where));
        if (typed) QVERIFY2(shown, qPrintable(where + " is not shown after OK"));
      }
    }

    // Saved and loaded again: every tag, every value as typed.
    const std::string folder = RangesFolder(kind);
    config.SaveConfig(folder + "/tags.cfx");
    QVERIFY2(config.ErrorMessage().empty(), config.ErrorMessage().c_str());
    {
      TConfiguration loaded;
      SetConfiguration(&loaded);
      loaded.LoadConfig(folder + "/tags.cfx");
      TDevice* again = FindDevice(loaded, "D");
      for (const TRangeTag& tag : made) {
        TTag* found = again ? RangeTagNamed(*again, tag.Name) : nullptr;
        QVERIFY2(found, tag.Name.c_str());
        const QString shown = RangeFieldText(*runner, *again, *found, tag.Field);
        QVERIFY2(shown == BoundText(tag.Field, tag.Low),
                 qPrintable(QString("%1 = %2, after the load %3")
                                .arg(tag.Field.Name(), BoundText(tag.Field, tag.Low), shown)));
      }
      SetConfiguration(&config);
    }

    // Through the kind's CSV file: each field the file carries comes back as typed.
    auto* csv = dynamic_cast<TImportCSVDevice*>(device);
    if (!csv || !device->EnableExport()) return;
    csv->ExportTo(folder + "/tags.csv");
    TDevice* imported = AddDevice(config, TDeviceType(kind), "C");
    auto* importer = dynamic_cast<TImportCSVDevice*>(imported);
    const size_t boxes = runtime.Prompts().Texts.size();
    importer->ImportFrom(folder + "/tags.csv");
    QCOMPARE(runtime.Prompts().Texts.size(), boxes);
    for (size_t i = 0; i + 1 < made.size(); i += 2) {
      // A field the file carries sets the lowest value's line apart from the highest's.
      if (CsvLineWithoutName(*RangeTagNamed(*device, made[i].Name)) == CsvLineWithoutName(*RangeTagNamed(*device, made[i + 1].Name)))
        continue;
      for (const TRangeTag& tag : {made[i], made[i + 1]}) {
        TTag* found = RangeTagNamed(*imported, tag.Name);
        QVERIFY2(found, tag.Name.c_str());
        const QString shown = RangeFieldText(*runner, *imported, *found, tag.Field);
        QVERIFY2(shown == BoundText(tag.Field, tag.Low),
                 qPrintable(QString("%1 = %2, after the CSV import %3")
                                .arg(tag.Field.Name(), BoundText(tag.Field, tag.Low), shown)));
      }
    }
  }
};

ZORVU_GUI_TEST(TTagRangesTest)
#include "TagRangesTest.moc"
