#pragma once
// IParamCatalogueView: what a catalogue tag editor reads of a device's parameter catalogue,
// whatever the family's row class. Rows are handed out as copies (TParamInfo) and named by
// their full name, so a list item never holds a pointer into a catalogue; each lookup asks
// the device again. TParamCatalogueViewOf adapts a family with the usual calls
// (ParamsGroups, GetParamsList, FindParam, the tag's BindParam).
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/TagsUnit.h"

namespace zorvu {
class TDevice;
}

namespace zorvu::gui {

// One parameter as the editor sees it.
struct TParamInfo {
  std::string FullName;
  std::string Name;
  std::string Group;
  std::string Description;
  bool ReadOnly = true;              // the row's read-only flag
  TTagAccessType RowAccess = atRead;  // the row's own access, where the family keeps one
  bool HasReadBlock = false;
  bool HasWriteBlock = false;
  bool PollOnce = false;
};

// A line of the parameter list: the shown name and the row's full name.
struct TParamItem {
  std::string Name;
  std::string FullName;
};

class IParamCatalogueView {
 public:
  virtual ~IParamCatalogueView() = default;
  virtual std::vector<std::string> Groups() const = 0;
  // The group's parameters in catalogue order.
  virtual std::vector<TParamItem> Params(const std::string& AGroup) const = 0;
  virtual std::optional<TParamInfo> FindParam(const std::string& AFullName) const = 0;
  // The full name the tag is bound to (empty for a tag of another class).
  virtual std::string BoundName(const TTag& ATag) const = 0;
  // The driver's binding with the catalogue fields only; false when the tag is of another
  // class or the name is not in the catalogue.
  virtual bool BindParam(TTag& ATag, const std::string& AFullName, bool ANewTag) const = 0;
};

using TParamCatalogueViewMaker = std::unique_ptr<IParamCatalogueView> (*)(const TDevice* ADevice);

template <class TDev, class TTagT>
class TParamCatalogueViewOf final : public IParamCatalogueView {
 public:
  using TRow = std::remove_cvref_t<decltype(*std::declval<const TDev&>().FindParam(std::string()))>;
  using TDescribe = TParamInfo (*)(const TRow&);
  using TBoundName = const std::string& (TTagT::*)() const;

  TParamCatalogueViewOf(const TDev& ADevice, TDescribe ADescribe, TBoundName ABoundName)
      : FDevice(ADevice), FDescribe(ADescribe), FBoundName(ABoundName) {}

  std::vector<std::string> Groups() const override {
    const auto& groups = FDevice.ParamsGroups();
    return {groups.begin(), groups.end()};
  }
  std::vector<TParamItem> Params(const std::string& AGroup) const override {
    std::vector<TParamItem> items;
    for (const auto& [name, row] : FDevice.GetParamsList(AGroup)) items.push_back({name, FDescribe(*row).FullName});
    return items;
  }
  std::optional<TParamInfo> FindParam(const std::string& AFullName) const override {
    if (const auto* row = FDevice.FindParam(AFullName)) return FDescribe(*row);
    return std::nullopt;
  }
  std::string BoundName(const TTag& ATag) const override {
    const auto* tag = dynamic_cast<const TTagT*>(&ATag);
    return tag ? (tag->*FBoundName)() : std::string();
  }
  bool BindParam(TTag& ATag, const std::string& AFullName, bool ANewTag) const override {
    auto* tag = dynamic_cast<TTagT*>(&ATag);
    const auto* row = FDevice.FindParam(AFullName);
    if (!tag || !row) return false;
    tag->BindParam(*row, ANewTag);
    return true;
  }

 private:
  const TDev& FDevice;
  TDescribe FDescribe;
  TBoundName FBoundName;
};

// The views of the catalogue families; null for a device of another family.
std::unique_ptr<IParamCatalogueView> MercuryCatalogueView(const TDevice* ADevice);
std::unique_ptr<IParamCatalogueView> Merc200CatalogueView(const TDevice* ADevice);
std::unique_ptr<IParamCatalogueView> Vkt7CatalogueView(const TDevice* ADevice);
std::unique_ptr<IParamCatalogueView> Iec61107CatalogueView(const TDevice* ADevice);
// Every TParamsDevice (Gran, RT-2010, SuperFlo, host information and the parameter-list kinds).
std::unique_ptr<IParamCatalogueView> ParamsDeviceCatalogueView(const TDevice* ADevice);

}  // namespace zorvu::gui
