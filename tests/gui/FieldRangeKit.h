#pragma once
// The number fields of an editor as a user finds them: every edit on its panel that marks a
// text that is no number, with the lowest and the highest value it takes, found by typing (the
// editor's own check decides, whatever it is built from). Device and tag editors alike: a
// round trip sets each field to a bound, presses OK, saves, loads and opens the editor again.
// Tag editors open modally: a runner plays the user inside their loop.
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "OPCEditorsFixture.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTypes.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu::guitest {

// The runtime the editors of a device kind open on: the OPC client kinds read the connection
// list of the configuration's clients part, the MQTT kind comes from the MQTT part with its
// brokers. Its configuration is GetConfiguration().
inline std::shared_ptr<void> EditorRuntime(TDeviceType AKind) {
  if (AKind == dtOPCDAServer || AKind == dtOPCUAServer) {
    auto runtime = std::make_shared<TOPCGuiRuntime>();
    runtime->Load();
    return runtime;
  }
  auto runtime = std::make_shared<TGuiRuntime>();
  if (AKind == dtMQTT) {
    RegisterMQTTBrokers();
    RegisterMQTTDeviceKind();
  }
  return runtime;
}

// The runtime and configuration the tag editors of a kind open on, with one MQTT broker (a tag
// keeps its MQTT settings only when bound to one): the OPC client kinds need the clients'
// connection list, the MQTT kind its device kind.
class TKindRuntime {
 public:
  explicit TKindRuntime(TDeviceType AKind) {
    static const std::string broker = "<mqttbrokers><broker name=\"Брокер\" host=\"127.0.0.1\"/></mqttbrokers>";
    const auto withBroker = [](std::string AXml) {
      const size_t at = AXml.find("<mqttbrokers/>");
      return at == std::string::npos ? AXml : AXml.replace(at, 14, broker);
    };
    if (AKind == dtOPCDAServer || AKind == dtOPCUAServer) {
      FOpc = std::make_unique<TOPCGuiRuntime>();
      RegisterMQTTBrokers();
      FOpc->Load(withBroker(OPCEditorsConfig()));
      return;
    }
    FPlain = std::make_unique<TGuiRuntime>();
    RegisterMQTTBrokers();
    if (AKind == dtMQTT) RegisterMQTTDeviceKind();
    FPlain->Load("<root>" + broker + "<groups/><devices/></root>");
  }
  TConfiguration& Config() { return FOpc ? FOpc->Config() : FPlain->Config(); }
  TFakePrompts& Prompts() { return FOpc ? *FOpc->Base.Prompts : *FPlain->Prompts; }

 private:
  std::unique_ptr<TOPCGuiRuntime> FOpc;
  std::unique_ptr<TGuiRuntime> FPlain;
};

// Plays the user in each dialog the window runs while it lives, inside the dialog's own modal
// loop (a tag editor is opened modally by TTagForm::ShowTagForm): an editor with a name field
// gets the step; another dialog (a kind's question before its tag editor) is answered OK. A
// dialog still open after its step is counted and closed past its close rule.
class TEditorRunner : public gui::IDialogRunner {
 public:
  using TStep = std::function<void(QDialog&)>;
  explicit TEditorRunner(const char* ANameEdit = "TagNameEdit")
      : FNameEdit(ANameEdit), FSaved(gui::UiServices().Dialogs) {}
  ~TEditorRunner() override { gui::UiServices().Dialogs = FSaved; }
  int Exec(QDialog& ADialog) override {
    QPointer<QDialog> dialog(&ADialog);
    QTimer::singleShot(0, &ADialog, [this, dialog] {
      if (!dialog) return;
      // A kind's question before its editor (SEM3's tag type) is a tag form too, without a name.
      if (dialog->findChild<QLineEdit*>(FNameEdit)) {
        if (Step) Step(*dialog);
      } else if (auto* ok = dialog->findChild<QPushButton*>("OkButton")) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else if (auto* other = dialog->findChild<QPushButton*>("OKButton")) {
        QTest::mouseClick(other, Qt::LeftButton);
      }
      if (dialog && dialog->isVisible()) {
        ++LeftOpen;
        dialog->QDialog::done(QDialog::Rejected);
      }
    });
    return ADialog.exec();
  }
  TStep Step;
  int LeftOpen = 0;

