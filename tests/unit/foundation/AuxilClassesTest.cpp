/*
 * Checks the foundation helpers: re-entrant critical sections with their lock guards, object lists
 * that either own and free their items or only view them, a locked list filled from several
 * threads, a keyed list whose index must follow every change of position, objects whose clones
 * keep or renew an identity number, and GUID text conversion. Lock state is probed from a second
 * thread, and a live-instance counter shows which list destroyed what.
 */
#include "foundation/AuxilClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "foundation/ThreadUnit.h"

namespace zorvu {
namespace {

// Whether another thread could enter the section right now.
bool FreeForOtherThread(TCriticalSection& Section) {
  // The probe runs on another thread because the section is re-entrant: a try on the holding
  // thread would succeed and prove nothing.
  return std::async(std::launch::async, [&Section] {
           TCritSection guard;
           return TryLockCritSection(Section, guard);
         }).get();
}

TEST(LockGuards, ReleasingTheLastOfNestedGuardsLeavesTheSection) {
  TCriticalSection section;
  {
    auto outer = LockCritSection(section);
    {
      auto inner = LockCritSection(section);  // re-entrant on one thread
      EXPECT_TRUE(inner.InSection());
      EXPECT_FALSE(FreeForOtherThread(section));
    }
    EXPECT_FALSE(FreeForOtherThread(section)) << "the outer guard still holds it";
    // Moving a guard hands the hold to the new guard; the moved-from guard reports no section and
    // must not release it.
    TCritSection moved = std::move(outer);
    EXPECT_FALSE(outer.InSection());
    EXPECT_FALSE(FreeForOtherThread(section));
  }
  // The section is free only once the last guard, here the moved-to one, goes out of scope.
  EXPECT_TRUE(FreeForOtherThread(section));
}

TEST(LockGuards, TryLockFailsAtOnceOnAHeldSectionAndLeavesTheHoldAlone) {
  TCriticalSection section;
  TEvent held, release;
  // The holder keeps the section until release is signalled, so the main thread tests against a
  // hold it does not own.
  std::thread holder([&] {
    auto guard = LockCritSection(section);
    held.SetEvent();
    release.WaitFor();
  });
  // A bounded wait, so a holder that never starts fails the test instead of hanging it.
  ASSERT_EQ(held.WaitFor(5000), TWaitResult::wrSignaled);
  {
    TCritSection guard;
    // TryLock returns false straight away instead of waiting.
    EXPECT_FALSE(TryLockCritSection(section, guard));
    EXPECT_FALSE(guard.InSection());
  }  // releasing the failed guard must not leave the holder's section
  EXPECT_FALSE(FreeForOtherThread(section));
  release.SetEvent();
  holder.join();
  TCritSection guard;
  EXPECT_TRUE(TryLockCritSection(section, guard));
  EXPECT_TRUE(guard.InSection());
}

// Counts live instances so tests see which list freed what.
struct TCounted {
  // Alive rises with each construction and falls with each destruction; it is atomic because four
  // threads create items at once below.
  explicit TCounted(int AId = 0) : Id(AId) { ++Alive; }
  ~TCounted() { --Alive; }
  int Id;
  static inline std::atomic<int> Alive{0};
};

TEST(ObjectLists, CloneOfAnOwningListIsAViewThatFreesNothing) {
  // Reset because the counter is shared by every test in this file.
  TCounted::Alive = 0;
  {
    TObjList<TCounted> list(true);
    for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TCounted>(i));
    {
      // CloneSelf of an owning list gives a non-owning view of the same pointers.
      auto clone = list.CloneSelf();
      EXPECT_FALSE(clone->OwnsObjects());
      ASSERT_EQ(clone->Count(), 3);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(clone->Get(i), list.Get(i));
      clone->Delete(0);  // a view drops its entry only
    }
    // All three survive the view's delete and its destruction.
    EXPECT_EQ(TCounted::Alive, 3);
    list.Delete(1);
    EXPECT_EQ(TCounted::Alive, 2);
    // Remove returns the index the item had, 1 after the delete above, and the owning list frees
    // it.
    EXPECT_EQ(list.Remove(list.Get(1)), 1);
    EXPECT_EQ(TCounted::Alive, 1);
    // One item is left, so index 1 and -1 are out of range and throw.
    EXPECT_THROW(list.Get(1), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
  }
  EXPECT_EQ(TCounted::Alive, 0);

  TObjList<TCounted> view(false);
  TCounted item;
  // A list that owns nothing refuses ownership with a logic_error, and the rejected item is freed,
  // leaving only item alive.
  EXPECT_THROW(view.Add(std::make_unique<TCounted>()), std::logic_error);
  view.Add(&item);
  // Clearing a view leaves item alive: Alive counts just that one.
  view.Clear();
  EXPECT_EQ(TCounted::Alive, 1);
}

TEST(ObjectLists, ThreadObjectListSerialisesChangesAndOwnsWhenAsked) {
  TCounted::Alive = 0;
  {
    TThreadObjectList<TCounted> list(true);
    // Four threads add 250 items each at once; the count of 1000 shows no add was lost.
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
      adders.emplace_back([&list] {
        for (int i = 0; i < 250; ++i) list.Add(std::make_unique<TCounted>(i));
      });
    for (auto& a : adders) a.join();
    EXPECT_EQ(list.Count(), 1000);
    {
      auto guard = list.Lock();
      int sum = 0;
      for (TCounted* c : list.Items()) sum += c->Id;
      // Ids 0 to 249 sum to 31125 per thread, 124500 in all; holding the lock keeps the items from
      // changing while they are read.
      EXPECT_EQ(sum, 4 * (249 * 250 / 2));
    }
    // Remove and Delete each free one owned item, leaving 998.
    list.Remove(list.GetItem(0));
    list.Delete(0);
    EXPECT_EQ(TCounted::Alive, 998);
    list.Clear();
    EXPECT_EQ(TCounted::Alive, 0);
    // Added after Clear so the list's destructor has an item to free.
    list.Add(std::make_unique<TCounted>());
  }
  EXPECT_EQ(TCounted::Alive, 0) << "destroying an owning list frees its items";
}

TEST(ObjectLists, AssociatedListLooksUpKeysCaseSensitively) {
  TCounted upper(1), lower(2), second(3), other(4);
  TAssociatedObjList<TCounted> list(false);
  // Add returns the new entry's index.
  EXPECT_EQ(list.Add("KEY", &upper), 0);
  EXPECT_EQ(list.Add("key", &lower), 1);
  EXPECT_EQ(list.Add("key", &second), 2);  // a duplicate key does not stop the add

  struct Lookup {
    const char* key;
    int index;
  };
  // Keys compare case-sensitively; of the two entries keyed key the first, index 1, is found; an
  // unknown or empty key gives -1.
  const Lookup lookups[] = {{"key", 1}, {"KEY", 0}, {"Key", -1}, {"", -1}};
  for (const auto& l : lookups) EXPECT_EQ(list.FindByKey(l.key), l.index) << l.key;

  EXPECT_EQ(list.IndexOf(&second), 2);
  EXPECT_EQ(list.IndexOf(&other), -1);
  // Out-of-range indexes give null here instead of throwing.
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);

