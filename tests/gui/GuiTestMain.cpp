// The one main of the window's tests: offscreen, Fusion, a fixed font, Qt's Russian texts as
// the program loads them, a temporary data folder and user store; then every registered QTest
// class in turn.
#include <stdlib.h>

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <algorithm>
#include <filesystem>
#include <string>

#include "GuiTestKit.h"
#include "GuiTestRegistry.h"
#include "gui/editors/EditorForms.h"
#include "gui/main/GUIRunner.h"
#include "platform/NamedMutex.h"
#include "platform/PipeServer.h"

namespace zorvu::guitest {

namespace {
std::string& Folder() {
  static std::string folder;
  return folder;
}
}  // namespace

const std::string& TestFolder() { return Folder(); }

std::vector<TTestFactory>& TestFactories() {
  static std::vector<TTestFactory> factories;
  return factories;
}

TGuiShard& GuiShard() {
  static TGuiShard shard;
  return shard;
}

}  // namespace zorvu::guitest

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char pattern[] = "/tmp/zorvu-gui-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) return 2;
  zorvu::guitest::Folder() = folder;
  setenv("ALLUSERSPROFILE", folder, 1);
  setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  // A desktop session (not a service one): the window's ways, such as the progress window, apply.
  setenv("DISPLAY", ":0", 1);
  unsetenv("INVOCATION_ID");
  // Instance locks and the log pipes in the run's own folder: two runs side by side (or a
  // service on the machine) never meet in /run/zorvu.
  const std::string run = std::string(folder) + "/run";
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  zorvu::SetNamedMutexFolders({run});
  zorvu::SetPipeRunFolder(run);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  QApplication::setFont(font);
  // The window program's own loading of Qt's Russian texts.
  zorvu::gui::InstallQtTranslation(application);
  zorvu::gui::RegisterEditorForms();
  int status = 0;
  // ZORVU_GUI_ONLY names the one class to run (the end-to-end entry of ctest); ZORVU_GUI_SHARD
  // "i/n" runs every n-th class from the i-th, so ctest spreads the classes over its jobs and a
  // busy machine slows each share, not one run of them all.
  const QByteArray only = qgetenv("ZORVU_GUI_ONLY");
  const QList<QByteArray> shard = qgetenv("ZORVU_GUI_SHARD").split('/');
  zorvu::guitest::TGuiShard& share = zorvu::guitest::GuiShard();
  if (shard.size() == 2) share = {shard[0].toInt(), std::max(shard[1].toInt(), 1)};
  int index = -1;
  for (const auto& factory : zorvu::guitest::TestFactories()) {
    ++index;
    if (!factory.SpreadsRows && index % share.Count != share.Index) continue;
    std::unique_ptr<QObject> test = factory.Make();
    if (!only.isEmpty() && only != test->metaObject()->className()) continue;
    status |= QTest::qExec(test.get(), argc, argv);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
