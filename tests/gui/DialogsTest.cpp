// The checked number fields, the dialog that asks before closing, the progress window.
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHeaderView>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/DialogsControl.h"
#include "gui/dialogs/ModalForm.h"
#include "gui/dialogs/ProgressForm.h"
#include "gui/editors/EditHelpers.h"
#include "gui/main/ListViewEx.h"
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

class TFailingDialog : public QDialog {
 public:
  void done(int) override { throw std::runtime_error("не закрывается"); }
};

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

  // A bound's own hint replaces the range text for that bound only, in the 64-bit reading and
  // in the plain one; the typed form refuses what does not fit its setting and keeps the value.
  void BoundHints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("lowHint");
    QTest::addColumn<bool>("highHint");
    QTest::addColumn<QString>("message");
    const QString range = "Допустимы значения от 15 до 255";
    for (bool wide : {true, false}) {
      const char* reading = wide ? "wide" : "plain";
      QTest::addRow("%s: low with its hint", reading) << "14" << wide << true << true << "мало";
      QTest::addRow("%s: high with its hint", reading) << "256" << wide << true << true << "много";
      QTest::addRow("%s: low without its hint", reading) << "14" << wide << false << true << range;
      QTest::addRow("%s: high without its hint", reading) << "256" << wide << true << false << range;
      QTest::addRow("%s: inside", reading) << "15" << wide << true << true << "";
    }
  }
  void BoundHints() {
    QFETCH(QString, text);
    QFETCH(bool, wide);
    QFETCH(bool, lowHint);
    QFETCH(bool, highHint);
    QFETCH(QString, message);
    TEditCheck check = RangeCheck(15, 255, lowHint ? "мало" : nullptr, highHint ? "много" : nullptr);
    check.Wide = wide;
    QLineEdit edit(text);
    uint8_t value = 100;
    QCOMPARE(CheckEditInt(edit, value, check), message.isEmpty());
    QCOMPARE(int(value), message.isEmpty() ? text.toInt() : 100);
    QCOMPARE(edit.property(CHECK_ERROR_PROPERTY).toString(), message);
    QCOMPARE(edit.toolTip(), message);
  }

  void SettingWidth() {
    // The setting's own width: 65536 is refused for a 16-bit setting, not cut to 0.
    QLineEdit edit("65536");
    uint16_t value = 9;
    QVERIFY(!CheckEditInt(edit, value));
    QCOMPARE(int(value), 9);
    QCOMPARE(edit.property(CHECK_ERROR_PROPERTY).toString(), QString("Допустимы значения от 0 до 65535"));
    edit.setText("-1");
    QVERIFY(!CheckEditInt(edit, value));
    QCOMPARE(edit.property(CHECK_ERROR_PROPERTY).toString(), QString("Допустимо только положительное число"));
    edit.setText("65535");
    QVERIFY(CheckEditInt(edit, value));
    QCOMPARE(int(value), 65535);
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

  // Dialogs close from the last opened to the first, each nested loop returning Cancel; one
  // that fails to close does not keep the others open.
  void DialogsCloseLastFirst() {
    TGuiRuntime runtime;
    QDialog outer, inner;
    TFailingDialog failing;
    QStringList order;
    QTimer::singleShot(0, [&] {
      DialogsControl().AddForm(&failing);
      DialogsControl().AddForm(&inner);
      QTimer::singleShot(0, [] { DialogsControl().CloseAllWindows(); });
      order << QString::number(inner.exec());
      DialogsControl().RemoveForm(&inner);
      order << "inner";
    });
    DialogsControl().AddForm(&outer);
    order << QString::number(outer.exec());
    DialogsControl().RemoveForm(&outer);
    order << "outer";
    QCOMPARE(order, QStringList({"0", "inner", "0", "outer"}));
    QCOMPARE(DialogsControl().Count(), size_t(0));
    // A dialog that registers itself and is then run by the registering runner is held once;
    // removing one the registry no longer holds does nothing.
    DialogsControl().AddForm(&outer);
    DialogsControl().AddForm(&outer);
    QCOMPARE(DialogsControl().Count(), size_t(1));
    DialogsControl().RemoveForm(&outer);
    DialogsControl().RemoveForm(&outer);
    QCOMPARE(DialogsControl().Count(), size_t(0));
  }

  // A drag on a column's edge: begin, each step with its width, end.
  void ListColumnResizeEvents() {
    TListViewEx view;
    QStandardItemModel model(2, 3);
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QStringList events;
    QObject::connect(&view, &TListViewEx::ColumnBeginResize, [&](int c) { events << QString("begin %1").arg(c); });
    QObject::connect(&view, &TListViewEx::ColumnResizing, [&](int c, int w) { events << QString("step %1 %2").arg(c).arg(w); });
    QObject::connect(&view, &TListViewEx::ColumnResized, [&](int c) { events << QString("end %1").arg(c); });
    QHeaderView* header = view.horizontalHeader();
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QWidget* port = header->viewport();
    auto send = [&](QEvent::Type AType, int AX, Qt::MouseButtons AButtons) {
      QMouseEvent event(AType, QPointF(AX, y), port->mapToGlobal(QPointF(AX, y)), Qt::LeftButton, AButtons, {});
      QApplication::sendEvent(port, &event);
    };
    send(QEvent::MouseMove, edge, Qt::NoButton);
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 30, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edge + 30, Qt::NoButton);
    QVERIFY2(events.size() >= 3, qPrintable(events.join(", ")));
    QCOMPARE(events.front(), QString("begin 0"));
    QVERIFY(events.at(1).startsWith("step 0 "));
    QCOMPARE(events.back(), QString("end 0"));
  }
};

}  // namespace

ZORVU_GUI_TEST(TDialogsTest)
#include "DialogsTest.moc"
