#pragma once
// The number fields of a kind's tag editor, walked as a user walks them: the runtime the kind's
// editors open on, a dialog runner that plays the user inside the real modal loop, the fields
// that declare a range, and typing into them.
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestKit.h"
#include "OPCEditorsFixture.h"
#include "gui/editors/EditHelpers.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/DeviceTypes.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu::guitest {

// The runtime and configuration the editors of a kind open on, with one MQTT broker (a tag keeps
// its MQTT settings only when bound to one): the OPC client kinds need the clients' connection
// list, the MQTT kind its device kind.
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
// loop: a tag editor gets the step; another dialog (a kind's question before its tag editor) is
// answered OK. A dialog still open after its step is counted and closed past its close rule.
class TTagEditorRunner : public gui::IDialogRunner {
 public:
  using TStep = std::function<void(gui::TTagForm&)>;
  TTagEditorRunner() : FSaved(gui::UiServices().Dialogs) {}
  ~TTagEditorRunner() override { gui::UiServices().Dialogs = FSaved; }
  int Exec(QDialog& ADialog) override {
    QPointer<QDialog> dialog(&ADialog);
    QTimer::singleShot(0, &ADialog, [this, dialog] {
      if (!dialog) return;
      // A kind's question before its editor (SEM3's tag type) is a tag form too, without a name.
      auto* editor = dynamic_cast<gui::TTagForm*>(dialog.data());
      if (editor && editor->findChild<QLineEdit*>("TagNameEdit")) {
        if (Step) Step(*editor);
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
  std::shared_ptr<gui::IDialogRunner> FSaved;
};

// Installs a runner for the scope.
inline std::shared_ptr<TTagEditorRunner> InstallTagEditorRunner() {
  auto runner = std::make_shared<TTagEditorRunner>();
  gui::UiServices().Dialogs = runner;
  return runner;
}

// Brings up the page that holds the control.
inline void ShowPageOf(QWidget& AControl) {
  for (QWidget* w = &AControl; w && w->parentWidget(); w = w->parentWidget())
    if (auto* pages = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()))
      if (pages->indexOf(w) >= 0) pages->setCurrentWidget(w);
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

// Binds the edited tag to the runtime's broker as a user does (the list's next item), where the
// editor has an MQTT page that lets it choose.
inline void ChooseBroker(QDialog& AEditor) {
  auto* brokers = AEditor.findChild<QComboBox*>("MQTTBrokersBox");
  if (!brokers || !brokers->isEnabled() || brokers->currentIndex() > 0) return;
  ShowPageOf(*brokers);
  brokers->setFocus();
  QTest::keyClick(brokers, Qt::Key_Down);
}

// A whole-number field of an editor: its place among the editor's line edits (the same in every
// editor of the kind), its name and the range its check declared.
struct TRangeField {
  int Index;
  QString Name;
  qlonglong Min, Max;
};

inline QList<QLineEdit*> LineEdits(QDialog& AEditor) { return AEditor.findChildren<QLineEdit*>(); }

// The field in another editor of the kind: by its name, else by its place.
inline QLineEdit* FieldIn(QDialog& AEditor, const TRangeField& AField) {
  const QList<QLineEdit*> edits = LineEdits(AEditor);
  if (!AField.Name.isEmpty())
    for (QLineEdit* edit : edits)
      if (edit->objectName() == AField.Name) return edit;
  return AField.Index < edits.size() ? edits[AField.Index] : nullptr;
}

// The enabled and shown whole-number fields of an open editor. Each field's text is typed again first, so
// that its check runs and declares its range; a field without one is no number field.
inline std::vector<TRangeField> RangeFields(QDialog& AEditor) {
  std::vector<TRangeField> fields;
  const QList<QLineEdit*> edits = LineEdits(AEditor);
  for (int i = 0; i < edits.size(); ++i) {
    QLineEdit* edit = edits[i];
    if (!edit->isEnabled() || edit->isReadOnly() || edit->objectName() == "TagNameEdit") continue;
    // A field its page hides (the digits of a payload that has none) is no field the user meets.
    ShowPageOf(*edit);
    if (!edit->isVisible()) continue;
    if (!edit->property(gui::RANGE_MIN_PROPERTY).isValid() && !edit->text().isEmpty()) TypeInto(*edit, edit->text());
    const QVariant min = edit->property(gui::RANGE_MIN_PROPERTY);
    const QVariant max = edit->property(gui::RANGE_MAX_PROPERTY);
    if (min.isValid() && max.isValid()) fields.push_back({i, edit->objectName(), min.toLongLong(), max.toLongLong()});
  }
  return fields;
}

}  // namespace zorvu::guitest
