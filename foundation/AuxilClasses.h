#pragma once
// Small building blocks shared by every subsystem: the re-entrant critical section and
// its scoped guards, object lists (owning or not), the list of objects under
// case-sensitive text keys, and the base of objects with a unique identity.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Guid.h"

namespace zorvu {

// A plain re-entrant critical section: the thread that holds it may enter it again.
// It also meets the standard Lockable requirements (lock/unlock/try_lock).
class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

// The guard interface: enter (waiting as long as needed) or enter only when free now.
class ICritSection {
 public:
  virtual ~ICritSection() = default;
  virtual void Enter() = 0;
  virtual bool TryEnter() = 0;
};

// A scoped guard over a critical section the caller owns. The section stays entered
// until the guard ends; a guard that never got in leaves nothing on its way out.
// A guard belongs to the thread that made it. Moving hands the hold over.
class TCritSection final : public ICritSection {
 public:
  TCritSection() = default;
  explicit TCritSection(TCriticalSection* ACriticalSection) : FCriticalSection(ACriticalSection) {}
  TCritSection(TCritSection&& Other) noexcept
      : FInSection(std::exchange(Other.FInSection, false)),
        FCriticalSection(std::exchange(Other.FCriticalSection, nullptr)) {}
  TCritSection& operator=(TCritSection&& Other) noexcept;
  TCritSection(const TCritSection&) = delete;
  TCritSection& operator=(const TCritSection&) = delete;
  ~TCritSection() override { Release(); }

  void Enter() override;
  bool TryEnter() override;
  // Leaves the section now when the guard is inside (the destructor does the same).
  void Release();
  bool InSection() const { return FInSection; }

