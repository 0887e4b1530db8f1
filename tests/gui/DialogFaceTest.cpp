// The dialogs as a new user meets them: no password shows in clear (one "*" per character,
// whatever the style would draw), Enter presses OK, Tab walks an editor's pages in order.
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/ChannelsForm.h"
#include "gui/dialogs/ColumnsViewForm.h"
#include "gui/dialogs/MQTTBrokersForm.h"
#include "gui/dialogs/OPCUASettingsForm.h"
#include "gui/dialogs/SecureForms.h"
#include "gui/editors/EditorForms.h"
#include "gui/editors/EmbeddedForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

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

  // The device editors: the frames docked after the pages were filled (channel picker, MQTT
  // bindings) are reached on their own page, before any control of a later page.
  void EditorFramesTabInPageOrder() {
    TGuiRuntime runtime;
    int checked = 0;
    for (TDeviceType kind : {dtModbus, dtI7017, dtI7041, dtI7043, dtI7050, dtIVTM7M, dtI7012, dtOmni,
                             dtVSE, dtPulsarModbusCounter, dtSNMP}) {
      std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(nullptr, kind, false);
      auto* pages = editor ? editor->findChild<QTabWidget*>("PageControl1") : nullptr;
      if (!pages) continue;
      const QList<TEmbeddedForm*> frames = editor->findChildren<TEmbeddedForm*>();
      int furthest = -1;
      for (QWidget* w = editor->nextInFocusChain(); w != editor.get(); w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        int page = -1;
        for (int i = 0; i < pages->count(); ++i)
          if (pages->widget(i)->isAncestorOf(w)) page = i;
        if (page < 0) continue;
        const bool inFrame =
            std::any_of(frames.begin(), frames.end(), [w](TEmbeddedForm* f) { return f->isAncestorOf(w); });
        if (inFrame) {
          ++checked;
          QVERIFY2(page >= furthest, qPrintable(QString("kind %1: %2 of page %3 after page %4")
                                                    .arg(int(kind))
                                                    .arg(w->objectName())
                                                    .arg(page)
                                                    .arg(furthest)));
        }
        furthest = std::max(furthest, page);
      }
    }
    QVERIFY(checked > 40);
  }

  // An editor opens on its pages, and Tab reaches OK and then Cancel only after them.
  void EditorButtonsCloseTheTabOrder() {
    TGuiRuntime runtime;
    for (TDeviceType kind : {dtModbus, dtI7017, dtOmni, dtSNMP}) {
      std::unique_ptr<TDeviceForm> editor = TDeviceForm::CreateDeviceForm(nullptr, kind, false);
      QVERIFY(editor);
      editor->show();
      QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
      const QString name = QString::number(int(kind));
      QWidget* focused = editor->focusWidget();
      QVERIFY2(focused && editor->MainPanel->isAncestorOf(focused), qPrintable(name));
      QWidget* beforeOk = nullptr;
      for (QWidget* w = editor->nextInFocusChain(); w != editor->OkButton; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) beforeOk = w;
      QVERIFY2(beforeOk && editor->MainPanel->isAncestorOf(beforeOk), qPrintable(name));
      QCOMPARE(editor->OkButton->nextInFocusChain(), editor->CancelButton);
      QVERIFY2(editor->OkButton->isDefault() && editor->OkButton->isVisible(), qPrintable(name));
      editor->reject();
    }
  }
};

ZORVU_GUI_TEST(TDialogFaceTest)
#include "DialogFaceTest.moc"
