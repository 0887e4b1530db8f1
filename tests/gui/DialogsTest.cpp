// The checked number fields, the dialog that asks before closing, the progress window.
#include <QtCore/QThread>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <atomic>
#include <thread>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/ModalForm.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/editors/EditHelpers.h"
#include "model/ProgressUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace {

class TGuardedForm : public TModalForm {
 public:
  bool Allow = false;
  int Asked = 0;

 protected:
  bool CanClose(int) override {
    ++Asked;
    return Allow;
  }
};

}  // namespace

class TDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // Text, options, old value -> accepted, value after, message.
  void CheckedFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("positiveOnly");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("message");
    const double none = qQNaN();
    QTest::newRow("plain") << "42" << false << none << none << true << qint64(42) << "";
    QTest::newRow("negative refused") << "-5" << true << none << none << false << qint64(7)
                                      << "Допустимо только положительное число";
    QTest::newRow("zero is positive enough") << "0" << true << none << none << true << qint64(0) << "";
    QTest::newRow("not a number keeps the old value") << "12a" << false << none << none << false << qint64(7) << "*";
    QTest::newRow("above a 16-bit field: refused, not cut") << "65537" << false << 0.0 << 65535.0 << false
                                                            << qint64(7) << "Допустимы значения от 0 до 65535";
    QTest::newRow("at the top of the range") << "65535" << false << 0.0 << 65535.0 << true << qint64(65535) << "";
    QTest::newRow("below a signed byte") << "-129" << false << -128.0 << 127.0 << false << qint64(7)
                                         << "Допустимы значения от -128 до 127";
  }
  void CheckedFields() {
    QFETCH(QString, text);
    QFETCH(bool, positiveOnly);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, accepted);
    QFETCH(qint64, value);
    QFETCH(QString, message);
    QLineEdit edit(text);
    TEditCheck check;
    check.PositiveOnly = positiveOnly;
    if (!qIsNaN(min)) check.Min = min;
    if (!qIsNaN(max)) check.Max = max;
    int64_t result = 7;
    QCOMPARE(CheckEditInt(edit, result, check), accepted);
    QCOMPARE(qint64(result), value);
    const QString shown = edit.property(CHECK_ERROR_PROPERTY).toString();
    if (message == "*")
      QVERIFY(!shown.isEmpty());
    else
      QCOMPARE(shown, message);
    QCOMPARE(edit.toolTip(), shown);
    QCOMPARE(edit.styleSheet().contains("red"), !accepted);
    QCOMPARE(GetEditInt(edit, -1, check), accepted ? value : -1);
  }

  // After the text is corrected the mark goes: colours back, hint cleared; floats use ".".
  void MarkClearsAndFloats() {
    QLineEdit edit("-5");
    TEditCheck check;
    check.PositiveOnly = true;
    QCOMPARE(GetEditFloat(edit, 1.5, check), 1.5);
    QVERIFY(edit.styleSheet().contains("yellow"));
    edit.setText("2.25");
    QCOMPARE(GetEditFloat(edit, 1.5, check), 2.25);
    QVERIFY(edit.styleSheet().isEmpty());
    QVERIFY(edit.toolTip().isEmpty());
    // Without a hint the message is kept for the caller only; the font colour may stay.
    check.Hint = false;
    check.KeepFontColor = true;
    edit.setText("x");
    QCOMPARE(GetEditFloat(edit, 1.5, check), 1.5);
    QVERIFY(edit.toolTip().isEmpty());
    QVERIFY(!edit.property(CHECK_ERROR_PROPERTY).toString().isEmpty());
    QVERIFY(!edit.styleSheet().contains("yellow"));
  }

  // Esc, the close box, reject() and done() all ask; a form that says no stays open.
  void ModalFormAsksBeforeClosing() {
    TGuardedForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_Escape);
    form.close();
    form.reject();
    form.done(QDialog::Accepted);
    QCOMPARE(form.Asked, 4);
    QVERIFY(form.isVisible());
    form.Allow = true;
    form.accept();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  // The user cannot close the progress window; Hide does. A new status restarts the gauge; a
  // worker's step waits until the window shows it while the main thread keeps its loop.
  void ProgressWindow() {
    TGuiRuntime runtime;
    auto form = std::make_shared<TProgressForm>();
    Progress().SetView(form);
    ShowProgress("Загрузка", 10);
    QVERIFY(form->isVisible());
    QCOMPARE(form->windowTitle(), QString("Статус операции"));
    QVERIFY(!form->close());
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(form->isVisible());
    form->SetPosition(3);
    QCOMPARE(form->Gauge().value(), 3);
    SetProgressStatus("Сохранение", 4);
    QCOMPARE(form->Gauge().value(), 0);
    QCOMPARE(form->Gauge().maximum(), 4);
    QCOMPARE(form->StatusLabel().text(), QString("Сохранение"));
    std::atomic<bool> done{false};
    std::thread worker([&] {
      form->SetPosition(2);
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(form->Gauge().value(), 2);
    HideProgress();
    QVERIFY(!form->isVisible());
    Progress().SetView(nullptr);
  }
};

ZORVU_GUI_TEST(TDialogsTest)
#include "DialogsTest.moc"
