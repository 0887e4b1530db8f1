#pragma once
// A fresh runtime whose data folder is a temporary one, with its log captured: the register
// maps and the ABAK+ devices of a test see only that folder's "xparams".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/Runtime.h"
#include "tests/unit/channels/LogCapture.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::test {

class TAbakDataFolder {
 public:
  TAbakDataFolder() {
    if (const char* old = std::getenv("ALLUSERSPROFILE")) FOld = old;
    FHadOld = std::getenv("ALLUSERSPROFILE") != nullptr;
    ::setenv("ALLUSERSPROFILE", FRoot.Path().c_str(), 1);
    FScope = std::make_unique<TRuntimeScope>();
    FLog = std::make_unique<TLogCapture>();
  }
  ~TAbakDataFolder() {
    FLog.reset();
    FScope.reset();
    if (FHadOld)
      ::setenv("ALLUSERSPROFILE", FOld.c_str(), 1);
    else
      ::unsetenv("ALLUSERSPROFILE");
  }
  std::string Folder() const { return FRoot.Path() + "/Zorvu/xparams"; }
  void Write(const std::string& AName, const std::string& AText) const {
    std::filesystem::create_directories(Folder());
    std::ofstream(Folder() + "/" + AName, std::ios::binary) << AText;
  }
  TLogCapture& Log() { return *FLog; }
  const std::string& Root() const { return FRoot.Path(); }

 private:
  testing::TTempFolder FRoot;
  std::string FOld;
  bool FHadOld = false;
  std::unique_ptr<TRuntimeScope> FScope;
  std::unique_ptr<TLogCapture> FLog;
};

}  // namespace zorvu::test