  // Every change that moves entries keeps the lookups right.
  list.Delete(1);
  // Deleting index 1 shifts second down, and its key's lookup follows it.
  EXPECT_EQ(list.FindByKey("key"), 1);
  EXPECT_EQ(list.GetItem(1), &second);
  // Swapping entries 0 and 1 swaps their keys' indexes too.
  list.Exchange(0, 1);
  EXPECT_EQ(list.FindByKey("KEY"), 1);
  EXPECT_EQ(list.FindByKey("key"), 0);
  // Moving entry 0 to position 1 puts the two back.
  list.Move(0, 1);
  EXPECT_EQ(list.FindByKey("KEY"), 0);
  // SetKey renames in place, so the old key is gone from the index.
  list.SetKey("Renamed", 1);
  EXPECT_EQ(list.FindByKey("key"), -1);
  EXPECT_EQ(list.FindByKey("Renamed"), 1);
  // An out-of-range index is ignored and nothing is added.
  list.SetKey("ignored", 5);
  EXPECT_EQ(list.FindByKey("ignored"), -1);
  list.Add("key", &lower);
  // RemoveIf drops upper and the rest move down: Renamed to 0 and the re-added key to 1.
  list.RemoveIf([&upper](const TCounted* AItem) { return AItem == &upper; });
  EXPECT_EQ(list.FindByKey("KEY"), -1);
  EXPECT_EQ(list.FindByKey("Renamed"), 0);
  EXPECT_EQ(list.FindByKey("key"), 1);

