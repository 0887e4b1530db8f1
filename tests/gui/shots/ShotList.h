#pragma once
// The pictures the shots program must leave behind: every name it saves, a picture of each kind
// the device, tag and group editor registries hold, and each window of a fixed list. A kind
// registered without a shot, or a picture that did not reach the folder, is named as missing.
#include <QtCore/QString>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/DeviceTypes.h"

class QWidget;

namespace zorvu::guitest {

enum class TEditorRegistry { erDevice, erTag, erGroup };

class TShotList {
 public:
  explicit TShotList(QString AFolder) : FFolder(std::move(AFolder)) {}
  const QString& Folder() const { return FFolder; }
  // Renders AWidget to <AName>.png in the folder; the name is expected from now on.
  void Save(QWidget& AWidget, const std::string& AName);
  // The editor of AKind in ARegistry is shown by the pictures named APrefix or APrefix-<page>.
  void Cover(TEditorRegistry ARegistry, TDeviceType AKind, const std::string& APrefix);
  bool Covered(TEditorRegistry ARegistry, TDeviceType AKind) const;
  // The missing pictures, each with what it should show: saved names absent from the folder,
  // registered kinds ARegistered holds per registry without a picture, windows of AWindows
  // (each a name or the prefix of its pages) without one.
  std::vector<std::string> Missing(const std::map<TEditorRegistry, std::vector<TDeviceType>>& ARegistered,
                                   const std::vector<std::string>& AWindows) const;

 private:
  bool HasPicture(const std::string& APrefix) const;

  QString FFolder;
  std::set<std::string> FSaved;
  std::map<std::pair<TEditorRegistry, TDeviceType>, std::vector<std::string>> FCovers;
};

}  // namespace zorvu::guitest
