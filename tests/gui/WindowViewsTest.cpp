// What the window shows, each case from an empty data folder and driven by mouse and keys: an
// RT-2010 tag opened again shows the access its parameter allows; the list's header follows every
// add, delete and edit; the ABAK+ picker draws its selected row with its text; the "COM порт"
// dialog of the channel picker shows the chosen channel's time-outs; Ctrl+S on a configuration
// never saved asks for a file name, whichever of the tree and the list has the focus.
#include <QtTest/QtTest>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "TestEditors.h"
#include "WindowInputKit.h"
#include "gui/dialogs/SelectAbakTagsForm.h"
#include "gui/editors/ParamCatalogueView.h"
#include "gui/editors/ParamTagEditorBase.h"
#include "gui/main/UiServices.h"
#include "model/Config.h"
#include "model/ConfigChannels.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsUnit.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace windowviews {

// A fresh install: nothing in the data folder, an empty configuration never saved, the window
// shown with a dialog runner that plays each step in the dialog's own modal loop.
struct TFreshWindow {
  bool Emptied = EmptyDataFolder();
  TGuiRuntime runtime;
  std::shared_ptr<TLoopDialogRunner> runner = std::make_shared<TLoopDialogRunner>();
  TMainForm form;
  TFreshWindow() {
    UiServices().Dialogs = runner;
    form.Initialize();
  }
  TDevice* Device(const std::string& AFullName) { return FindDevice(runtime.Config(), AFullName); }
  QString Header() const { return form.HeaderLabel().text(); }
  // The modal dialogs the window opened so far.
  int Opened() const { return runner->Runs; }
};

// The device kind picker: the kind's line double-clicked.
TLoopDialogRunner::TStep PickKind(const char* ACaption) {
  return [ACaption](QDialog& ADialog) {
    auto* list = Child<QListWidget>(ADialog, "DevicesListBox");
    QVERIFY(list);
    const QList<QListWidgetItem*> found = list->findItems(QString::fromUtf8(ACaption), Qt::MatchExactly);
    QVERIFY2(found.size() == 1, ACaption);
    QVERIFY(QTest::qWaitForWindowExposed(&ADialog));
    list->scrollToItem(found.front());
    const QPoint at = list->visualItemRect(found.front()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  };
}

// The edit's text replaced as the user replaces it: all selected, then typed over.
void TypeOver(QDialog& ADialog, const char* AEdit, const QString& AText) {
  auto* edit = Child<QLineEdit>(ADialog, AEdit);
  QVERIFY2(edit, AEdit);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  TypeText(edit, AText);
  QCOMPARE(edit->text(), AText);
}

TLoopDialogRunner::TStep PressButton(const char* AName) {
  return [AName](QDialog& ADialog) { Click(Child<QPushButton>(ADialog, AName)); };
}

// The group editor: the name typed, then its OK.
TLoopDialogRunner::TStep NameGroup(const char* AName) {
  return [AName](QDialog& ADialog) {
    TypeOver(ADialog, "GroupNameEdit", QString::fromUtf8(AName));
    Click(Child<QPushButton>(ADialog, "OKButton"));
  };
}

// A device added from the menu: its kind picked, its editor filled by AFill and closed with OK.
bool AddDeviceByMenu(TFreshWindow& AWindow, const char* AKind, TLoopDialogRunner::TStep AFill = {}) {
  const int before = AWindow.Opened();
  AWindow.runner->Steps = {PickKind(AKind), [AFill](QDialog& ADialog) {
                             if (AFill) AFill(ADialog);
                             Click(Child<QPushButton>(ADialog, "OkButton"));
                           }};
  return ChooseMenuItem(AWindow.form, "ConfigMenuItem", "AddDeviceMenuItem") && AWindow.Opened() == before + 2 &&
         !QTest::currentTestFailed();
}

// The first parameter of the device's catalogue that allows reading and writing.
std::optional<TParamInfo> FullAccessParam(const TDevice& ADevice) {
  std::unique_ptr<IParamCatalogueView> view = ParamsDeviceCatalogueView(&ADevice);
  for (const std::string& group : view->Groups())
    for (const TParamItem& item : view->Params(group))
      if (std::optional<TParamInfo> param = view->FindParam(item.FullName);
          param && AllowedAccess(TAccessSource::Blocks, *param) == atFull)
        return param;
  return std::nullopt;
}

// How much of the rectangle of the image differs clearly from its commonest colour: the pixels
// of text drawn on a background.
int ContrastingPixels(const QImage& AImage, const QRect& ARect) {
  std::map<QRgb, int> counts;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y)
    for (int x = ARect.left(); x <= ARect.right(); ++x) ++counts[AImage.pixel(x, y)];
  QRgb background = 0;
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) std::tie(background, most) = std::pair(colour, count);
  const int backGray = qGray(background);
  int contrasting = 0;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y)
    for (int x = ARect.left(); x <= ARect.right(); ++x) contrasting += std::abs(qGray(AImage.pixel(x, y)) - backGray) > 80;
  return contrasting;
}

}  // namespace windowviews

