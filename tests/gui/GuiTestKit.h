#pragma once
// Shared by the window's tests: the fake UI services the test main installs, a fresh runtime
// with the program's components, and a builder of small configurations.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Runtime.h"
#include "gui/main/UiServices.h"

namespace zorvu {
class TConfiguration;
}

namespace zorvu::guitest {

class TFakePrompts : public gui::IUserPrompts {
 public:
  gui::TPromptAnswer Ask(const std::string& ACaption, gui::TPromptKind AKind, const std::string& AText,
                         gui::TPromptButtons AButtons) override {
    Titles.push_back(ACaption);
    Texts.push_back(AText);
    Kinds.push_back(AKind);
    if (Answers.empty()) return AButtons == gui::TPromptButtons::pbOk ? gui::TPromptAnswer::paOk : gui::TPromptAnswer::paCancel;
    const gui::TPromptAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<gui::TPromptAnswer> Answers;
  // One entry per box, in order: its caption, text and kind.
  std::vector<std::string> Titles;
  std::vector<std::string> Texts;
  std::vector<gui::TPromptKind> Kinds;
};

class TFakeFileDialogs : public gui::IFileDialogs {
 public:
  std::string ChooseFile(const gui::TFileDialogOptions& AOptions) override {
    Asked.push_back(AOptions);
    if (Paths.empty()) return {};
    std::string path = Paths.front();
    Paths.pop_front();
    return path;
  }
  std::deque<std::string> Paths;
  std::vector<gui::TFileDialogOptions> Asked;
};

class TFakeShell : public gui::IShell {
 public:
  bool OpenPath(const std::string& APath) override {
    Opened.push_back(APath);
    return true;
  }
  bool StartProgram(const std::string& AProgram, const std::vector<std::string>&) override {
    Started.push_back(AProgram);
    return !AProgram.empty() && AProgram.front() == '/';
  }
  std::vector<std::string> Opened, Started;
};

class TFakeDialogRunner : public gui::IDialogRunner {
 public:
  // The script plays the user: it gets the dialog, may fill it, and gives the result code.
  std::function<int(QDialog&)> Script;
  int Exec(QDialog& ADialog) override { return Script ? Script(ADialog) : 0; }
};

// A fresh runtime with the device and channel kinds and the configuration's start steps (no
// servers), a configuration published in it and fake UI services; the data folder and the
// user's store are the test main's temporary folders.
class TGuiRuntime {
 public:
  TGuiRuntime();
  ~TGuiRuntime();
  TConfiguration& Config() { return *FConfig; }
  // Loads configuration text as if it were the file APath.
  void Load(const std::string& AXml, const std::string& APath = "test.cfx");
  std::shared_ptr<TFakePrompts> Prompts = std::make_shared<TFakePrompts>();
  std::shared_ptr<TFakeFileDialogs> Files = std::make_shared<TFakeFileDialogs>();
  std::shared_ptr<TFakeShell> Shell = std::make_shared<TFakeShell>();
  std::shared_ptr<TFakeDialogRunner> Dialogs = std::make_shared<TFakeDialogRunner>();

 private:
  TRuntimeScope FScope;
  std::unique_ptr<TConfiguration> FConfig;
};

// Builds configuration text: device groups, simulation devices (AGroup: the owning group's
// full name), their tag groups and tags.
class TConfigFixture {
 public:
  TConfigFixture& DeviceGroup(const std::string& AName, const std::string& AParent = "");
  TConfigFixture& Device(const std::string& AName, const std::string& ADescription = "",
                         const std::string& AGroup = "");
  TConfigFixture& TagGroup(const std::string& AName, const std::string& AParent = "");
  // Tags of the last device: ACount tags "T1".."Tn" in the group (empty: none).
  TConfigFixture& Tags(int ACount, const std::string& AGroup = "");
  TConfigFixture& Channel(const std::string& AXml);
  std::string Xml() const;

 private:
  struct TDev {
    std::string Name, Description, Group, Groups, Tags;
  };
  std::string FGroups, FChannels;
  std::vector<TDev> FDevices;
};

// The folder the test main made for this run (data folder, user store).
const std::string& TestFolder();

// As on a machine where the program never ran: the data folder empty, no registry stores, no
// "settings.xml", no autostart entry; the user's config folder exists. Always true (for a
// fixture's first member, so that it runs before the runtime is made).
bool EmptyDataFolder();

}  // namespace zorvu::guitest
