/*
 * Records which pictures a shot run owes and checks the folder for them afterwards. Save renders a
 * widget into the folder and remembers the name. Cover ties a registry and kind to one or more
 * picture prefixes. Missing then walks the saved names, every registered kind and a list of
 * windows, and reports each one whose file is absent. HasPicture accepts the exact name or any
 * paged variant, so a prefix can be met by one file or by several pages. Save and Cover must run
 * before Missing for their entries to count.
 */
#include "ShotList.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace zorvu::guitest {

namespace {

// A value outside the three enumerators falls through the switch and yields an empty string.
const char* RegistryName(TEditorRegistry ARegistry) {
  switch (ARegistry) {
    case TEditorRegistry::erDevice: return "device";
    case TEditorRegistry::erTag: return "tag";
    case TEditorRegistry::erGroup: return "group";
  }
  return "";
}

// When DeviceTypeKeyword returns null the numeric value is used instead, so a kind 7 with no
// keyword becomes "kind7" and reported names stay distinct.
std::string KindName(TDeviceType AKind) {
  const char* keyword = DeviceTypeKeyword(AKind);
  return keyword ? keyword : "kind" + std::to_string(static_cast<int>(AKind));
}

}  // namespace

void TShotList::Save(QWidget& AWidget, const std::string& AName) {
  // Pending events run first, so the grab shows the widget after its queued layout and paint work.
  QApplication::processEvents();
  // The name is recorded whatever save() returns, so a failed write later appears in Missing as
  // "not written".
  FSaved.insert(AName);
  AWidget.grab().save(FFolder + "/" + QString::fromStdString(AName) + ".png");
}

void TShotList::Cover(TEditorRegistry ARegistry, TDeviceType AKind, const std::string& APrefix) {
  // Repeated calls append, so one editor can owe several prefixes, and each of them must have a
  // picture.
  FCovers[{ARegistry, AKind}].push_back(APrefix);
}

bool TShotList::Covered(TEditorRegistry ARegistry, TDeviceType AKind) const {
  return FCovers.count({ARegistry, AKind}) > 0;
}

bool TShotList::HasPicture(const std::string& APrefix) const {
  const QString prefix = QString::fromStdString(APrefix);
  // An exact file is enough; otherwise any file matching prefix-*.png counts, e.g. prefix "tag-x"
  // is met by "tag-x-2.png".
  if (QFile::exists(FFolder + "/" + prefix + ".png")) return true;
  return !QDir(FFolder).entryList({prefix + "-*.png"}, QDir::Files).isEmpty();
}

std::vector<std::string> TShotList::Missing(
    const std::map<TEditorRegistry, std::vector<TDeviceType>>& ARegistered,
    const std::vector<std::string>& AWindows) const {
  std::vector<std::string> missing;
  for (const std::string& name : FSaved)
    if (!QFile::exists(FFolder + "/" + QString::fromStdString(name) + ".png"))
      missing.push_back(name + ".png (not written)");
  for (const auto& [registry, kinds] : ARegistered) {
    for (TDeviceType kind : kinds) {
      const std::string what = std::string("the ") + RegistryName(registry) + " editor of " + KindName(kind);
      auto cover = FCovers.find({registry, kind});
      // A registered kind never passed to Cover is reported under the default name
      // <registry>-<kind>.png.
      if (cover == FCovers.end()) {
        missing.push_back(std::string(RegistryName(registry)) + "-" + KindName(kind) + ".png (" + what +
                          " has no shot)");
        continue;
      }
      for (const std::string& prefix : cover->second)
        if (!HasPicture(prefix)) missing.push_back(prefix + ".png (" + what + ")");
    }
  }
  for (const std::string& window : AWindows)
    if (!HasPicture(window)) missing.push_back(window + ".png");
  return missing;
}

}  // namespace zorvu::guitest
