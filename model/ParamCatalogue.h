#pragma once
// ParamCatalogue<Row>: the parameter catalogue of a device family as a table of rows
// (constexpr arrays or rows read from resources). A row has `Group` and `Name` members that
// read as text; everything else in it is the family's own (request code, type, scale ...).
// The catalogue keeps the groups in the order of their first row, indexes rows by full name
// ("group.name", or the name alone without a group) and, where a table names a parameter
// twice, answers with its first row, as a lookup down the table would.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/TextUtils.h"

namespace zorvu {

template <class Row>
class ParamCatalogue {
 public:
  ParamCatalogue() = default;
  template <class Rows>
  explicit ParamCatalogue(const Rows& ARows) {
    for (const Row& row : ARows) Add(row);
  }

  // Rows are referred to, not copied: the table outlives the catalogue.
  void Add(const Row& ARow) {
    const size_t index = FRows.size();
    FRows.push_back(&ARow);
    FIndex.emplace(FullName(ARow), index);  // keeps the first row of a full name
    const std::string_view group = ARow.Group;
    for (const std::string& known : FGroups)
      if (SameText(known, group)) return;
    FGroups.emplace_back(group);
  }

  static std::string FullName(const Row& ARow) {
    const std::string_view group = ARow.Group;
    const std::string_view name = ARow.Name;
    if (group.empty()) return std::string(name);
    std::string text;
    text.reserve(group.size() + 1 + name.size());
    return text.append(group).append(".").append(name);
  }

  size_t Count() const { return FRows.size(); }
  const Row& operator[](size_t AIndex) const { return *FRows.at(AIndex); }
  // Groups in the order of their first row; groups that differ only in case are one.
  const std::vector<std::string>& Groups() const { return FGroups; }

  // The first row of that full name; nullptr when none.
  const Row* FindParam(std::string_view AFullName) const {
    auto it = FIndex.find(std::string(AFullName));
    return it == FIndex.end() ? nullptr : FRows[it->second];
  }

  // The names of the rows of exactly that group, each with its row, in table order.
  std::vector<std::pair<std::string, const Row*>> GetParamsList(std::string_view AGroup) const {
    std::vector<std::pair<std::string, const Row*>> list;
    for (const Row* row : FRows)
      if (std::string_view(row->Group) == AGroup) list.emplace_back(std::string(std::string_view(row->Name)), row);
    return list;
  }

 private:
  std::vector<const Row*> FRows;
  std::vector<std::string> FGroups;
  std::unordered_map<std::string, size_t> FIndex;
};

}  // namespace zorvu
