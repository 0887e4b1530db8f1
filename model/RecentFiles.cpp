/*
 * The recent-file list is held in memory and mirrored two ways: to the registry key, and to menu
 * items when a menu exists. Loading and adding both replace the whole list and then rebuild every
 * item, so item tags always match GetFilePath indices.
 */
#include "model/RecentFiles.h"

#include <algorithm>

#include "platform/Registry.h"

namespace zorvu {

TRecentFiles::TRecentFiles(IRecentFilesMenu* FileMenu) : FMenu(FileMenu) {}

TRecentFiles::~TRecentFiles() {
  // Only the items this object appended are removed from the menu.
  if (FMenu)
    for (uint64_t id : FMenuItems) FMenu->RemoveItem(id);
}

void TRecentFiles::LoadRecentFile() {
  TRegistry& registry = Registry();
  // Creating the key first means a first run reads an empty list instead of failing on a missing
  // key.
  registry.CreateKey(TRegistryRoot::rrCurrentUser, RegistryKey);
  std::vector<std::string> files;
  for (const std::string& name : registry.ValueNames(TRegistryRoot::rrCurrentUser, RegistryKey))
    files.push_back(registry.ReadString(TRegistryRoot::rrCurrentUser, RegistryKey, name).value_or(""));
  // The store holds the whole list: a second load replaces, never appends.
  FFiles = std::move(files);
  RebuildMenu();
}

void TRecentFiles::AddRecentFile(const std::string& FileName) {
  TRegistry& registry = Registry();
  registry.CreateKey(TRegistryRoot::rrCurrentUser, RegistryKey);
  // Exact comparison: paths that differ in letter case are different files here.
  auto it = std::find(FFiles.begin(), FFiles.end(), FileName);
  if (it != FFiles.end()) FFiles.erase(it);
  FFiles.insert(FFiles.begin(), FileName);
  // Example: a sixth distinct file goes to the top and the oldest one drops off.
  if (FFiles.size() > static_cast<size_t>(MaxFiles)) FFiles.resize(MaxFiles);
  for (size_t i = 0; i < FFiles.size(); ++i)
    registry.WriteString(TRegistryRoot::rrCurrentUser, RegistryKey, "file" + std::to_string(i + 1), FFiles[i]);
  RebuildMenu();
}

std::string TRecentFiles::GetFilePath(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FFiles.size()) return {};
  return FFiles[Index];
}

void TRecentFiles::RebuildMenu() {
  if (!FMenu) return;
  // All old items go before the new ones are appended, so each item's tag is its current index.
  for (uint64_t id : FMenuItems) FMenu->RemoveItem(id);
  FMenuItems.clear();
  for (size_t i = 0; i < FFiles.size(); ++i)
    FMenuItems.push_back(FMenu->AppendItem(FFiles[i], static_cast<int>(i), FMenuClick));
}

}  // namespace zorvu
