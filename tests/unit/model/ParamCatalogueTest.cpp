/*
 * Checks ParamCatalogue over a fixed table of rows, each with a group, a name and a code: the
 * order of the groups, lookup by the full name "group.name" (just the name when the group is
 * empty), and the list of one group's rows. The table repeats one full name and has a group that
 * differs only in case, so first-match lookup and case handling are both exercised.
 */
#include "model/ParamCatalogue.h"

#include <gtest/gtest.h>

#include <array>

namespace zorvu {
namespace {

struct TRow {
  const char* Group;
  const char* Name;
  int Code;
};

constexpr std::array<TRow, 6> Rows{{
    {"Current", "T1", 1},
    {"Archive", "P", 2},
    {"Current", "T2", 3},
    {"", "Serial", 4},
    {"Current", "T1", 5},  // named twice: the first row answers
    {"current", "T3", 6},  // the same group in other case
}};

TEST(ParamCatalogueTest, GroupsKeepTheOrderOfTheirFirstRow) {
  const ParamCatalogue<TRow> catalogue(Rows);
  EXPECT_EQ(catalogue.Count(), 6u);
  // "current" gives no group of its own, so grouping here ignores case and keeps the first
  // spelling.
  EXPECT_EQ(catalogue.Groups(), (std::vector<std::string>{"Current", "Archive", ""}));
}

TEST(ParamCatalogueTest, FindParamByFullNameTakesTheFirstMatch) {
  const ParamCatalogue<TRow> catalogue(Rows);
  struct TCase {
    const char* FullName;
    int Code;  // 0: not found
  };
  // "T1" alone and ".Serial" find nothing: a grouped name needs its group, and an empty group
  // takes no leading dot.
  for (const TCase& c : {TCase{"Current.T1", 1}, TCase{"Current.T2", 3}, TCase{"Archive.P", 2},
                         TCase{"Serial", 4}, TCase{"current.T3", 6}, TCase{"T1", 0}, TCase{"Archive.T1", 0},
                         TCase{"", 0}, TCase{".Serial", 0}}) {
    const TRow* row = catalogue.FindParam(c.FullName);
    EXPECT_EQ(row ? row->Code : 0, c.Code) << c.FullName;
  }
}

TEST(ParamCatalogueTest, ParamsListHoldsExactlyTheGroupInTableOrder) {
  const ParamCatalogue<TRow> catalogue(Rows);
  const auto list = catalogue.GetParamsList("Current");
  // The list matches the group by its exact spelling, so the "current" row is not in it.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "T1");
  EXPECT_EQ(list[1].first, "T2");
  EXPECT_EQ(list[2].first, "T1");
  EXPECT_EQ(list[2].second->Code, 5);
  EXPECT_TRUE(catalogue.GetParamsList("None").empty());
  ASSERT_EQ(catalogue.GetParamsList("").size(), 1u);
}

}  // namespace
}  // namespace zorvu
