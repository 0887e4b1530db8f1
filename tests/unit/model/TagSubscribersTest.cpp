// The tag-change subscribers: the order of registration is the order of the update events.
#include "model/TagSubscribers.h"

#include <gtest/gtest.h>

#include "TagTestSupport.h"

namespace zorvu {
namespace {

// Writes "<subscriber name> <tag name>" to the journal, so the test can see which subscribers ran
// and in what order.
class TNamedSubscriber : public ITagChangeSubscriber {
 public:
  TNamedSubscriber(test::TEventJournal& AJournal, std::string AName) : FJournal(AJournal), FName(std::move(AName)) {}
  void TagChanged(TTag& ATag) override { FJournal.Add(FName + " " + ATag.Name()); }

 private:
  test::TEventJournal& FJournal;
  std::string FName;
};

// Adding an existing key replaces that entry in place, adding null removes the entry, and null for
// an unknown key changes nothing.
TEST(TagSubscribers, RegistrationOrderIsTheOrderOfTheEvents) {
  TRuntimeScope scope;
  test::TEventJournal journal;
  auto subscriber = [&](const std::string& AName) { return std::make_shared<TNamedSubscriber>(journal, AName); };
  TTagChangeSubscribers& list = TagChangeSubscribers();
  list.Add("a", subscriber("a"));
  list.Add("b", subscriber("b"));
  list.Add("c", subscriber("c"));
  // The reference taken here is expected to stay at three entries after the later changes, so
  // Current returns a list that those changes do not alter.
  const auto& before = list.Current();
  list.Add("b", subscriber("b2"));  // replaced in its place
  list.Add("a", nullptr);           // removed
  list.Add("nobody", nullptr);      // nothing to remove
  TSimpleTag tag;
  tag.SetName("T");
  tag.CallUpdateEvents();
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"b2 T", "c T"}));
  EXPECT_EQ(before.size(), 3u) << "a list taken before the change stays as it was";
  EXPECT_EQ(list.Find("a"), nullptr);
  EXPECT_NE(list.Find("c"), nullptr);
}

}  // namespace
}  // namespace zorvu