using namespace windowviews;

class TWindowViewsTest : public QObject {
  Q_OBJECT
 private slots:
  // An RT-2010 tag narrowed to read-only: opened again it is bound to its parameter anew and
  // shows the access the parameter allows, and OK keeps that; its name and description stay.
  void RT2010TagReopensBound() {
    TFreshWindow w;
    QVERIFY(ShowActive(w.form));
    QVERIFY(AddDeviceByMenu(w, "Терморегулятор РТ2010"));
    TDevice* device = w.Device("Устройство");
    QVERIFY(device);
    const std::optional<TParamInfo> param = FullAccessParam(*device);
    QVERIFY(param);
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Устройство"));
    w.runner->Steps = {NameGroup("Регулятор")};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddGroupMenuItem"));
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Регулятор"));
    // The new tag: the parameter chosen by keys, its access narrowed to "Только чтение".
    w.runner->Steps = {[&param](QDialog& ADialog) {
      auto& editor = dynamic_cast<TParamTagEditorBase&>(ADialog);
      QVERIFY(KeyToText(*editor.GroupsBox, QString::fromStdString(param->Group)));
      QVERIFY(KeyToItem(*editor.ParamsBox, [&param](const QComboBox& ABox) {
        return ABox.currentData().toString() == QString::fromStdString(param->FullName);
      }));
      QVERIFY(editor.AccessBox->isEnabled());
      QVERIFY(KeyToText(*editor.AccessBox, "Только чтение"));
      TypeOver(ADialog, "TagNameEdit", "Уставка");
      Click(editor.OkButton);
    }};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddTagMenuItem"));
    QCOMPARE(device->Tags().Count(), 1);
    TTag* tag = device->Tags().GetItem(0);
    QCOMPARE(tag->AccessType(), atRead);
    QCOMPARE(tag->Name(), std::string("Уставка"));
    const std::string description = tag->Description();
    // Opened again by a double-click on its row.
    QString shown;
    bool enabled = false;
    w.runner->Steps = {[&](QDialog& ADialog) {
      auto& editor = dynamic_cast<TParamTagEditorBase&>(ADialog);
      shown = editor.AccessBox->currentText();
      enabled = editor.AccessBox->isEnabled();
      QCOMPARE(editor.ParamsBox->currentData().toString(), QString::fromStdString(param->FullName));
      Click(editor.OkButton);
    }};
    ClickRow(w.form, 0, {}, true);
    QCOMPARE(shown, QString("Чтение и запись"));
    QVERIFY(enabled);
    QCOMPARE(tag->AccessType(), atFull);
    QCOMPARE(tag->Name(), std::string("Уставка"));
    QCOMPARE(tag->Description(), description);
    // Saved: the file holds what the editor showed.
    const std::string path = TestFolder() + "/rt2010-reopened.cfx";
    w.runtime.Files->Paths = {path};
    auto* tools = w.form.findChild<QToolBar*>();
    QVERIFY(tools);
    Click(tools->widgetForAction(w.form.Action("SaveToolButton")));
    const std::string saved = ReadWholeFile(path);
    const size_t at = saved.find("name=\"Уставка\"");
    QVERIFY2(at != std::string::npos, saved.c_str());
    const std::string element = saved.substr(saved.rfind('<', at), saved.find('>', at) - saved.rfind('<', at));
    QVERIFY2(element.find("access=\"0\"") != std::string::npos, element.c_str());
  }

