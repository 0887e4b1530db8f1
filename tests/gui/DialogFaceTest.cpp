// The dialogs as a new user meets them: no password shows in clear (one "*" per character,
// whatever the style would draw), Enter presses OK, Tab walks every editor's pages in order.
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditingFixture.h"
#include "FieldRangeKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "OPCEditorsFixture.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/EmbeddedForm.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/DevicesUnit.h"
#include "model/DeviceFactory.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/mqtt/MQTTSettingsList.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

// An open editor as the walk sees it: the panel holds every field, the buttons follow it.
struct TEditorFace {
  QWidget& Panel;
  QPushButton* Ok;
  QPushButton* Cancel;
};

// The editors name their parts alike: "MainPanel" (else the dialog holds the fields), "OkButton"
// or "OKButton", "CancelButton".
TEditorFace FaceOf(QDialog& ADialog) {
  auto* panel = ADialog.findChild<QWidget*>("MainPanel");
  auto* ok = ADialog.findChild<QPushButton*>("OkButton");
  return {panel ? *panel : ADialog, ok ? ok : ADialog.findChild<QPushButton*>("OKButton"),
          ADialog.findChild<QPushButton*>("CancelButton")};
}

void WalkTabOrder(QDialog& ADialog) {
  const TEditorFace face = FaceOf(ADialog);
  QVERIFY(face.Ok && face.Cancel);
  ADialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&ADialog));
  auto* pages = face.Panel.findChild<QTabWidget*>();
  const QList<TEmbeddedForm*> frames = ADialog.findChildren<TEmbeddedForm*>();
  // Each page shown once, so that its controls have their places.
  for (int i = 0; pages && i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    QCoreApplication::processEvents();
  }
  if (pages) pages->setCurrentIndex(0);
  std::vector<QWidget*> stops;
  for (QWidget* w = ADialog.nextInFocusChain(); w != &ADialog; w = w->nextInFocusChain())
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops.push_back(w);
  QVERIFY(stops.size() > 2);
  QCOMPARE(stops[stops.size() - 2], face.Ok);
  QCOMPARE(stops.back(), face.Cancel);
  QWidget* focused = ADialog.focusWidget();
  QVERIFY(focused && face.Panel.isAncestorOf(focused) && focused != face.Ok && focused != face.Cancel);
  QVERIFY(face.Ok->isDefault() && face.Ok->isVisible());
  const auto pageOf = [pages](QWidget* AWidget) {
    for (int i = 0; pages && i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(AWidget)) return i;
    return -1;
  };
  const auto frameOf = [&frames](QWidget* AWidget) -> TEmbeddedForm* {
    for (TEmbeddedForm* frame : frames)
      if (frame->isAncestorOf(AWidget)) return frame;
    return nullptr;
  };
  const auto where = [](QWidget* AWidget) {
    return (AWidget->objectName() + " (" + AWidget->metaObject()->className() + ")").toUtf8();
  };
  int furthest = -1;
  for (size_t i = 0; i + 2 < stops.size(); ++i) {
    QWidget* w = stops[i];
    QVERIFY2(face.Panel.isAncestorOf(w), where(w).constData());
    const int page = pageOf(w);
    if (page < 0) continue;
    QVERIFY2(page >= furthest, where(w).constData());
    furthest = page;
    // A control shown above a frame on the frame's page comes before the frame's controls, one
    // shown below it after them.
    TEmbeddedForm* frame = frameOf(w);
    if (!frame || !w->isVisibleTo(pages->widget(page))) continue;
    QWidget* sheet = pages->widget(page);
    const QRect box(frame->mapTo(sheet, QPoint(0, 0)), frame->size());
    for (size_t j = 0; j + 2 < stops.size(); ++j) {
      QWidget* other = stops[j];
      if (pageOf(other) != page || frameOf(other) || !other->isVisibleTo(sheet)) continue;
      const int top = other->mapTo(sheet, QPoint(0, 0)).y();
      if (top >= box.bottom()) QVERIFY2(j > i, where(other).constData());
      if (top + other->height() <= box.top()) QVERIFY2(j < i, where(other).constData());
    }
  }
  QVERIFY(furthest >= 0 || !pages);
  ADialog.reject();
}

