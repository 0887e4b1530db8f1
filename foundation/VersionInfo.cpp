/*
 * Reads version strings, as key/value pairs, from an ELF file or from the running program's own
 * embedded block. TVersionInfo loads lazily on the first GetValue, LangCharSet or GetLocalValue
 * call. It caches the parsed map and the first translation code under FLock, and SetFileName drops
 * that cache so the next call loads again. GetLocalValue prefixes a name with that translation
 * code to build a StringFileInfo key. Any read or parse failure raises EVersionInfoError.
 */
#include "foundation/VersionInfo.h"

#include <elf.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "ZorvuVersion.h"
#include "foundation/Runtime.h"

namespace zorvu {

namespace {

// Prefix of every string key. Its language/code-page part matches the Translation value, so
// GetLocalValue builds exactly these keys.
#define ZORVU_STRINGS "\\StringFileInfo\\041904E3\\"

// The program's own version block, kept by the linker in a section of its own so other
// tools (and other instances of TVersionInfo) can read it from the file.
__attribute__((section(".zorvu_version"), used, retain)) const char kVersionBlock[] =
    "\\VarFileInfo\\Translation\0" "041904E3\0"
    ZORVU_STRINGS "CompanyName\0" ZORVU_PRODUCT_NAME "\0"
    ZORVU_STRINGS "FileDescription\0" ZORVU_PRODUCT_NAME " data acquisition server\0"
    ZORVU_STRINGS "FileVersion\0" ZORVU_VERSION_TEXT "\0"
    ZORVU_STRINGS "InternalName\0" "zorvu\0"
    ZORVU_STRINGS "OriginalFilename\0" "zorvu\0"
    ZORVU_STRINGS "ProductName\0" ZORVU_PRODUCT_NAME "\0"
    ZORVU_STRINGS "ProductVersion\0" ZORVU_VERSION_TEXT "\0";

constexpr const char* kSectionName = ".zorvu_version";

std::string OwnExecutable() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // name is empty. The default file name then still equals OwnExecutable() in Load, and the
  // embedded block is used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

[[noreturn]] void Fail(const std::string& Reason) {
  throw EVersionInfoError("Error in detecting VersionInfo: " + Reason);
}

// The bytes of a named section of a 64-bit ELF file.
std::string ReadElfSection(const std::string& FileName, const char* Name) {
  std::ifstream file(FileName, std::ios::binary);
  if (!file) Fail(FileName + ": " + std::strerror(errno));
  file.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(file.tellg());
  auto read = [&](uint64_t offset, void* to, uint64_t length) {
    // Written as a subtraction so that a huge offset plus length cannot wrap past the size check.
    if (offset > size || length > size - offset) Fail(FileName + ": damaged file");
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(to), static_cast<std::streamsize>(length));
    if (!file) Fail(FileName + ": read error");
  };
  Elf64_Ehdr header;
  if (size < sizeof(header)) Fail(FileName + ": no version information");
  read(0, &header, sizeof(header));
  // Only 64-bit ELF with standard section header entries is accepted, and the section-name table
  // index must exist. Anything else counts as having no version information.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    Fail(FileName + ": no version information");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // Sizes come from the file, so both this table and the section read below are capped at 1 MiB
  // before any allocation.
  if (names.sh_size > (1u << 20)) Fail(FileName + ": damaged file");
  std::string nameTable(names.sh_size, '\0');
  read(names.sh_offset, nameTable.data(), nameTable.size());
  // The first section with a matching name wins. If that section has no file bytes or is too
  // large, the search stops and raises instead of looking further.
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, Name) != 0) continue;
    if (s.sh_type == SHT_NOBITS || s.sh_size > (1u << 20)) break;
    std::string block(s.sh_size, '\0');
    read(s.sh_offset, block.data(), block.size());
    return block;
  }
  Fail(FileName + ": no version information");
}

}  // namespace

// The block is a run of NUL-terminated key/value pairs, ended by an empty key or by the end of the
// data. For example, "a\0b\0\0" gives {a: b}. A value with no terminator runs to the end. For a
// repeated key, emplace keeps the first value.
std::map<std::string, std::string> ParseVersionBlock(const std::string& Block) {
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < Block.size()) {
    size_t keyEnd = Block.find('\0', pos);
    if (keyEnd == std::string::npos || keyEnd == pos) break;
    size_t valueEnd = Block.find('\0', keyEnd + 1);
    if (valueEnd == std::string::npos) valueEnd = Block.size();
    values.emplace(Block.substr(pos, keyEnd - pos), Block.substr(keyEnd + 1, valueEnd - keyEnd - 1));
    pos = valueEnd + 1;
  }
  return values;
}

TVersionInfo::TVersionInfo() : FFileName(OwnExecutable()) {}

std::string TVersionInfo::FileName() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFileName;
}

void TVersionInfo::SetFileName(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  // Clearing FLoaded makes the next accessor call Load again for the new file.
  FLoaded = false;
  FValues.clear();
  FLangCharSet.clear();
  FFileName = Value;
}

int TVersionInfo::LoadCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLoadCount;
}

// Callers must hold FLock. A failure throws before FLoaded is set, so the next call retries the
// load. FLoadCount counts each attempt that got a block, including one that then parses to
// nothing.
void TVersionInfo::Load() {
  if (FLoaded) return;
  std::string block;
  // Both names are compared as strings, so another path to the same file reads that file from
  // disk.
  if (FFileName == OwnExecutable())
    block.assign(kVersionBlock, sizeof(kVersionBlock));  // the running program: no need to read its file
  else
    block = ReadElfSection(FFileName, kSectionName);
  ++FLoadCount;
  FValues = ParseVersionBlock(block);
  if (FValues.empty()) Fail(FFileName + ": no version information");
  // The first translation: language and code page as eight hex digits.
  auto it = FValues.find("\\VarFileInfo\\Translation");
  // With no Translation entry the code stays empty, and GetLocalValue then builds keys that do not
  // match the embedded ones.
  FLangCharSet = it != FValues.end() ? it->second.substr(0, 8) : std::string();
  for (char& c : FLangCharSet) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FLoaded = true;
}

std::optional<std::string> TVersionInfo::GetValue(const std::string& ValueName) {
  std::lock_guard<std::mutex> lock(FLock);
  Load();
  auto it = FValues.find(ValueName);
  if (it == FValues.end()) return std::nullopt;
  return it->second;
}

std::string TVersionInfo::LangCharSet() {
  std::lock_guard<std::mutex> lock(FLock);
  Load();
  return FLangCharSet;
}

std::string TVersionInfo::GetLocalValue(const std::string& ValueName) {
  // The lock is released before GetValue because GetValue locks FLock itself and std::mutex is not
  // recursive. A missing value gives an empty string.
  std::string path;
  {
    std::lock_guard<std::mutex> lock(FLock);
    Load();
    path = "\\StringFileInfo\\" + FLangCharSet + "\\" + ValueName;
  }
  return GetValue(path).value_or(std::string());
}

// Returns the TVersionInfo kept by Runtime(), so every caller shares one cache and one file name.
TVersionInfo& VersionInfo() { return Runtime().Service<TVersionInfo>(); }

// These come from compile-time constants, not from any version block, so SetFileName has no effect
// on them.
std::string ProgramFileVersion() { return ZORVU_VERSION_TEXT; }
std::string ProgramProductName() { return ZORVU_PRODUCT_NAME; }

}  // namespace zorvu