 private:
  const char* FNameEdit;
  std::shared_ptr<gui::IDialogRunner> FSaved;
};

// Installs a runner for the scope of the pointer.
inline std::shared_ptr<TEditorRunner> InstallEditorRunner() {
  auto runner = std::make_shared<TEditorRunner>();
  gui::UiServices().Dialogs = runner;
  return runner;
}

// One QTest row per kind, named "<code> <kind>".
inline void KindRows(const std::vector<TDeviceType>& AKinds) {
  QTest::addColumn<int>("kind");
  for (TDeviceType kind : AKinds) {
    const std::string name = kind == dtNone ? "plain" : GetDeviceTypeString(kind);
    QTest::newRow(qPrintable(QString("%1 %2").arg(int(kind)).arg(QString::fromStdString(name)))) << int(kind);
  }
}

// The edit's names from the dialog down ("TabSheet2/LinkBox/TryCountEdit"): an edit's name may
// repeat in frames, its path does not, and another editor of the kind finds it by it.
inline QString EditPath(const QWidget& AEdit) {
  QStringList names;
  for (const QWidget* w = &AEdit; w && !w->isWindow(); w = w->parentWidget())
    if (!w->objectName().isEmpty()) names.prepend(w->objectName());
  return names.join('/');
}

// Brings up the page that holds the control.
inline void ShowPageOf(QWidget& AControl) {
  for (QWidget* w = &AControl; w && w->parentWidget(); w = w->parentWidget())
    if (auto* pages = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()))
      if (pages->indexOf(w) >= 0) pages->setCurrentWidget(w);
}

// Clicks the tab of another page than the one that holds the control, where there is one.
inline void LookAtAnotherPage(QWidget& AControl) {
  for (QWidget* w = &AControl; w && w->parentWidget(); w = w->parentWidget())
    if (auto* pages = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()); pages && pages->indexOf(w) >= 0) {
      const int other = pages->indexOf(w) == 0 ? 1 : 0;
      if (other < pages->count() && pages->isTabEnabled(other))
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(other).center());
      return;
    }
}

// Replaces a field's text as a user does: its page brought up, everything selected, the new text typed.
inline void TypeInto(QLineEdit& AEdit, const QString& AText) {
  ShowPageOf(AEdit);
  AEdit.setFocus();
  AEdit.selectAll();
  if (AText.isEmpty())
    QTest::keyClick(&AEdit, Qt::Key_Delete);
  else
    QTest::keyClicks(&AEdit, AText);
}

// The edit at APath (EditPath) in another editor of the kind, its page shown; null when it has none.
inline QLineEdit* FieldAt(QDialog& ADialog, const QString& APath) {
  for (QLineEdit* edit : ADialog.findChildren<QLineEdit*>())
    if (EditPath(*edit) == APath) {
      ShowPageOf(*edit);
      return edit;
    }
  return nullptr;
}

// A number field: its edit (while the editor lives), its path, and the bounds it takes.
struct TNumberField {
  QLineEdit* Edit = nullptr;
  QString Label;
  bool Float = false;
  int64_t Low = 0, High = 0;           // a whole-number field
  double FloatLow = 0, FloatHigh = 0;  // a field that takes a decimal point
  const QString& Name() const { return Label; }
};

// Typed into the field: true when the editor takes it (no mark).
inline bool FieldTakes(QLineEdit& AEdit, const QString& AText) {
  AEdit.setText(AText);
  return EditError(&AEdit).isEmpty();
}

inline QString IntText(int64_t AValue) { return QString::number(static_cast<qlonglong>(AValue)); }
inline QString FloatText(double AValue) { return QString::number(AValue, 'g', 17); }

