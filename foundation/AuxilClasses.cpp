/*
 * Implements the scoped guard over a recursive critical section, the raises used by the list
 * classes, and the cloning of unique objects. A guard enters its section at most once, and leaves
 * it when released, destroyed or replaced by a move. A moved-from guard holds nothing, so exactly
 * one guard ever leaves for each entry. Cloning creates a fresh object of the same class through
 * CreateInstance, copies the settings through Assign, and only then decides on the identity.
 */
#include "foundation/AuxilClasses.h"

#include <string>

namespace zorvu {

TCritSection& TCritSection::operator=(TCritSection&& Other) noexcept {
  if (this != &Other) {
    // The target's own hold is let go first; otherwise the section it held would stay entered with
    // no guard left to leave it.
    Release();
    FInSection = std::exchange(Other.FInSection, false);
    FCriticalSection = std::exchange(Other.FCriticalSection, nullptr);
  }
  return *this;
}

void TCritSection::Enter() {
  if (!FCriticalSection) return;
  FCriticalSection->Enter();
  // The recursive mutex lets the owning thread in a second time, so leaving at once keeps one lock
  // per guard and a single Release balances it.
  if (FInSection) {
    FCriticalSection->Leave();  // already inside: the guard holds one level only
    return;
  }
  FInSection = true;
}

bool TCritSection::TryEnter() {
  if (!FCriticalSection) return false;
  // A guard already inside reports success without locking again, matching Enter's one-level rule.
  if (FInSection) return true;
  FInSection = FCriticalSection->TryEnter();
  return FInSection;
}

void TCritSection::Release() {
  if (FInSection) {
    FInSection = false;
    FCriticalSection->Leave();
  }
}

TCritSection LockCritSection(TCriticalSection& ACriticalSection) {
  TCritSection guard(&ACriticalSection);
  guard.Enter();
  return guard;
}

bool TryLockCritSection(TCriticalSection& ACriticalSection, TCritSection& AGuard) {
  // Assigning the new guard releases whatever AGuard held before, so a reused guard never keeps an
  // old section entered.
  AGuard = TCritSection(&ACriticalSection);
  return AGuard.TryEnter();
}

void ListIndexError(int Index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

void InvalidCastError() { throw EInvalidCast(); }

TUniqueObject::TUniqueObject() : FUniqueNumber(CreateGUID()) {}

void TUniqueObject::Assign(const TUniqueObject& Source) { FUniqueNumber = Source.FUniqueNumber; }

std::unique_ptr<TUniqueObject> TUniqueObject::CloneSelf(bool NewUniqueNumber) const {
  std::unique_ptr<TUniqueObject> copy = CreateInstance();
  copy->Assign(*this);
  // Assign has already copied the source's identity, and a fresh GUID replaces it only when asked.
  if (NewUniqueNumber) copy->FUniqueNumber = CreateGUID();
  return copy;
}

}  // namespace zorvu
