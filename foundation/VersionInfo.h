#pragma once
// TVersionInfo: the version texts of a program file. Our executables carry them in an
// ELF section (".zorvu_version") built from the CMake version constants: pairs of a
// value path and its text, laid out like a version resource ("\VarFileInfo\Translation",
// "\StringFileInfo\<lang><charset>\FileVersion", ...).
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace zorvu {

// "Error in detecting VersionInfo: %s"
class EVersionInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVersionInfo {
 public:
  // The running executable's version texts until FileName is changed.
  TVersionInfo();
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  std::string FileName() const;
  // Drops the loaded texts; the next read loads the new file's.
  void SetFileName(const std::string& Value);

  // The value at a path such as "\VarFileInfo\Translation"; nothing when absent.
  // Raises EVersionInfoError when the file has no version texts.
  std::optional<std::string> GetValue(const std::string& ValueName);
  // "\StringFileInfo\" + LangCharSet + "\" + ValueName; the empty text when absent.
  std::string GetLocalValue(const std::string& ValueName);

  // Eight upper-case hex digits: language and code page of the first translation.
  std::string LangCharSet();
  std::string CompanyName() { return GetLocalValue("CompanyName"); }
  std::string FileDescription() { return GetLocalValue("FileDescription"); }
  std::string FileVersion() { return GetLocalValue("FileVersion"); }
  std::string InternalName() { return GetLocalValue("InternalName"); }
  std::string LegalCopyright() { return GetLocalValue("LegalCopyright"); }
  std::string OriginalFilename() { return GetLocalValue("OriginalFilename"); }
  std::string ProductName() { return GetLocalValue("ProductName"); }
  std::string ProductVersion() { return GetLocalValue("ProductVersion"); }

  // How many times the texts were read from a file (or from the program itself).
  int LoadCount() const;

 private:
  void Load();  // under FLock

  mutable std::mutex FLock;
  std::string FFileName;
  bool FLoaded = false;
  int FLoadCount = 0;
  std::map<std::string, std::string> FValues;
  std::string FLangCharSet;
};

// Parses the section's bytes (path, NUL, text, NUL, ... ending with an empty path).
std::map<std::string, std::string> ParseVersionBlock(const std::string& Block);

// The program's own version information (a runtime service).
TVersionInfo& VersionInfo();

// The build's version constants, without any file access.
std::string ProgramFileVersion();  // "1.0.0.1"
std::string ProgramProductName();  // "Zorvu"

}  // namespace zorvu
