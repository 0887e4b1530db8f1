#pragma once
// TRecentFiles: the configuration files opened or saved last, most recent first, kept in
// the current user's registry store under "Software\zorvu\LastFiles" as file1 ... file5,
// and shown as items of the main window's file menu.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvu {

// The menu the items go under (the desktop part's file menu); headless there is none.
class IRecentFilesMenu {
 public:
  using TOnMenuClick = std::function<void(int Tag)>;
  virtual ~IRecentFilesMenu() = default;
  // Appends an item with the caption (automatic hot keys) and the tag the click handler
  // gets; returns the item's id for RemoveItem.
  virtual uint64_t AppendItem(const std::string& Caption, int Tag, TOnMenuClick OnClick) = 0;
  virtual void RemoveItem(uint64_t Id) = 0;
};

class TRecentFiles {
 public:
  using TOnMenuClick = IRecentFilesMenu::TOnMenuClick;
  static constexpr int MaxFiles = 5;
  static constexpr const char* RegistryKey = "Software\\zorvu\\LastFiles";

  // FileMenu may be null: the list is kept without items.
  explicit TRecentFiles(IRecentFilesMenu* FileMenu);
  ~TRecentFiles();
  TRecentFiles(const TRecentFiles&) = delete;
  TRecentFiles& operator=(const TRecentFiles&) = delete;

  // The handler every item gets; the index of GetFilePath is the tag it receives.
  void SetOnMenuClick(TOnMenuClick Handler) { FMenuClick = std::move(Handler); }

  // Reads every value of the key in the store's order (creating the key when missing)
  // and rebuilds the items. Registry errors (ERegistryError) reach the caller.
  void LoadRecentFile();
  // Moves or puts the file at the top, keeps five, writes file1 ... fileN, rebuilds the
  // items. Registry errors reach the caller.
  void AddRecentFile(const std::string& FileName);
  // The path at a position (0 = most recent); empty when there is none.
  std::string GetFilePath(int Index) const;
  const std::vector<std::string>& Files() const { return FFiles; }

 private:
  void RebuildMenu();

  std::vector<std::string> FFiles;
  IRecentFilesMenu* FMenu;
  std::vector<uint64_t> FMenuItems;
  TOnMenuClick FMenuClick;
};

}  // namespace zorvu