  // Bad indexes: ignored by Delete, an index error from Exchange and Move.
  list.Delete(7);
  // Removing an item that is not in the list changes nothing.
  list.Remove(&other);
  EXPECT_EQ(list.Count(), 2);
  // With two entries, index 2 is out of range for Exchange and Move, as is -1.
  EXPECT_THROW(list.Exchange(0, 2), std::out_of_range);
  EXPECT_THROW(list.Move(-1, 0), std::out_of_range);
  EXPECT_THROW(list.Move(0, 2), std::out_of_range);
}

// The index views the entries' own key texts: a short key lives inside its entry, so the
// index must follow the entries when the list grows and moves them.
TEST(ObjectLists, AssociatedListFindsEveryKeyWhileGrowing) {
  // One item under 300 keys that alternate between a long text and a short one, k plus the number.
  TCounted item(1);
  TAssociatedObjList<TCounted> list(false);
  for (int i = 0; i < 300; ++i) {
    const std::string key = (i % 2 ? "k" : "a key long enough to live outside the entry ") + std::to_string(i);
    list.Add(key, &item);
    ASSERT_EQ(list.FindByKey(key), i) << key;
    // After each add, which may grow the list and move its entries, the first key of each kind
    // must still be found: k1 at 1, the first long key at 0.
    ASSERT_EQ(list.FindByKey(i % 2 ? "k1" : "a key long enough to live outside the entry 0"), i % 2 ? 1 : 0);
  }
  // Deleting the first entry shifts every index down by one.
  list.Delete(0);
  EXPECT_EQ(list.FindByKey("k1"), 0);
  EXPECT_EQ(list.FindByKey("k299"), 298);
}

TEST(ObjectLists, AssociatedCloneKeepsKeysAndOwnsNothing) {
  TCounted::Alive = 0;
  {
    TAssociatedObjList<TCounted> list(true);
    list.Add("a", std::make_unique<TCounted>(1));
    list.Add("A", std::make_unique<TCounted>(2));
    {
      auto clone = list.CloneSelf();
      // The clone owns nothing but copies the keys.
      EXPECT_FALSE(clone->OwnObjects());
      EXPECT_EQ(clone->FindByKey("A"), 1);
      EXPECT_EQ(clone->GetKey(0), "a");
      EXPECT_EQ(clone->GetItem(0), list.GetItem(0));
      // Clearing the clone frees nothing; both originals stay alive.
      clone->Clear();
    }
    EXPECT_EQ(TCounted::Alive, 2);
    // Removing from the owning list frees the item.
    list.Remove(list.GetItem(0));
    EXPECT_EQ(TCounted::Alive, 1);
    list.Add("b", std::make_unique<TCounted>(3));
    list.Add("c", std::make_unique<TCounted>(4));
    // RemoveIf frees the matched items: ids 2 and 4 go, leaving b, id 3, at index 0.
    list.RemoveIf([](const TCounted* AItem) { return AItem->Id != 3; });
    EXPECT_EQ(TCounted::Alive, 1);
    EXPECT_EQ(list.FindByKey("b"), 0);
  }
  EXPECT_EQ(TCounted::Alive, 0);
}

// A clonable object whose Assign copies Name, to see whether cloning copies state as well as the
// identity number.
class TNamedObject : public TUniqueObject {
 public:
  std::string Name = "new";
  std::unique_ptr<TUniqueObject> CreateInstance() const override { return std::make_unique<TNamedObject>(); }
  // The cast is checked before anything is copied, so a source of the wrong type leaves this
  // object as it was.
  void Assign(const TUniqueObject& Source) override {
    auto* source = dynamic_cast<const TNamedObject*>(&Source);
    if (!source) InvalidCastError();
    TUniqueObject::Assign(Source);
    Name = source->Name;
  }
};

// A second type, so Assign can be given a source of the wrong class.
class TOtherObject : public TUniqueObject {
 public:
  std::unique_ptr<TUniqueObject> CreateInstance() const override { return std::make_unique<TOtherObject>(); }
};

TEST(UniqueObject, CloneKeepsOrRenewsTheIdentity) {
  TNamedObject original;
  original.Name = "COM1";
  EXPECT_FALSE(original.UniqueNumber().IsEmpty());
  // Each new object gets its own number, different from another new object's.
  EXPECT_NE(original.UniqueNumber(), TNamedObject().UniqueNumber());

  // CloneSelf(false) keeps the number and CloneSelf(true) gives a new one; both copy Name.
  auto same = original.CloneSelf(false);
  EXPECT_EQ(same->UniqueNumber(), original.UniqueNumber());
  EXPECT_EQ(dynamic_cast<TNamedObject&>(*same).Name, "COM1");

  auto fresh = original.CloneSelf(true);
  EXPECT_NE(fresh->UniqueNumber(), original.UniqueNumber());
  EXPECT_EQ(dynamic_cast<TNamedObject&>(*fresh).Name, "COM1");

  TNamedObject target;
  EXPECT_THROW(target.Assign(TOtherObject()), EInvalidCast);
  // The failed Assign left Name at its default.
  EXPECT_EQ(target.Name, "new");
}

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText) {
  TGUID g = CreateGUID();
  std::string text = GUIDToString(g);
  // 38 characters: two braces, 32 hex digits and four dashes.
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(StringToGUID(text), g);

  // D1 comes from the first eight digits, D2 and D3 from the next two groups, and D4 from the last
  // two groups byte by byte.
  auto parsed = StringToGUID("{E72D3474-8369-4CB5-840E-5F33003AC67A}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->D1, 0xE72D3474u);
  EXPECT_EQ(parsed->D2, 0x8369);
  EXPECT_EQ(parsed->D3, 0x4CB5);
  EXPECT_EQ(parsed->D4[0], 0x84);
  EXPECT_EQ(parsed->D4[7], 0x7A);
  // Hex digits are accepted in either case.
  EXPECT_EQ(StringToGUID("{e72d3474-8369-4cb5-840e-5f33003ac67a}"), parsed);

  // Rejected: empty text, no braces, one digit short, a plus where a dash belongs, a non-hex
  // letter, and a sign in place of the first digit.
  const char* bad[] = {"", "E72D3474-8369-4CB5-840E-5F33003AC67A", "{E72D3474-8369-4CB5-840E-5F33003AC67}",
                       "{E72D3474-8369-4CB5-840E+5F33003AC67A}", "{E72D3474-8369-4CB5-840E-5F33003AC6ZA}",
                       "{+72D3474-8369-4CB5-840E-5F33003AC67A}"};
  // A failed parse gives an empty result, which tests false.
  for (const char* b : bad) EXPECT_FALSE(StringToGUID(b)) << b;
}

}  // namespace
}  // namespace zorvu