  // The header over the list follows each add, duplicate and delete of a tag and each edit of
  // the device and of the group, without the group being selected again.
  void HeaderFollowsEdits() {
    TFreshWindow w;
    QVERIFY(ShowActive(w.form));
    QVERIFY(AddDeviceByMenu(w, "Modbus", [](QDialog& ADialog) { TypeOver(ADialog, "DescrEdit", "Насосы"); }));
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Устройство"));
    QCOMPARE(w.Header(), QString("Устройство (Насосы), тегов - 0"));
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Группа"));
    QCOMPARE(w.Header(), QString("Устройство.Группа (Насосы), тегов - 0"));
    // Added.
    w.runner->Steps = {PressButton("OkButton")};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddTagMenuItem"));
    QCOMPARE(w.form.RegsModel().rowCount(), 1);
    QCOMPARE(w.Header(), QString("Устройство.Группа (Насосы), тегов - 1"));
    // Duplicated (Ctrl+D on the row, the copy's editor closed with OK).
    ClickRow(w.form, 0);
    w.runner->Steps = {PressButton("OkButton")};
    QTest::keyClick(&w.form.RegsView(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(w.form.RegsModel().rowCount(), 2);
    QCOMPARE(w.Header(), QString("Устройство.Группа (Насосы), тегов - 2"));
    // Deleted (Del on a row, Yes).
    ClickRow(w.form, 1);
    w.runtime.Prompts->Answers = {TPromptAnswer::paYes};
    QTest::keyClick(&w.form.RegsView(), Qt::Key_Delete);
    QCOMPARE(w.form.RegsModel().rowCount(), 1);
    QCOMPARE(w.Header(), QString("Устройство.Группа (Насосы), тегов - 1"));
    // The device renamed and described anew in its editor, opened by a double-click.
    w.runner->Steps = {[](QDialog& ADialog) {
      TypeOver(ADialog, "DeviceNameEdit", "Насосная");
      TypeOver(ADialog, "DescrEdit", "Котлы");
      Click(Child<QPushButton>(ADialog, "OkButton"));
    }};
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Устройство"), true);
    QVERIFY(w.Device("Насосная"));
    QCOMPARE(w.Header(), QString("Насосная (Котлы), тегов - 1"));
    // The group renamed in its editor.
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Группа"));
    QCOMPARE(w.Header(), QString("Насосная.Группа (Котлы), тегов - 1"));
    w.runner->Steps = {NameGroup("Давление")};
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Группа"), true);
    QCOMPARE(w.Header(), QString("Насосная.Давление (Котлы), тегов - 1"));
    QCOMPARE(w.Opened(), 6);
  }

  // The ABAK+ register-map picker of the add-tag command: the row clicked in its parameter list
  // is drawn selected with its text readable, as in every other list.
  void AbakPickerSelectedRowShowsItsText() {
    TFreshWindow w;
    QVERIFY(ShowActive(w.form));
    QVERIFY(AddDeviceByMenu(w, "ИВК АБАК+"));
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Устройство"));
    w.runner->Steps = {NameGroup("Линия")};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddGroupMenuItem"));
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Линия"));
    int textPixels = -1, otherRowPixels = -1;
    QString rowText;
    w.runner->Steps = {[&](QDialog& ADialog) {
      auto& picker = dynamic_cast<TSelectAbakTagsForm&>(ADialog);
      QVERIFY(QTest::qWaitForWindowExposed(&picker));
      // The first subgroup of the first main group, opened by keys and clicked.
      QTreeWidget& tree = *picker.TreeView;
      QTreeWidgetItem* group = tree.topLevelItem(0);
      QVERIFY(group && group->childCount() > 0);
      QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(group).center());
      QTest::keyClick(&tree, Qt::Key_Right);
      QTreeWidgetItem* sub = group->child(0);
      QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(sub).center());
      QTreeWidget& list = *picker.TagsListView;
      QVERIFY(list.topLevelItemCount() > 1);
      QTreeWidgetItem* row = list.topLevelItem(0);
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(row).center());
      QVERIFY(row->isSelected());
      rowText = row->text(0);
      // The first cell of each row within its borders: text only.
      const QImage shot = list.viewport()->grab().toImage();
      auto cell = [&list](QTreeWidgetItem* ARow) {
        return list.visualItemRect(ARow).intersected(QRect(0, 0, list.columnWidth(0), 10000)).adjusted(2, 2, -3, -3);
      };
      textPixels = ContrastingPixels(shot, cell(row));
      otherRowPixels = ContrastingPixels(shot, cell(list.topLevelItem(1)));
      Click(picker.CancelButton);
    }};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddTagMenuItem"));
    QVERIFY(!rowText.isEmpty());
    // A row not selected shows its text: the selected one shows about as much.
    QVERIFY2(otherRowPixels > 10, qPrintable(QString::number(otherRowPixels)));
    QVERIFY2(textPixels > otherRowPixels / 2,
             qPrintable(QString("selected %1, other %2").arg(textPixels).arg(otherRowPixels)));
  }

  // A serial channel with its own time-outs, chosen in a new device's channel picker: the
  // "..." dialog shows the channel's time-out and interval, copied by the choice.
  void ComPortDialogShowsTheChannelsTimeouts() {
    TFreshWindow w;
    QVERIFY(ShowActive(w.form));
    w.runner->Steps = {[&w](QDialog& ADialog) {
                         Click(Child<QPushButton>(ADialog, "AddButton"));
                         TypeOver(ADialog, "NameEdit", "Линия");
                         TypeOver(ADialog, "TimeoutEdit", "1500");
                         TypeOver(ADialog, "IntervalEdit", "7");
                         Click(Child<QPushButton>(ADialog, "OkButton"));
                       },
                       PressButton("OkButton")};  // the new channel's kind: "COM порт", the first
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "ChannelsMenuItem"));
    QCOMPARE(w.runtime.Config().Channels().Count(), 1);
    QString timeout, interval;
    bool useChannel = false;
    w.runner->Steps = {PickKind("Терморегулятор РТ2010"),
                       [&](QDialog& ADialog) {
                         QVERIFY(ClickTab(*ADialog.findChild<QTabWidget*>(), "Связь"));
                         auto* box = Child<QComboBox>(ADialog, "ChannelsBox");
                         QVERIFY(KeyToText(*box, "Линия"));
                         Click(Child<QPushButton>(ADialog, "ConnectionButton"));
                         Click(Child<QPushButton>(ADialog, "CancelButton"));
                       },
                       [&](QDialog& ADialog) {
                         timeout = Child<QLineEdit>(ADialog, "TimeoutEdit")->text();
                         interval = Child<QLineEdit>(ADialog, "IntervalEdit")->text();
                         useChannel = Child<QCheckBox>(ADialog, "UseChannelCheckBox")->isChecked();
                         Click(Child<QPushButton>(ADialog, "CancelButton"));
                       }};
    QVERIFY(ChooseMenuItem(w.form, "ConfigMenuItem", "AddDeviceMenuItem"));
    QCOMPARE(w.Opened(), 5);
    QVERIFY(useChannel);
    QCOMPARE(timeout, QString("1500"));
    QCOMPARE(interval, QString("7"));
  }

  // Ctrl+S on a changed configuration never saved asks for a file name and saves there, the
  // focus in the tree; the next Ctrl+S, the focus in the list, saves to that file unasked.
  void CtrlSAsksForANameFirst() {
    TFreshWindow w;
    QVERIFY(ShowActive(w.form));
    QVERIFY(!w.form.ConfigChanged());
    QVERIFY(AddDeviceByMenu(w, "Симуляция"));
    QVERIFY(w.form.ConfigChanged());
    QVERIFY(ShowActive(w.form));  // back from the editor, as the user's click brings the window
    ClickNode(w.form, NodeNamed(w.form.Tree(), "Устройство"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&w.form.Tree()));
    const std::string path = TestFolder() + "/ctrl-s.cfx";
    std::filesystem::remove(path);
    w.runtime.Files->Paths = {path};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.runtime.Files->Asked.size(), size_t(1));
    QVERIFY(w.runtime.Files->Asked.front().Save);
    QVERIFY(!w.form.ConfigChanged());
    QVERIFY(ReadWholeFile(path).find("name=\"Устройство\"") != std::string::npos);
    // A second device; the list takes the focus.
    ClickNode(w.form, w.form.Tree().topLevelItem(0));
    QVERIFY(AddDeviceByMenu(w, "Симуляция", [](QDialog& ADialog) { TypeOver(ADialog, "DeviceNameEdit", "Второе"); }));
    QVERIFY(w.form.ConfigChanged());
    QVERIFY(ShowActive(w.form));
    QTest::mouseClick(w.form.RegsView().viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&w.form.RegsView()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.runtime.Files->Asked.size(), size_t(1));
    QVERIFY(!w.form.ConfigChanged());
    QVERIFY(ReadWholeFile(path).find("name=\"Второе\"") != std::string::npos);
  }
};

ZORVU_GUI_TEST(TWindowViewsTest)
#include "WindowViewsTest.moc"