// Stands in for the window's dialog runner while it lives: each dialog run is walked and ends
// with AResult.
class TWalkingRunner {
 public:
  explicit TWalkingRunner(int AResult = QDialog::Accepted) : FSaved(UiServices().Dialogs) {
    auto runner = std::make_shared<TFakeDialogRunner>();
    runner->Script = [this, AResult](QDialog& ADialog) {
      ++Walked;
      WalkTabOrder(ADialog);
      return AResult;
    };
    UiServices().Dialogs = runner;
  }
  ~TWalkingRunner() { UiServices().Dialogs = FSaved; }
  int Walked = 0;

 private:
  std::shared_ptr<IDialogRunner> FSaved;
};

}  // namespace

class TDialogFaceTest : public QObject {
  Q_OBJECT
 private slots:
  void PasswordsMaskedAndOkDefault() {
    TGuiRuntime runtime;
    const struct {
      const char* Name;
      std::function<std::unique_ptr<QDialog>()> Make;
      int Passwords;
      bool HasOk;  // the protection dialog acts at once and has none
    } cases[] = {
        {"channels", [] { return std::make_unique<TChannelsForm>(); }, 2, true},
        {"brokers", [] { return std::make_unique<TMQTTBrokersForm>(); }, 1, true},
        {"opcua settings", [] { return std::make_unique<TOPCUASettings>(); }, 1, true},
        {"change password", [] { return std::make_unique<TChangePasswordForm>(); }, 1, true},
        {"protection", [&runtime] { return std::make_unique<TSecureForm>(runtime.Config()); }, 2, false},
        {"columns", [] { return std::make_unique<TColumnsViewForm>(); }, 0, true},
    };
    for (const auto& c : cases) {
      std::unique_ptr<QDialog> dialog = c.Make();
      int passwords = 0;
      for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->echoMode() != QLineEdit::Password) continue;
        ++passwords;
        edit->setText("abc");
        QVERIFY2(edit->displayText() == "***", qPrintable(QString(c.Name) + ": " + edit->objectName()));
      }
      QVERIFY2(passwords == c.Passwords, c.Name);
      auto* ok = dialog->findChild<QPushButton*>("OkButton");
      QVERIFY2(!c.HasOk || (ok && ok->isDefault()), c.Name);
    }
  }

  // Every device, tag and group editor as it opens: Tab walks the pages in the order the tabs
  // show, a docked frame (channel picker, scaling, MQTT bindings) where it sits on its page, then
  // OK and Cancel; the first focus is on a field, OK is the default button.
  void EditorTabWalksPagesThenButtons_data() { KindRows(TDeviceForm::RegisteredTypes()); }

  void EditorTabWalksPagesThenButtons() {
    QFETCH(int, kind);
    std::shared_ptr<void> runtime = EditorRuntime(TDeviceType(kind));
    std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(nullptr, TDeviceType(kind), false);
    QVERIFY(editor);
    WalkTabOrder(*editor);
  }

  // A new tag of a device of the kind.
  void TagEditorTabWalksPagesThenButtons_data() { KindRows(TTagForm::RegisteredTypes()); }

  void TagEditorTabWalksPagesThenButtons() {
    QFETCH(int, kind);
    std::shared_ptr<void> runtime = EditorRuntime(TDeviceType(kind));
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(TDeviceType(kind));
    QVERIFY(device);
    // A kind that first asks what the new tag is (SEM3's tag type) has that asked too.
    TWalkingRunner asked;
    std::string error;
    std::unique_ptr<TTagForm> editor = TTagForm::CreateTagForm(nullptr, device.get(), nullptr, false, error);
    QVERIFY2(editor, error.c_str());
    QVERIFY(!QTest::currentTestFailed());
    WalkTabOrder(*editor);
  }

  // A group of a device of the kind, opened as the window opens it; the plain editor (kind none)
  // on a group of a kind without its own.
  void GroupEditorTabWalksFieldsThenButtons_data() { KindRows(TGroupEditForm::RegisteredTypes()); }

  void GroupEditorTabWalksFieldsThenButtons() {
    QFETCH(int, kind);
    const TDeviceType deviceKind = kind == dtNone ? dtSimulation : TDeviceType(kind);
    std::shared_ptr<void> runtime = EditorRuntime(deviceKind);
    std::unique_ptr<TDevice> device = TConfiguration::CreateDevice(deviceKind);
    QVERIFY(device);
    TGroup* group = AddTagGroup(*device, "Группа");
    TWalkingRunner shown(QDialog::Rejected);
    TGroupEditForm::ShowGroupForm(nullptr, device.get(), group, false);
    QVERIFY(shown.Walked == 1);
  }

};

ZORVU_GUI_TEST(TDialogFaceTest)
#include "DialogFaceTest.moc"
