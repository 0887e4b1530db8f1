// The certificate store manager: the two store folders under the data folder, adding a file to
// the trusted store, moving and deleting with their questions, and a store folder that goes away.
#include <QtTest/QtTest>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "foundation/DataFolder.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/main/MainForm.h"

using namespace zorvu;
using namespace zorvu::gui;
using namespace zorvu::guitest;

namespace fs = std::filesystem;

namespace {

void Write(const std::string& APath, const std::string& AText) { std::ofstream(APath) << AText; }

std::string Read(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QStringList Rows(QTreeWidget& AView) {
  QStringList rows;
  for (int i = 0; i < AView.topLevelItemCount(); ++i) rows << AView.topLevelItem(i)->text(0);
  rows.sort();
  return rows;
}

void Select(QTreeWidget& AView, const QStringList& ANames) {
  AView.clearSelection();
  for (int i = 0; i < AView.topLevelItemCount(); ++i)
    if (ANames.contains(AView.topLevelItem(i)->text(0))) AView.topLevelItem(i)->setSelected(true);
}

// Empty stores before each case.
struct TStores {
  TStores() {
    for (const char* store : {"trusted", "untrusted"}) {
      std::error_code ignored;
      fs::remove_all(GetCertStoreFolder(store), ignored);
    }
    Trusted = GetCertStoreFolder("trusted") + "/";
    Untrusted = GetCertStoreFolder("untrusted") + "/";
  }
  std::string Trusted, Untrusted;
};

}  // namespace

class TCertificateFormTest : public QObject {
  Q_OBJECT
 private slots:
  void StoresAndAdd() {
    TGuiRuntime runtime;
    TStores stores;
    QCOMPARE(stores.Trusted, GetOPCUAPKIFolder() + "/trusted/certs/");
    Write(stores.Trusted + "a.der", "A");
    Write(stores.Untrusted + "b.pem", "B");
    TCeritificateForm form;
    form.show();
    QCOMPARE(form.windowTitle(), QString::fromUtf8(CERTIFICATES_CAPTION));
    QCOMPARE(Rows(form.TrustedListView()), QStringList({"a.der"}));
    QCOMPARE(Rows(form.UntrustedListView()), QStringList({"b.pem"}));

    // A file that is not there: the error names it.
    runtime.Files->Paths = {TestFolder() + "/missing.der"};
    form.AddCertificate();
    QCOMPARE(runtime.Files->Asked.back().Filter, std::string(CERTIFICATES_FILTER));
    QCOMPARE(runtime.Prompts->Texts.back(), "Файл \"" + TestFolder() + "/missing.der\" не существует");
    QCOMPARE(runtime.Prompts->Titles.back(), std::string(CERTIFICATES_CAPTION));
    // A new one is copied in; one already there asks first: No keeps it, Yes replaces it.
    const std::string source = TestFolder() + "/a.der";
    Write(source, "A2");
    Write(TestFolder() + "/c.pem", "C");
    runtime.Files->Paths = {TestFolder() + "/c.pem"};
    const size_t asked = runtime.Prompts->Texts.size();
    form.AddCertificate();
    QCOMPARE(runtime.Prompts->Texts.size(), asked);
    QCOMPARE(Rows(form.TrustedListView()), QStringList({"a.der", "c.pem"}));
    runtime.Files->Paths = {source};
    runtime.Prompts->Answers = {TPromptAnswer::paNo};
    form.AddCertificate();
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Файл c именем \"a.der\" уже существует, перезаписать?"));
    QCOMPARE(Read(stores.Trusted + "a.der"), std::string("A"));
    runtime.Files->Paths = {source};
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    form.AddCertificate();
    QCOMPARE(Read(stores.Trusted + "a.der"), std::string("A2"));
    // Cancelled chooser: nothing.
    form.AddCertificate();
    QCOMPARE(Rows(form.TrustedListView()), QStringList({"a.der", "c.pem"}));
  }

  // Two selected, one of which the other store has: one question; No moves only the other.
  void MoveAsksOncePerClash() {
    TGuiRuntime runtime;
    TStores stores;
    Write(stores.Untrusted + "x.der", "X-new");
    Write(stores.Untrusted + "y.der", "Y");
    Write(stores.Trusted + "x.der", "X-old");
    TCeritificateForm form;
    form.show();
    Select(form.UntrustedListView(), {"x.der", "y.der"});
    runtime.Prompts->Answers = {TPromptAnswer::paNo};
    form.MoveSelected(form.UntrustedListView(), form.TrustedPath());
    QCOMPARE(runtime.Prompts->Texts.size(), size_t(1));
    QCOMPARE(runtime.Prompts->Texts.back(), "Файл " + stores.Trusted + "x.der уже существует. Перезаписать?");
    QCOMPARE(Rows(form.TrustedListView()), QStringList({"x.der", "y.der"}));
    QCOMPARE(Rows(form.UntrustedListView()), QStringList({"x.der"}));
    QCOMPARE(Read(stores.Trusted + "x.der"), std::string("X-old"));
    // Yes replaces it; the tool button moves back the other way.
    Select(form.UntrustedListView(), {"x.der"});
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    form.MoveSelected(form.UntrustedListView(), form.TrustedPath());
    QCOMPARE(Read(stores.Trusted + "x.der"), std::string("X-new"));
    QCOMPARE(Rows(form.UntrustedListView()), QStringList());
    Select(form.TrustedListView(), {"y.der"});
    form.findChild<QToolButton*>("ToolButton2")->click();
    QCOMPARE(Rows(form.UntrustedListView()), QStringList({"y.der"}));
  }

  // Deleting: nothing selected asks nothing; one names the file, several ask once; No keeps them.
  void DeleteQuestions() {
    TGuiRuntime runtime;
    TStores stores;
    for (const char* name : {"a.der", "b.der", "c.der"}) Write(stores.Trusted + name, name);
    TCeritificateForm form;
    form.show();
    form.DeleteSelected(form.TrustedListView());
    QVERIFY(runtime.Prompts->Texts.empty());
    Select(form.TrustedListView(), {"a.der"});
    runtime.Prompts->Answers = {TPromptAnswer::paNo};
    form.DeleteSelected(form.TrustedListView());
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить сертификат \"a.der\"?"));
    QVERIFY(fs::exists(stores.Trusted + "a.der"));
    Select(form.TrustedListView(), {"a.der", "c.der"});
    runtime.Prompts->Answers = {TPromptAnswer::paYes};
    form.DeleteSelected(form.TrustedListView());
    QCOMPARE(runtime.Prompts->Texts.back(), std::string("Вы действительно хотите удалить выбранные сертификаты?"));
    form.RefreshTrusted();
    QCOMPARE(Rows(form.TrustedListView()), QStringList({"b.der"}));
  }

  // A store folder deleted while the form is open shows an empty list after the next refresh.
  void DeletedStoreFolder() {
    TGuiRuntime runtime;
    TStores stores;
    Write(stores.Untrusted + "z.der", "Z");
    TCeritificateForm form;
    form.show();
    QCOMPARE(Rows(form.UntrustedListView()), QStringList({"z.der"}));
    fs::remove_all(fs::path(stores.Untrusted).parent_path().parent_path());
    form.RefreshLists();
    QCOMPARE(Rows(form.UntrustedListView()), QStringList());
    QVERIFY(form.UntrustedList().empty());
  }

  // The main window's command shows it registered.
  void MainWindowCommand() {
    TGuiRuntime runtime;
    runtime.Load(TConfigFixture().Device("Sim").Xml());
    TMainForm form;
    form.Initialize();
    QString shown;
    runtime.Dialogs->Script = [&shown](QDialog& ADialog) {
      shown = ADialog.windowTitle();
      return int(QDialog::Rejected);
    };
    form.Action("CertificatesOPCUAMenuItem")->trigger();
    QCOMPARE(shown, QString::fromUtf8(CERTIFICATES_CAPTION));
    QVERIFY(!form.ConfigChanged());
  }
};

ZORVU_GUI_TEST(TCertificateFormTest)
#include "CertificateFormTest.moc"
