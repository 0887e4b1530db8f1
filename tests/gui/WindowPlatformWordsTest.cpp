// The window names the facilities the Linux build uses: the autostart at the user's login and
// the systemd services, never Windows, whose counterparts are not there.
#include <QtTest/QtTest>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <filesystem>

#include "DeviceEditorsKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/dialogs/SettingsForm.h"
#include "gui/editors/ServiceDeviceForm.h"
#include "gui/main/DeviceCommands.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace linuxwords {

// Every text the widget and its children show: captions, labels, buttons, items, hints and
// the actions of their menus, the hidden ones left out.
QStringList ShownTexts(QWidget& AWidget) {
  // The widget's own caption comes first. The remaining texts are gathered from the widget itself
  // and from every descendant.
  QStringList texts{AWidget.windowTitle()};
  QList<QWidget*> widgets = AWidget.findChildren<QWidget*>();
  // findChildren returns only descendants, so the widget is prepended to include its own tooltip
  // and actions.
  widgets.prepend(&AWidget);
  for (QWidget* widget : widgets) {
    texts << widget->toolTip();
    if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
    if (auto* box = qobject_cast<QComboBox*>(widget))
      for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    if (auto* list = qobject_cast<QListWidget*>(widget))
      for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    for (QAction* action : widget->actions())
      if (action->isVisible()) texts << action->text() << action->toolTip();
  }
  // Empty strings are dropped, so widgets without a tooltip or label add nothing.
  texts.removeAll(QString());
  return texts;
}

// This returns the shown texts that contain "Windows" or the Russian word for registry. An empty
// list means neither appears.
QStringList NamingWindows(QWidget& AWidget) {
  QStringList found;
  for (const QString& text : ShownTexts(AWidget))
    if (text.contains(QStringLiteral("Windows")) || text.contains(QString::fromUtf8("реестр"))) found << text;
  return found;
}

}  // namespace linuxwords

class TWindowPlatformWordsTest : public QObject {
  Q_OBJECT
 private slots:
  void SettingsDialogNamesTheLogin() {
    TGuiRuntime runtime;
    TSettingsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The autostart checkbox must carry exactly this login wording.
    QCOMPARE(form.findChild<QCheckBox*>("AutoStartCheckBox")->text(),
             QString::fromUtf8("Запускать приложение при входе в систему"));
    QCOMPARE(linuxwords::NamingWindows(form), QStringList());
  }

  void ServiceEditorNamesSystemd() {
    // For the duration of this test, the editor is built with the bus address pointing at a socket
    // path that does not exist.
    TBusAddressScope address("unix:path=/nonexistent/bus");
    TGuiRuntime runtime;
    auto form = ShowDeviceEditor<TServiceDeviceForm>(dtService);
    // Label1 must name the systemd service.
    QCOMPARE(form->findChild<QLabel*>("Label1")->text(), QString::fromUtf8("Служба systemd"));
    QCOMPARE(linuxwords::NamingWindows(*form), QStringList());
  }

  void DeviceKindsAndWindowNameNoWindows() {
    TGuiRuntime runtime;
    // The picker is never shown. Its texts are still read from its child widgets.
    TSelectDeviceForm picker;
    // The list of device kinds must offer systemd service control as an exact item.
    QVERIFY(!picker.DevicesListBox->findItems(QString::fromUtf8("Управление службами systemd"), Qt::MatchExactly)
                 .isEmpty());
    QCOMPARE(linuxwords::NamingWindows(picker), QStringList());
    TMainForm form;
    form.Initialize();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The main window is checked after being initialized and shown, with its tree and menus in
    // place.
    QCOMPARE(linuxwords::NamingWindows(form), QStringList());
  }
};

ZORVU_GUI_TEST(TWindowPlatformWordsTest)
#include "WindowPlatformWordsTest.moc"