// The text of the value past ABound on its outer side (empty when none can be typed).
inline QString PastBound(const TNumberField& AField, bool ALow) {
  if (AField.Float) {
    const double past = std::nextafter(ALow ? AField.FloatLow : AField.FloatHigh, ALow ? -INFINITY : INFINITY);
    return std::isfinite(past) ? FloatText(past) : QString(ALow ? "-1e309" : "1e309");
  }
  const int64_t bound = ALow ? AField.Low : AField.High;
  if (ALow) return bound == std::numeric_limits<int64_t>::min() ? QString("-9223372036854775809") : IntText(bound - 1);
  return bound == std::numeric_limits<int64_t>::max() ? QString("9223372036854775808") : IntText(bound + 1);
}

inline QString BoundText(const TNumberField& AField, bool ALow) {
  if (AField.Float) return FloatText(ALow ? AField.FloatLow : AField.FloatHigh);
  return IntText(ALow ? AField.Low : AField.High);
}

namespace detail {

// Doubles in the order of their values as integers, so a bisection on them walks the values.
inline int64_t OrderOf(double AValue) {
  int64_t bits = 0;
  std::memcpy(&bits, &AValue, sizeof bits);
  return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
}
inline double ValueOf(int64_t AOrder) {
  const int64_t bits = AOrder < 0 ? std::numeric_limits<int64_t>::min() - AOrder : AOrder;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The last taken point from ATaken (taken) towards AFar (refused or the end), by bisection.
template <class TTakes>
int64_t Edge(int64_t ATaken, int64_t AFar, TTakes ATakes) {
  if (ATakes(AFar)) return AFar;
  while ((ATaken < AFar ? static_cast<__int128>(AFar) - ATaken : static_cast<__int128>(ATaken) - AFar) > 1) {
    const int64_t mid = static_cast<int64_t>((static_cast<__int128>(ATaken) + AFar) / 2);
    (ATakes(mid) ? ATaken : AFar) = mid;
  }
  return ATaken;
}

}  // namespace detail

// The bounds of an edit that takes some number; nothing when it takes none (a text field).
inline std::optional<TNumberField> ProbeField(QLineEdit& AEdit) {
  const QString shown = AEdit.text();
  if (FieldTakes(AEdit, "x")) {
    AEdit.setText(shown);
    return std::nullopt;
  }
  TNumberField field{&AEdit, EditPath(AEdit)};
  std::optional<int64_t> seed;
  // The low end its check declared, if any, for a field whose range holds none of the usual seeds.
  const QVariant declared = AEdit.property(gui::RANGE_MIN_PROPERTY);
  const QString low = declared.isValid() ? IntText(declared.toLongLong()) : QString("1");
  for (const QString& text : {shown, QString("1"), QString("0"), QString("100"), low}) {
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    if (number && FieldTakes(AEdit, text)) {
      seed = value;
      break;
    }
  }
  // A field whose check declared a whole-number range is one, even where its own parser reads
  // more (a Modbus address "100.5" is register 100, bit 5).
  field.Float = FieldTakes(AEdit, "0.5") && !AEdit.property(gui::RANGE_MIN_PROPERTY).isValid();
  if (field.Float) {
    const int64_t start = detail::OrderOf(seed ? double(*seed) : 0.5);
    const auto takes = [&AEdit](int64_t AOrder) { return FieldTakes(AEdit, FloatText(detail::ValueOf(AOrder))); };
    field.FloatLow = detail::ValueOf(detail::Edge(start, detail::OrderOf(-std::numeric_limits<double>::max()), takes));
    field.FloatHigh = detail::ValueOf(detail::Edge(start, detail::OrderOf(std::numeric_limits<double>::max()), takes));
  } else {
    if (!seed) {
      AEdit.setText(shown);
      return std::nullopt;
    }
    const auto takes = [&AEdit](int64_t AValue) { return FieldTakes(AEdit, IntText(AValue)); };
    field.Low = detail::Edge(*seed, std::numeric_limits<int64_t>::min(), takes);
    field.High = detail::Edge(*seed, std::numeric_limits<int64_t>::max(), takes);
  }
  AEdit.setText(shown);
  return field;
}

// The editor's enabled controls of class T that a user can reach, each page of its page
// controls shown in turn, in the order the editor holds them; the first page current again.
template <class T>
std::vector<T*> ReachableControls(QDialog& ADialog) {
  auto* panel = ADialog.findChild<QWidget*>("MainPanel");
  QWidget& root = panel ? *panel : ADialog;
  const QList<T*> all = root.template findChildren<T*>();
  std::vector<bool> reached(all.size(), false);
  const auto look = [&] {
    QCoreApplication::processEvents();
    for (qsizetype i = 0; i < all.size(); ++i)
      if (all[i]->isVisibleTo(&ADialog)) reached[i] = true;
  };
  look();
  for (QTabWidget* pages : root.findChildren<QTabWidget*>()) {
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      look();
    }
    pages->setCurrentIndex(0);
  }
  std::vector<T*> controls;
  for (qsizetype i = 0; i < all.size(); ++i)
    if (reached[i] && all[i]->isEnabled()) controls.push_back(all[i]);
  return controls;
}

