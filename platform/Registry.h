#pragma once
// Our registry: hierarchical keys with named string and integer values, as the program
// used them on Windows (COM registration, service start type, application mode, recent
// files). Two stores, each one XML file "registry.xml":
//   machine (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE) in the data folder,
//   user (HKEY_CURRENT_USER) in $XDG_CONFIG_HOME/zorvu (~/.config/zorvu).
// Key and value names are matched ignoring ASCII letter case and keep the case they
// were created with; key paths use "\" between levels. Every call reads the file
// afresh and every change is written at once (a temp file renamed over the old one,
// under a lock file), so two processes see each other's changes.
//
// A store file that cannot be read reads as empty and refuses changes: a damaged file
// is never overwritten.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvu {

enum class TRegistryRoot { rrClassesRoot, rrLocalMachine, rrCurrentUser };

// A value: text (REG_SZ) or a 32-bit number (REG_DWORD).
using TRegistryValue = std::variant<std::string, uint32_t>;

class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One store file.
class TRegistryStore {
 public:
  explicit TRegistryStore(std::string folder);
  const std::string& FileName() const { return FFile; }

  bool KeyExists(std::string_view key) const;
  std::optional<TRegistryValue> ReadValue(std::string_view key, std::string_view name) const;
  std::vector<std::string> KeyNames(std::string_view key) const;
  std::vector<std::string> ValueNames(std::string_view key) const;

  // Changes raise ERegistryError with the reason.
  void CreateKey(std::string_view key);
  // Without `createKey` a missing key is an error, as writing to a key that was
  // opened without creating it.
  void WriteValue(std::string_view key, std::string_view name, const TRegistryValue& value, bool createKey);
  // False when there was nothing to delete.
  bool DeleteValue(std::string_view key, std::string_view name);
  bool DeleteKey(std::string_view key);  // with everything below it

 private:
  std::string FFolder;
  std::string FFile;
};

class TRegistry {
 public:
  TRegistry(std::string machineFolder, std::string userFolder);

  TRegistryStore& Store(TRegistryRoot root) { return root == TRegistryRoot::rrCurrentUser ? FUser : FMachine; }
  const TRegistryStore& Store(TRegistryRoot root) const {
    return root == TRegistryRoot::rrCurrentUser ? FUser : FMachine;
  }

  bool KeyExists(TRegistryRoot root, std::string_view key) const;
  std::optional<std::string> ReadString(TRegistryRoot root, std::string_view key, std::string_view name) const;
  std::optional<uint32_t> ReadInteger(TRegistryRoot root, std::string_view key, std::string_view name) const;
  void WriteString(TRegistryRoot root, std::string_view key, std::string_view name, std::string_view value,
                   bool createKey = true);
  void WriteInteger(TRegistryRoot root, std::string_view key, std::string_view name, uint32_t value,
                    bool createKey = true);
  void CreateKey(TRegistryRoot root, std::string_view key);
  bool DeleteValue(TRegistryRoot root, std::string_view key, std::string_view name);
  bool DeleteKey(TRegistryRoot root, std::string_view key);
  std::vector<std::string> KeyNames(TRegistryRoot root, std::string_view key) const;
  std::vector<std::string> ValueNames(TRegistryRoot root, std::string_view key) const;

 private:
  // The top key of each root inside its store.
  static std::string Rooted(TRegistryRoot root, std::string_view key);
  TRegistryStore FMachine;
  TRegistryStore FUser;
};

// The registry of the current runtime: the data folder and $XDG_CONFIG_HOME/zorvu
// unless SetRegistryFolders chose others (tests point it at temporary folders).
TRegistry& Registry();
void SetRegistryFolders(std::string machineFolder, std::string userFolder);

}  // namespace zorvu
