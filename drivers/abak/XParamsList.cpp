/*
 * Keeps the process's loaded register maps and the versions found in the map folder, and loads
 * maps on demand. TXParamsList guards both lists with one recursive mutex. The free functions hold
 * that lock for their whole run while calling the list's own locking methods, which a recursive
 * mutex allows. A lookup by version goes to the loaded maps first, then to the file named for that
 * version. Each loaded map is cached by its path and found again by the version its root gives.
 * EnsureXParams adds a fallback chain that ends in the compiled-in map, either written to the
 * folder or parsed in memory.
 */
#include "drivers/abak/XParamsList.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/TextUtils.h"

namespace zorvu {

// The generated array of resources/xparams_42.xml.
extern const unsigned char kBuiltInXParams[];
extern const size_t kBuiltInXParamsSize;

namespace fs = std::filesystem;

namespace {

bool FileExists(const std::string& APath) {
  std::error_code ec;
  return fs::is_regular_file(APath, ec);
}

// The number at the end of a map file's name, or -1.
long long FileNameVersion(const std::string& AName) {
  // The last four characters are taken as ".xml" and dropped before the trailing digits are split
  // off, so "xparams_42.xml" gives 42. More than nine digits gives -1, which keeps the value
  // within what stoll and the later uint32_t cast hold.
  if (AName.size() < 4) return -1;
  std::string digits;
  SplitTrailingDigits(std::string_view(AName).substr(0, AName.size() - 4), digits);
  if (digits.empty() || digits.size() > 9) return -1;
  return std::stoll(digits);
}

}  // namespace

std::string_view BuiltInXParamsText() {
  // The view points at static bytes, so it stays valid for the life of the process.
  return {reinterpret_cast<const char*>(kBuiltInXParams), kBuiltInXParamsSize};
}

// ---------------------------------------------------------------- the list

int TXParamsList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FParamsList.size());
}

int TXParamsList::VersCount() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FVersions.size());
}

uint32_t TXParamsList::GetVersion(int AIndex) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int>(FVersions.size()) ? FVersions[static_cast<size_t>(AIndex)] : 0;
}

TXParams* TXParamsList::GetItem(int AIndex) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return AIndex >= 0 && AIndex < static_cast<int>(FParamsList.size()) ? FParamsList[static_cast<size_t>(AIndex)].get()
                                                                      : nullptr;
}

TXParams* TXParamsList::Add(std::unique_ptr<TXParams> AParams) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FParamsList.push_back(std::move(AParams));
  return FParamsList.back().get();
}

TXParams* TXParamsList::GetXparamByVersion(uint32_t AVersion) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Compares with the version the map's root gave, narrowed to the 16 bits a map stores. The first
  // loaded map of that version wins, even when its file name carries another number.
  for (const auto& params : FParamsList)
    if (params->Version() == static_cast<uint16_t>(AVersion)) return params.get();
  return nullptr;
}

TXParams* TXParamsList::GetXparamByPath(const std::string& APath) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const auto& params : FParamsList)
    if (!APath.empty() && params->Path() == APath) return params.get();
  return nullptr;
}