// The editable edits a user can reach (a spin box's own edit left out).
inline std::vector<QLineEdit*> ShownEdits(QDialog& ADialog) {
  std::vector<QLineEdit*> edits;
  for (QLineEdit* edit : ReachableControls<QLineEdit>(ADialog))
    if (!edit->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(edit->parentWidget())) edits.push_back(edit);
  return edits;
}

// Every check box a user can reach ticked, so that the settings kept only while one is on are
// in play too; with ALastItems every drop-down list also at its last item (which shows, say, the
// VKT-7's extended address).
inline void TickEveryBox(QDialog& ADialog, bool ALastItems = false) {
  for (QCheckBox* box : ReachableControls<QCheckBox>(ADialog))
    if (!box->isChecked()) box->click();
  if (ALastItems)
    for (QComboBox* list : ReachableControls<QComboBox>(ADialog))
      if (list->count() > 0) list->setCurrentIndex(list->count() - 1);
}

// The number fields of a shown editor with their bounds; every field shows its text again.
inline std::vector<TNumberField> NumberFields(QDialog& ADialog) {
  std::vector<TNumberField> fields;
  for (QLineEdit* edit : ShownEdits(ADialog))
    if (std::optional<TNumberField> field = ProbeField(*edit)) fields.push_back(*field);
  return fields;
}

// A number field whose check answers only what the user types (a handler on edits by keys, which
// a text set by the program does not reach): a letter typed into it marks it. Its bounds are
// those its check declared; a field that declares none is not taken here. The field shows its
// text again (what the letter changed stays: the caller drops the editor's edits).
inline std::optional<TNumberField> KeyedNumberField(QLineEdit& AEdit) {
  const QString shown = AEdit.text();
  TypeInto(AEdit, "x");
  const bool refused = AEdit.text() == "x" && !EditError(&AEdit).isEmpty();
  const QVariant low = AEdit.property(gui::RANGE_MIN_PROPERTY), high = AEdit.property(gui::RANGE_MAX_PROPERTY);
  AEdit.setText(shown);
  if (!refused || !low.isValid() || !high.isValid()) return std::nullopt;
  TNumberField field{&AEdit, EditPath(AEdit)};
  field.Low = low.toLongLong();
  field.High = high.toLongLong();
  return field;
}

// The text of each field in another editor of the kind ("(none)" where it has no such field).
inline std::vector<QString> FieldTexts(QDialog& ADialog, const std::vector<TNumberField>& AFields) {
  std::vector<QString> texts;
  const std::vector<QLineEdit*> edits = ShownEdits(ADialog);
  for (const TNumberField& field : AFields) {
    QString text = "(none)";
    for (QLineEdit* edit : edits)
      if (EditPath(*edit) == field.Label) text = edit->text();
    texts.push_back(text);
  }
  return texts;
}

