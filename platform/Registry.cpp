/*
 * Keeps a registry of keys and typed values in XML files, with nested "key" elements following the
 * path and "value" elements carrying a "type" attribute and their text. TRegistryStore reloads the
 * whole file for each query through ReadRoot. Each change that touches the file goes through
 * ModifyStore, which loads, edits and rewrites the file while holding an flock on a separate lock
 * file. TRegistry sends each root to one of two stores and prefixes key paths with the root's top
 * name, so the classes and machine roots share one file but keep separate subtrees. Registry and
 * SetRegistryFolders keep the process's instance in a runtime service guarded by a mutex.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "foundation/DataFolder.h"
#include "foundation/Runtime.h"
#include "foundation/TextUtils.h"

namespace zorvu {

namespace {

constexpr const char* kStoreFile = "registry.xml";
constexpr const char* kLockFile = "registry.lock";
// Checked before parsing, so an oversized file is reported as Broken without being read into
// memory.
constexpr std::uintmax_t kMaxStoreSize = 16u << 20;  // far beyond anything we write

// Splits a path on backslashes and drops empty parts, so "A\\\\B\\" gives ["A", "B"] and an empty
// path gives no parts; callers treat that empty result as meaning the store's root element.
std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Returns the first matching child, so a duplicate name after it is never reached; SameText
// decides whether a name matches.
pugi::xml_node FindChild(pugi::xml_node parent, const char* element, std::string_view name) {
  for (pugi::xml_node child : parent.children(element))
    if (SameText(child.attribute("name").value(), name)) return child;
  return {};
}

// An empty path yields the root itself, which is why DeleteKey refuses an empty path.
pugi::xml_node FindKey(pugi::xml_node root, std::string_view key) {
  pugi::xml_node node = root;
  for (const std::string& part : SplitKey(key)) {
    node = FindChild(node, "key", part);
    if (!node) return {};
  }
  return node;
}

// Reuses each level that already exists and appends only the missing ones; a new key keeps the
// spelling of the part given here.
pugi::xml_node MakeKey(pugi::xml_node root, std::string_view key) {
  pugi::xml_node node = root;
  for (const std::string& part : SplitKey(key)) {
    pugi::xml_node child = FindChild(node, "key", part);
    if (!child) {
      child = node.append_child("key");
      child.append_attribute("name") = part.c_str();
    }
    node = child;
  }
  return node;
}

// An flock held on the store's lock file while a file is read or replaced.
class TStoreLock {
 public:
  // Only the exclusive lock may create the lock file; O_NOFOLLOW refuses a symlink in its place,
  // and the shared opener gets no descriptor if the file does not exist yet.
  TStoreLock(const std::string& folder, bool exclusive) {
    std::string path = folder + "/" + kLockFile;
    FFd = ::open(path.c_str(), (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FFd >= 0) ::flock(FFd, exclusive ? LOCK_EX : LOCK_SH);
  }
  ~TStoreLock() {
    if (FFd >= 0) ::close(FFd);  // closing drops the lock
  }
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

// Missing is kept apart from Broken so that a first write can start an empty store while a damaged
// file is refused.
enum class TLoad { Loaded, Missing, Broken };

// Any error from file_size other than a missing file, or a parse result whose root element is not
// "registry", counts as Broken.
TLoad LoadStore(const std::string& file, pugi::xml_document& doc, std::string* reason) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return TLoad::Missing;
    if (reason) *reason = file + ": " + ec.message();
    return TLoad::Broken;
  }
  if (size > kMaxStoreSize) {
    if (reason) *reason = file + ": файл реестра слишком велик";
    return TLoad::Broken;
  }
  pugi::xml_parse_result result = doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_utf8);
  if (!result || std::string_view(doc.document_element().name()) != "registry") {
    if (reason) *reason = file + ": файл реестра повреждён (" + (result ? "нет элемента registry" : result.description()) + ")";
    return TLoad::Broken;
  }
  return TLoad::Loaded;
}

// A dword is rendered as decimal text, for example 4294967295 for the largest value.
std::string ValueText(const TRegistryValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(std::get<uint32_t>(value));
}

// A value with any type other than "dword", including none, reads as a string.
std::optional<TRegistryValue> ParseValue(pugi::xml_node node) {
  std::string_view type = node.attribute("type").value();
  const char* text = node.text().get();
  if (type == "dword") {
    char* end = nullptr;
    errno = 0;
    // "-1" parses to ULLONG_MAX and is rejected by the range test; empty text (end == text) and
    // trailing characters are rejected too. Such a malformed dword makes ReadValue report no
    // value.
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return TRegistryValue(static_cast<uint32_t>(v));
  }
  return TRegistryValue(std::string(text));
}

}  // namespace

// FFile is built from FFolder, which relies on FFolder being declared first in the class.
TRegistryStore::TRegistryStore(std::string folder) : FFolder(std::move(folder)), FFile(FFolder + "/" + kStoreFile) {}

namespace {

// Reads the store under a shared lock; a missing or damaged file reads as empty.
pugi::xml_node ReadRoot(const std::string& folder, const std::string& file, pugi::xml_document& doc) {
  TStoreLock lock(folder, false);
  // After reset, document_element is a null node, so every caller tests root before searching.
  if (LoadStore(file, doc, nullptr) != TLoad::Loaded) doc.reset();
  return doc.document_element();
}

// Runs `change` on the store under the exclusive lock and writes it back when it
// reports a change. Raises ERegistryError when the store cannot be read or written.
template <class Change>
bool ModifyStore(const std::string& folder, const std::string& file, Change change) {
  std::error_code ec;
  // A failure here is not reported directly; it shows up when the lock file cannot be opened just
  // below.
  std::filesystem::create_directories(folder, ec);
  TStoreLock lock(folder, true);
  if (!lock.Held()) throw ERegistryError(folder + ": " + std::strerror(errno));
  pugi::xml_document doc;
  std::string reason;
  // A Broken store throws before change runs, so the damaged file is left untouched.
  switch (LoadStore(file, doc, &reason)) {
    case TLoad::Broken:
      throw ERegistryError(reason);
    case TLoad::Missing:
      doc.reset();
      doc.append_child("registry");
      break;
    case TLoad::Loaded:
      break;
  }
  // When change returns false, nothing is written. An exception thrown by change also propagates
  // before any write.
  if (!change(doc.document_element())) return false;

  // The fixed temp name is shared by all writers, and the exclusive lock keeps them from using it
  // at the same time.
  std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    out.flush();
    if (!out) throw ERegistryError(temp + ": не удалось записать файл реестра");
  }
  // rename replaces the old file in one step, so readers see either the old file or the new one,
  // never a partial write; on failure the temp file is removed.
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    std::remove(temp.c_str());
    throw ERegistryError(file + ": " + std::strerror(err));
  }
  return true;
}

}  // namespace

bool TRegistryStore::KeyExists(std::string_view key) const {
  pugi::xml_document doc;
  pugi::xml_node root = ReadRoot(FFolder, FFile, doc);
  return root && FindKey(root, key);
}

std::optional<TRegistryValue> TRegistryStore::ReadValue(std::string_view key, std::string_view name) const {
  pugi::xml_document doc;
  pugi::xml_node root = ReadRoot(FFolder, FFile, doc);
  if (!root) return std::nullopt;
  pugi::xml_node node = FindKey(root, key);
  if (!node) return std::nullopt;
  pugi::xml_node value = FindChild(node, "value", name);
  if (!value) return std::nullopt;
  return ParseValue(value);
}

std::vector<std::string> TRegistryStore::KeyNames(std::string_view key) const {
  std::vector<std::string> names;
  pugi::xml_document doc;
  pugi::xml_node root = ReadRoot(FFolder, FFile, doc);
  if (pugi::xml_node node = root ? FindKey(root, key) : pugi::xml_node())
    for (pugi::xml_node child : node.children("key")) names.emplace_back(child.attribute("name").value());
  return names;
}

std::vector<std::string> TRegistryStore::ValueNames(std::string_view key) const {
  std::vector<std::string> names;
  pugi::xml_document doc;
  pugi::xml_node root = ReadRoot(FFolder, FFile, doc);
  if (pugi::xml_node node = root ? FindKey(root, key) : pugi::xml_node())
    for (pugi::xml_node child : node.children("value")) names.emplace_back(child.attribute("name").value());
  return names;
}

void TRegistryStore::CreateKey(std::string_view key) {
  if (SplitKey(key).empty()) return;
  ModifyStore(FFolder, FFile, [&](pugi::xml_node root) {
    // An existing key leaves the file unwritten.
    if (FindKey(root, key)) return false;
    MakeKey(root, key);
    return true;
  });
}

void TRegistryStore::WriteValue(std::string_view key, std::string_view name, const TRegistryValue& value,
                                bool createKey) {
  ModifyStore(FFolder, FFile, [&](pugi::xml_node root) {
    pugi::xml_node node = FindKey(root, key);
    if (!node) {
      if (!createKey) throw ERegistryError("Раздел реестра не найден: " + std::string(key));
      node = MakeKey(root, key);
    }
    pugi::xml_node entry = FindChild(node, "value", name);
    if (!entry) {
      entry = node.append_child("value");
      entry.append_attribute("name") = std::string(name).c_str();
    }
    // A value that already exists takes the new type and text, so writing an integer over a string
    // changes its type.
    const char* type = std::holds_alternative<std::string>(value) ? "string" : "dword";
    if (pugi::xml_attribute attr = entry.attribute("type"))
      attr.set_value(type);
    else
      entry.append_attribute("type") = type;
    entry.text().set(ValueText(value).c_str());
    // Always reports a change, so the file is rewritten even when the value is unchanged.
    return true;
  });
}

bool TRegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  return ModifyStore(FFolder, FFile, [&](pugi::xml_node root) {
    pugi::xml_node node = FindKey(root, key);
    pugi::xml_node entry = node ? FindChild(node, "value", name) : pugi::xml_node();
    // Returns false when either the key or the value is absent, and in that case nothing is
    // written.
    return entry && node.remove_child(entry);
  });
}

bool TRegistryStore::DeleteKey(std::string_view key) {
  // Without this check, FindKey would return the root element, and removing it from its parent
  // would empty the whole store.
  if (SplitKey(key).empty()) return false;
  return ModifyStore(FFolder, FFile, [&](pugi::xml_node root) {
    pugi::xml_node node = FindKey(root, key);
    return node && node.parent().remove_child(node);
  });
}

TRegistry::TRegistry(std::string machineFolder, std::string userFolder)
    : FMachine(std::move(machineFolder)), FUser(std::move(userFolder)) {}

std::string TRegistry::Rooted(TRegistryRoot root, std::string_view key) {
  // rrClassesRoot and rrLocalMachine share the machine store and are kept apart only by this top
  // key.
  const char* top = root == TRegistryRoot::rrClassesRoot    ? "HKEY_CLASSES_ROOT"
                    : root == TRegistryRoot::rrLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                            : "HKEY_CURRENT_USER";
  // For example, (rrCurrentUser, "Software\\App") becomes "HKEY_CURRENT_USER\\Software\\App"; an
  // empty key becomes the top key alone.
  return std::string(top) + "\\" + std::string(key);
}

bool TRegistry::KeyExists(TRegistryRoot root, std::string_view key) const {
  return Store(root).KeyExists(Rooted(root, key));
}

std::optional<std::string> TRegistry::ReadString(TRegistryRoot root, std::string_view key,
                                                 std::string_view name) const {
  auto value = Store(root).ReadValue(Rooted(root, key), name);
  if (!value) return std::nullopt;
  // A dword value is returned as its decimal text rather than being refused.
  return ValueText(*value);
}

std::optional<uint32_t> TRegistry::ReadInteger(TRegistryRoot root, std::string_view key,
                                               std::string_view name) const {
  auto value = Store(root).ReadValue(Rooted(root, key), name);
  // A string value is not converted and reads as absent.
  if (!value || !std::holds_alternative<uint32_t>(*value)) return std::nullopt;
  return std::get<uint32_t>(*value);
}

void TRegistry::WriteString(TRegistryRoot root, std::string_view key, std::string_view name,
                            std::string_view value, bool createKey) {
  Store(root).WriteValue(Rooted(root, key), name, TRegistryValue(std::string(value)), createKey);
}

void TRegistry::WriteInteger(TRegistryRoot root, std::string_view key, std::string_view name, uint32_t value,
                             bool createKey) {
  Store(root).WriteValue(Rooted(root, key), name, TRegistryValue(value), createKey);
}

void TRegistry::CreateKey(TRegistryRoot root, std::string_view key) { Store(root).CreateKey(Rooted(root, key)); }

bool TRegistry::DeleteValue(TRegistryRoot root, std::string_view key, std::string_view name) {
  return Store(root).DeleteValue(Rooted(root, key), name);
}

bool TRegistry::DeleteKey(TRegistryRoot root, std::string_view key) {
  // Rooted would turn an empty key into the top key, so that key itself would be deleted.
  if (SplitKey(key).empty()) return false;  // never the whole root
  return Store(root).DeleteKey(Rooted(root, key));
}

std::vector<std::string> TRegistry::KeyNames(TRegistryRoot root, std::string_view key) const {
  return Store(root).KeyNames(Rooted(root, key));
}

std::vector<std::string> TRegistry::ValueNames(TRegistryRoot root, std::string_view key) const {
  return Store(root).ValueNames(Rooted(root, key));
}

namespace {

// XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME/.config/zorvu is used,
// or /tmp/.config/zorvu when HOME is unset or empty.
std::string DefaultUserFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/zorvu";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/zorvu";
}

// Lock serializes creation and replacement of Instance across threads.
struct TRegistryService {
  std::mutex Lock;
  std::unique_ptr<TRegistry> Instance;
};

}  // namespace

TRegistry& Registry() {
  auto& service = Runtime().Service<TRegistryService>();
  std::lock_guard<std::mutex> lock(service.Lock);
  // The instance is created on first use; the returned reference remains valid only until
  // SetRegistryFolders replaces it.
  if (!service.Instance) service.Instance = std::make_unique<TRegistry>(GetDataFolder(), DefaultUserFolder());
  return *service.Instance;
}

void SetRegistryFolders(std::string machineFolder, std::string userFolder) {
  auto& service = Runtime().Service<TRegistryService>();
  std::lock_guard<std::mutex> lock(service.Lock);
  // Destroys the previous instance, so references returned earlier by Registry must not be used
  // after this call.
  service.Instance = std::make_unique<TRegistry>(std::move(machineFolder), std::move(userFolder));
}

}  // namespace zorvu