 private:
  bool FInSection = false;
  TCriticalSection* FCriticalSection = nullptr;
};

// Enters the section and returns the guard that holds it.
[[nodiscard]] TCritSection LockCritSection(TCriticalSection& ACriticalSection);
// Hands a guard over the section to the caller and enters only when the section is free
// now; False (and a guard that holds nothing) when it is busy.
bool TryLockCritSection(TCriticalSection& ACriticalSection, TCritSection& AGuard);

// The raise for a list index outside the list.
[[noreturn]] void ListIndexError(int Index);

// A list of object pointers that may own (and delete) its items.
template <class T>
class TObjectList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  virtual ~TObjectList() { Clear(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  int Add(T* Obj) {
    FItems.push_back(Obj);
    return Count() - 1;
  }
  // Takes the object over; only an owning list may be given one this way.
  int Add(std::unique_ptr<T> Obj) {
    if (!FOwnsObjects) throw std::logic_error("TObjectList: a non-owning list cannot take ownership");
    return Add(Obj.release());
  }
  void Insert(int Index, T* Obj) {
    if (Index < 0 || Index > Count()) ListIndexError(Index);
    FItems.insert(FItems.begin() + Index, Obj);
  }
  T* Get(int Index) const {
    if (Index < 0 || Index >= Count()) ListIndexError(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  T* operator[](int Index) const { return Get(Index); }
  int IndexOf(const T* Obj) const {
    auto it = std::find(FItems.begin(), FItems.end(), Obj);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  // Removes the entry (deleting the object when the list owns it).
  void Delete(int Index) {
    T* obj = Get(Index);
    FItems.erase(FItems.begin() + Index);
    if (FOwnsObjects) delete obj;
  }
  // Deletes the first occurrence; returns its former index or -1.
  int Remove(const T* Obj) {
    int index = IndexOf(Obj);
    if (index >= 0) Delete(index);
    return index;
  }
  // Removes the first occurrence without deleting it; the caller gets the object.
  T* Extract(const T* Obj) {
    int index = IndexOf(Obj);
    if (index < 0) return nullptr;
    T* obj = FItems[static_cast<size_t>(index)];
    FItems.erase(FItems.begin() + index);
    return obj;
  }
  void Exchange(int Index1, int Index2) {
    if (Index1 < 0 || Index1 >= Count()) ListIndexError(Index1);
    if (Index2 < 0 || Index2 >= Count()) ListIndexError(Index2);
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  }
  void Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    T* obj = Get(CurIndex);
    if (NewIndex < 0 || NewIndex >= Count()) ListIndexError(NewIndex);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, obj);
  }
  void Clear() {
    std::vector<T*> items;
    items.swap(FItems);
    if (FOwnsObjects)
      for (T* obj : items) delete obj;
  }

  const std::vector<T*>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<T*> FItems;
  bool FOwnsObjects;
};

// An object list whose clone is a view: the same objects in the same order, owning none.
template <class T>
class TObjList : public TObjectList<T> {
 public:
  using TObjectList<T>::TObjectList;

  std::unique_ptr<TObjList<T>> CloneSelf() const {
    auto clone = std::make_unique<TObjList<T>>(false);
    for (T* obj : this->Items()) clone->Add(obj);
    return clone;
  }
};

// An object list guarded by its own lock. Add, Remove, Delete and Clear take the lock;
// Count and GetItem do not, so a caller walking the list holds Lock() while it walks.
template <class T>
class TThreadObjectList {
 public:
  explicit TThreadObjectList(bool AOwnObjects) : FObjects(AOwnObjects) {}

  int Count() const { return FObjects.Count(); }
  T* GetItem(int Index) const { return FObjects.Get(Index); }

  void Add(T* Obj) {
    auto guard = LockCritSection(FLock);
    FObjects.Add(Obj);
  }
  void Add(std::unique_ptr<T> Obj) {
    auto guard = LockCritSection(FLock);
    FObjects.Add(std::move(Obj));
  }
  void Remove(const T* Obj) {
    auto guard = LockCritSection(FLock);
    FObjects.Remove(Obj);
  }
  void Delete(int Index) {
    auto guard = LockCritSection(FLock);
    FObjects.Delete(Index);
  }
  void Clear() {
    auto guard = LockCritSection(FLock);
    FObjects.Clear();
  }
  [[nodiscard]] TCritSection Lock() { return LockCritSection(FLock); }

  // Valid only while the caller holds Lock().
  const std::vector<T*>& Items() const { return FObjects.Items(); }

 private:
  TObjectList<T> FObjects;
  TCriticalSection FLock;
};

// Objects under text keys compared case-sensitively. Duplicate keys are allowed and the
// entries keep their insertion order; FindByKey gives the first entry with the key.
template <class T>
class TAssociatedObjList {
 public:
  explicit TAssociatedObjList(bool AOwnObjects) : FOwnObjects(AOwnObjects) {}
  TAssociatedObjList(const TAssociatedObjList&) = delete;
  TAssociatedObjList& operator=(const TAssociatedObjList&) = delete;
  ~TAssociatedObjList() { Clear(); }

  bool OwnObjects() const { return FOwnObjects; }
  int Count() const { return static_cast<int>(FEntries.size()); }

  int Add(const std::string& Key, T* Value) {
    const size_t capacity = FEntries.capacity();
    FEntries.emplace_back(Key, Value);
    // A grown vector moved the keys, and the index views them (a short key lives inside its
    // entry): rebuilt at the next lookup.
    if (FEntries.capacity() != capacity)
      MarkStale();
    else if (!FHashStale.load(std::memory_order_relaxed))
      FHash.emplace(FEntries.back().first, Count() - 1);  // keeps an earlier entry of the same key
    return Count() - 1;
  }
  int Add(const std::string& Key, std::unique_ptr<T> Value) {
    if (!FOwnObjects) throw std::logic_error("TAssociatedObjList: a non-owning list cannot take ownership");
    return Add(Key, Value.release());
  }
  int FindByKey(const std::string& Key) const {
    RefreshHash();
    auto it = FHash.find(Key);
    return it == FHash.end() ? -1 : it->second;
  }
  int IndexOf(const T* Obj) const {
    for (size_t i = 0; i < FEntries.size(); ++i)
      if (FEntries[i].second == Obj) return static_cast<int>(i);
    return -1;
  }
  T* GetItem(int Index) const { return Valid(Index) ? FEntries[static_cast<size_t>(Index)].second : nullptr; }
  // The key at Index; the empty text outside the list.
  std::string GetKey(int Index) const {
    return Valid(Index) ? FEntries[static_cast<size_t>(Index)].first : std::string();
  }
  void SetKey(const std::string& Key, int Index) {
    if (GetItem(Index) == nullptr) return;
    FEntries[static_cast<size_t>(Index)].first = Key;
    MarkStale();
  }
  void Delete(int Index) {
    if (!Valid(Index)) return;
    T* obj = FEntries[static_cast<size_t>(Index)].second;
    FEntries.erase(FEntries.begin() + Index);
    MarkStale();
    if (FOwnObjects) delete obj;
  }
  void Remove(const T* Obj) { Delete(IndexOf(Obj)); }
  // Removes every entry whose object APred names, in one pass; the others keep their order.
  template <class Pred>
  void RemoveIf(Pred APred) {
    std::vector<T*> gone;
    std::erase_if(FEntries, [&](const std::pair<std::string, T*>& AEntry) {
      if (!APred(static_cast<const T*>(AEntry.second))) return false;
      gone.push_back(AEntry.second);
      return true;
    });
    if (gone.empty()) return;
    MarkStale();
    if (FOwnObjects)
      for (T* obj : gone) delete obj;
  }
  void Exchange(int Index1, int Index2) {
    if (!Valid(Index1)) ListIndexError(Index1);
    if (!Valid(Index2)) ListIndexError(Index2);
    std::swap(FEntries[static_cast<size_t>(Index1)], FEntries[static_cast<size_t>(Index2)]);
    MarkStale();
  }
  void Move(int CurIndex, int NewIndex) {
    if (!Valid(CurIndex)) ListIndexError(CurIndex);
    if (!Valid(NewIndex)) ListIndexError(NewIndex);
    if (CurIndex == NewIndex) return;
    auto entry = std::move(FEntries[static_cast<size_t>(CurIndex)]);
    FEntries.erase(FEntries.begin() + CurIndex);
    FEntries.insert(FEntries.begin() + NewIndex, std::move(entry));
    MarkStale();
  }
  void Clear() {
    std::vector<std::pair<std::string, T*>> entries;
    entries.swap(FEntries);
    FHash.clear();
    FHashStale.store(false, std::memory_order_release);
    if (FOwnObjects)
      for (auto& entry : entries) delete entry.second;
  }
  std::unique_ptr<TAssociatedObjList<T>> CloneSelf() const {
    auto clone = std::make_unique<TAssociatedObjList<T>>(false);
    for (const auto& entry : FEntries) clone->Add(entry.first, entry.second);
    return clone;
  }

 private:
  bool Valid(int Index) const { return Index >= 0 && Index < Count(); }
  // Renames and removals only mark the index stale; the next lookup rebuilds it once, so
  // renaming or removing every entry of a large list stays linear. Lookups may come from
  // several threads at once (changes never do), hence the lock around the rebuild.
  void MarkStale() { FHashStale.store(true, std::memory_order_release); }
  void RefreshHash() const {
    if (!FHashStale.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(FHashLock);
    if (!FHashStale.load(std::memory_order_relaxed)) return;
    FHash.clear();
    for (size_t i = 0; i < FEntries.size(); ++i) FHash.emplace(FEntries[i].first, static_cast<int>(i));
    FHashStale.store(false, std::memory_order_release);
  }

  std::vector<std::pair<std::string, T*>> FEntries;
  // key -> index of its first entry; the keys are views of the entries' own texts, so each
  // name is held once.
  mutable std::unordered_map<std::string_view, int> FHash;
  mutable std::atomic<bool> FHashStale{false};
  mutable std::mutex FHashLock;
  bool FOwnObjects;
};

// The base of objects that carry an identity of their own (channels, brokers, OPC client
// connections) and can be cloned. Concrete classes implement CreateInstance (a new object
// of their own class with default settings) and extend Assign to copy their settings.
class TUniqueObject {
 public:
  TUniqueObject();
  virtual ~TUniqueObject() = default;

  const TGUID& UniqueNumber() const { return FUniqueNumber; }
  void SetUniqueNumber(const TGUID& Value) { FUniqueNumber = Value; }

  virtual void Assign(const TUniqueObject& Source);
  virtual std::unique_ptr<TUniqueObject> CreateInstance() const = 0;
  // A copy of this object; with NewUniqueNumber the copy gets an identity of its own.
  std::unique_ptr<TUniqueObject> CloneSelf(bool NewUniqueNumber) const;

 protected:
  TUniqueObject(const TUniqueObject&) = default;
  TUniqueObject& operator=(const TUniqueObject&) = default;

 private:
  TGUID FUniqueNumber;
};

// An Assign from an object of the wrong class.
class EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};
[[noreturn]] void InvalidCastError();

}  // namespace zorvu
