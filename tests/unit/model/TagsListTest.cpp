/*
 * Checks how TTagsList stores, finds and frees tags. Indexes outside the list are ignored, and an
 * owning list destroys the tags it drops while a non-owning list (a view) never does. Lookups by
 * full name use the key taken when a tag was added, until UpdateTagFullName re-keys that entry.
 * TCountedTag counts its own destruction in an int owned by the test, so each test can see which
 * list freed what. Each test builds a TTagFixture first, before it creates any tag.
 */
#include "model/TagsList.h"

#include <gtest/gtest.h>

#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// A tag that counts its destruction, to see which lists free what.
class TCountedTag : public TSimpleTag {
 public:
  TCountedTag(const std::string& AFullName, int& ADestroyed, TTagAccessType AAccess = atFull)
      : FDestroyed(ADestroyed) {
    SetFullName(AFullName);
    SetAccessType(AAccess);
  }
  ~TCountedTag() override { ++FDestroyed; }

 private:
  // Refers to a counter owned by the test, so that counter must outlive every tag that points to
  // it.
  int& FDestroyed;
};

TEST(TagsList, IndexesOutsideTheListAreHarmless) {
  test::TTagFixture fixture;
  int destroyed = 0;
  TTagsList list(true);
  list.Add(std::make_unique<TCountedTag>("D.A", destroyed));
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.GetItem(list.Count()), nullptr);
  // Delete with -1 or Count() does nothing, and UpdateTagFullName with index 5 on a one-tag list
  // changes no entry; the checks below show nothing was removed or freed.
  list.Delete(-1);
  list.Delete(list.Count());
  list.UpdateTagFullName(5, list.GetItem(0));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(destroyed, 0);
  // Text writes each full name followed by CRLF, one tag per line.
  EXPECT_EQ(list.Text(), "D.A\r\n");
}

TEST(TagsList, OwningListsFreeWhatTheyDrop) {
  test::TTagFixture fixture;
  for (bool owning : {true, false}) {
    int destroyed = 0;
    // Declared outside the list's scope, so for a non-owning list the tags stay alive until the
    // end of the loop iteration, after both destruction checks.
    std::vector<std::unique_ptr<TCountedTag>> held;  // what a non-owning list only refers to
    {
      TTagsList list(owning);
      auto add = [&](const char* AName, TTagAccessType AAccess) -> TTag* {
        auto tag = std::make_unique<TCountedTag>(AName, destroyed, AAccess);
        TTag* raw = tag.get();
        if (owning) {
          list.Add(std::move(tag));
        } else {
          list.Add(raw);
          held.push_back(std::move(tag));
        }
        return raw;
      };
      TTag* a = add("D.A", atFull);
      add("D.W1", atWrite);
      add("D.B", atRead);
      add("D.W2", atWrite);
      // Remove drops D.A, and RemoveWriteOnlyTags drops D.W1 and D.W2, leaving only D.B. An owning
      // list has destroyed 3 of the 4 tags at this point and destroys the fourth when it goes out
      // of scope; a non-owning list destroys none.
      list.Remove(a);
      list.RemoveWriteOnlyTags();
      EXPECT_EQ(list.Text(), "D.B\r\n");
      EXPECT_EQ(destroyed, owning ? 3 : 0) << owning;
    }
    EXPECT_EQ(destroyed, owning ? 4 : 0) << owning;
  }
}

TEST(TagsList, LookupsUseTheKeyTakenWhenAdded) {
  test::TTagFixture fixture;
  TTagsList list(true);
  auto* a = new TSimpleTag();
  a->SetFullName("Dev.A");
  list.Add(std::unique_ptr<TTag>(a));
  auto* b = new TSimpleTag();
  b->SetFullName("Dev.a");
  list.Add(std::unique_ptr<TTag>(b));
  EXPECT_EQ(list.FindTagByFullName("Dev.A"), a);
  EXPECT_EQ(list.FindTagByFullName("Dev.a"), b) << "keys are case-sensitive";
  EXPECT_EQ(list.FindTagByFullName("dev.a"), nullptr);

  a->SetFullName("Dev.X");
  EXPECT_EQ(list.FindTagByFullName("Dev.X"), nullptr) << "not before the entry is re-keyed";
  EXPECT_EQ(list.FindTagByFullName("Dev.A"), a);
  EXPECT_EQ(list.IndexOf(a), -1) << "IndexOf looks up the tag's current name";
  // Re-keys entry 0 under the tag's current name, after which only "Dev.X" finds it.
  list.UpdateTagFullName(0, a);
  EXPECT_EQ(list.FindTagByFullName("Dev.X"), a);
  EXPECT_EQ(list.FindTagByFullName("Dev.A"), nullptr);
  EXPECT_EQ(list.IndexOf(a), 0);
}

TEST(TagsList, DuplicateNamesAreKeptAndTheFirstIsFound) {
  test::TTagFixture fixture;
  TTagsList list(true);
  TTag* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetFullName("Dev.T");
    if (!first) first = tag.get();
    list.Add(std::move(tag));
  }
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindTagByFullName("Dev.T"), first);
  EXPECT_EQ(list.GetIndexByTagName("Dev.T"), 0);
  // After the swap the second tag sits at index 0, so name lookups return that one. Delete(0) then
  // frees it, and the first tag is found again.
  list.Exchange(0, 1);
  EXPECT_EQ(list.GetIndexByTagName("Dev.T"), 0);
  EXPECT_NE(list.FindTagByFullName("Dev.T"), first) << "after the exchange the other one comes first";
  list.Delete(0);
  EXPECT_EQ(list.FindTagByFullName("Dev.T"), first);
}

TEST(TagsList, TagsByGroupInListOrder) {
  test::TTagFixture fixture;
  TGroup g1, g2;
  TTagsList list(true);
  // Odd indexes go to g1 (T1, T3) and even ones to g2 (T0, T2, T4); results keep list order.
  for (int i = 0; i < 5; ++i) {
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetFullName("T" + std::to_string(i));
    tag->SetGroup(i % 2 ? &g1 : &g2);
    list.Add(std::move(tag));
  }
  std::vector<TTag*> found;
  list.GetTagsByGroup(&g1, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->FullName(), "T1");
  EXPECT_EQ(found[1]->FullName(), "T3");
  // A non-owning list filled with g2's tags; clearing it must leave the owning list's five tags
  // intact.
  TTagsList view(false);
  list.GetTagsByGroup(&g2, view);
  EXPECT_EQ(view.Text(), "T0\r\nT2\r\nT4\r\n");
  EXPECT_FALSE(view.IsEmpty());
  view.Clear();
  EXPECT_TRUE(view.IsEmpty());
  EXPECT_EQ(list.Count(), 5) << "clearing a view frees nothing";
}

}  // namespace
}  // namespace zorvu