// One side of a round trip on a shown editor: every check box ticked (TickEveryBox, the lists
// at their last items with ALastItems), each
// number field's values just past its bounds refused with a message, then every field set to
// its lowest (ALow) or highest bound and all of them still taken together. Shown: the fields'
// texts then (an editor may show a taken value as it keeps it: the SuperFlo minimum is at most
// half the maximum), which is what OK must keep. Fails the running test on a fault.
struct TBoundsWalk {
  std::vector<TNumberField> Fields;
  std::vector<QString> Shown;
};
inline void SetFieldsToBounds(QDialog& ADialog, bool ALow, bool ALastItems, TBoundsWalk& AWalk) {
  TickEveryBox(ADialog, ALastItems);
  AWalk.Fields = NumberFields(ADialog);
  for (const TNumberField& field : AWalk.Fields) {
    for (const bool lowSide : {true, false}) {
      const QString past = PastBound(field, lowSide);
      field.Edit->setText(past);
      QVERIFY2(!EditError(field.Edit).isEmpty(), qPrintable(field.Name() + " took " + past));
    }
    field.Edit->setText(BoundText(field, ALow));
  }
  for (const TNumberField& field : AWalk.Fields) {
    QVERIFY2(EditError(field.Edit).isEmpty(),
             qPrintable(field.Name() + " " + BoundText(field, ALow) + ": " + EditError(field.Edit)));
    AWalk.Shown.push_back(field.Edit->text());
  }
}

// OK pressed with the mouse: true when the editor took it and closed.
inline bool PressOk(QDialog& ADialog) {
  auto* ok = ADialog.findChild<QPushButton*>("OkButton");
  if (!ok) ok = ADialog.findChild<QPushButton*>("OKButton");
  if (!ok) return false;
  QTest::mouseClick(ok, Qt::LeftButton);
  return ADialog.result() == QDialog::Accepted && !ADialog.isVisible();
}

// The texts no number field takes, in the order a refusal walk types them: letters, nothing, and a
// number just past the field's top.
inline std::vector<QString> RefusedTexts(const TNumberField& AField) {
  return {QString("xyz"), QString(), PastBound(AField, false)};
}

// Types AText into the field key by key and presses OK: the field must be red with its message,
// and OK must keep the editor open with the field in sight (the user looked at another page
// first). A field its editor reads only on OK is not pressed for (OK closes and keeps the
// setting). Empty when so; else what went wrong. A text the field does not let in (a field of
// digits only) is no refusal to check.
inline QString TypeRefused(QDialog& ADialog, QLineEdit& AEdit, const QString& AText) {
  TypeInto(AEdit, AText);
  if (AEdit.text() != AText) return {};
  const QString typed = "\"" + AText + "\"";
  if (!AEdit.styleSheet().contains("red") || EditError(&AEdit).isEmpty()) return "took " + typed + " unmarked";
  if (AEdit.property(gui::TAKEN_ON_OK_PROPERTY).toBool()) return {};
  LookAtAnotherPage(AEdit);
  if (PressOk(ADialog)) return "OK took " + typed;
  if (!AEdit.isVisible()) return "OK refused " + typed + " without showing the field";
  return {};
}

// Binds the edited tag to the runtime's broker as a user does (the list's next item), where the
// editor has an MQTT page that lets it choose.
inline void ChooseBroker(QDialog& AEditor) {
  auto* brokers = AEditor.findChild<QComboBox*>("MQTTBrokersBox");
  if (!brokers || !brokers->isEnabled() || brokers->currentIndex() > 0) return;
  ShowPageOf(*brokers);
  brokers->setFocus();
  QTest::keyClick(brokers, Qt::Key_Down);
}

}  // namespace zorvu::guitest