void TXParamsList::GetBasesList() {
  std::vector<uint32_t> versions;
  std::error_code ec;
  // The scan runs without the lock and stops quietly at the first directory error, so a missing
  // folder gives an empty list. Only the swap into FVersions below is locked.
  for (fs::directory_iterator it(GetXParamsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
    const long long version = FileNameVersion(name);
    if (version >= 0) versions.push_back(static_cast<uint32_t>(version));
  }
  // Highest first, so GetVersion(0) is the newest version on disk.
  std::sort(versions.begin(), versions.end(), std::greater<>());
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FVersions = std::move(versions);
}

TXParamsList& XParamsList() { return Runtime().Service<TXParamsList>(); }

// ---------------------------------------------------------------- module operations

std::string GetXParamsFolder() { return GetDataFolder() + "/xparams"; }

std::string XParamsFileName(const std::string& AFolder, uint32_t AVersion) {
  return fmt::format("{}/xparams_{}.xml", AFolder, AVersion);
}

std::unique_ptr<TXParams> ParseXParamsText(std::string_view AText, std::string* AError) {
  TXmlDocument doc;
  // When LoadXmlText refuses the text, nothing is returned, and AError holds whatever reason it
  // wrote.
  if (!LoadXmlText(doc, AText, AError, MAX_XPARAMS_SIZE)) return nullptr;
  auto params = std::make_unique<TXParams>();
  try {
    params->Build(doc);
  } catch (const std::exception& e) {
    if (AError) *AError = e.what();
    return nullptr;
  }
  return params;
}

TXParams* LoadXParamsFile(const std::string& APath) {
  TXParamsList& list = XParamsList();
  // Held across the file read, so two threads asking for one path cannot both load and add it.
  std::lock_guard<std::recursive_mutex> lock(list.Lock());
  // A file loaded once is never read again, whatever version its root gives.
  if (TXParams* loaded = list.GetXparamByPath(APath)) return loaded;
  if (!FileExists(APath)) return nullptr;
  AddLog(fmt::format("Загрузка базы данных параметров ИВК Абак+: {}", APath));
  auto params = std::make_unique<TXParams>();
  TXmlDocument doc;
  // Text that is no XML gives an empty map.
  if (LoadXmlFile(doc, APath, nullptr, MAX_XPARAMS_SIZE)) {
    try {
      // A map whose values do not read is logged and not cached, so the next call reads the file
      // again.
      params->Build(doc);
    } catch (const std::exception& e) {
      AddLog(fmt::format("Ошибка при загрузке базы параметров ИВК Абак+: {}", e.what()));
      return nullptr;
    }
  }
  params->SetPath(APath);
  // The root's version and the name's number may differ, for example 42 in the root of
  // xparams_43.xml. That only logs; the map is still cached and is found by 42 and by its path.
  const long long named = FileNameVersion(fs::path(APath).filename().string());
  if (named >= 0 && params->Version() != static_cast<uint16_t>(named))
    AddLog(fmt::format("База параметров ИВК Абак+ {}: версия в файле {} не совпадает с номером в имени файла", APath,
                       params->Version()));
  return list.Add(std::move(params));
}

TXParams* GetXParamsByVersion(uint32_t AVersion) {
  TXParamsList& list = XParamsList();
  std::lock_guard<std::recursive_mutex> lock(list.Lock());
  // A map already loaded under that root version is reused. Otherwise the file named for the
  // version is loaded, and its root may still give another version.
  if (TXParams* loaded = list.GetXparamByVersion(AVersion)) return loaded;
  return LoadXParamsFile(XParamsFileName(GetXParamsFolder(), AVersion));
}

void RefreshXParamsList(bool AForce) {
  TXParamsList& list = XParamsList();
  std::lock_guard<std::recursive_mutex> lock(list.Lock());
  // Without force, the folder is scanned only while no map is loaded yet, since Count counts
  // loaded maps, not versions found.
  if (list.Count() == 0 || AForce) list.GetBasesList();
}

TXParams* GetNewestXParams() {
  TXParamsList& list = XParamsList();
  std::lock_guard<std::recursive_mutex> lock(list.Lock());
  try {
    // Only the highest version is tried, so when its file does not load the result is nothing
    // rather than the next version. Any exception also gives nothing.
    if (list.VersCount() == 0) return nullptr;
    return GetXParamsByVersion(list.GetVersion(0));
  } catch (const std::exception&) {
    return nullptr;
  }
}

TXParams* EnsureXParams() {
  TXParamsList& list = XParamsList();
  std::lock_guard<std::recursive_mutex> lock(list.Lock());
  const std::string folder = GetXParamsFolder();
  std::error_code ec;
  // Errors creating the folder are ignored; when the folder stays unusable, the steps below end in
  // the in-memory map.
  if (!fs::is_directory(folder, ec)) {
    AddLog("Cоздание директории - \"" + folder + "\"");
    fs::create_directories(folder, ec);
  }
  RefreshXParamsList(false);
  if (TXParams* newest = GetNewestXParams()) return newest;
  AddLog("Проверка наличия файла xparams");
  // Reached only when the folder gave no loadable newest map. An existing file under the built-in
  // name is left as it is, and a failed write is not checked here. The forced rescan and the load
  // below decide whether the copy on disk is usable.
  const std::string file = XParamsFileName(folder, BUILTIN_XPARAMS_VERSION);
  if (!FileExists(file)) {
    std::ofstream out(file, std::ios::binary);
    const std::string_view text = BuiltInXParamsText();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  RefreshXParamsList(true);
  if (TXParams* written = GetXParamsByVersion(BUILTIN_XPARAMS_VERSION)) return written;

  // The folder cannot be written or its file read: the compiled-in bytes, kept in memory.
  const std::string memoryPath = "(built-in)";
  // The in-memory map is cached under this path, so later calls reuse it instead of parsing the
  // bytes again.
  if (TXParams* kept = list.GetXparamByPath(memoryPath)) return kept;
  std::string error;
  std::unique_ptr<TXParams> params = ParseXParamsText(BuiltInXParamsText(), &error);
  if (params) {
    AddLog(fmt::format("Файл {} недоступен, используется встроенная база параметров ИВК Абак+", file));
  } else {
    AddLog(fmt::format("Встроенная база параметров ИВК Абак+ не загружена ({}), устройства работают без базы", error));
    // An empty map still gets the path and is cached, so callers always receive a map and this
    // failure is logged once.
    params = std::make_unique<TXParams>();
  }
  params->SetPath(memoryPath);
  return list.Add(std::move(params));
}

}  // namespace zorvu
