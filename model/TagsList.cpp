/*
 * Wraps TAssociatedObjList so that each tag is keyed by the FullName it has when added. Lookups by
 * name go through FindByKey, and the group queries scan the whole list in order. Ownership of the
 * tags follows the flag given to the constructor.
 */
#include "model/TagsList.h"

#include "model/TagsUnit.h"

namespace zorvu {

TTagsList::TTagsList(bool AOwnObjects) : FTags(AOwnObjects) {}

// Empties FTags before the list goes.
TTagsList::~TTagsList() { Clear(); }

std::string TTagsList::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) text += FTags.GetKey(i) + "\r\n";
  return text;
}

int TTagsList::Add(TTag* ATag) { return FTags.Add(ATag->FullName(), ATag); }

int TTagsList::Add(std::unique_ptr<TTag> ATag) {
  // The key is read before the move, because the order in which call arguments are evaluated is
  // unspecified.
  std::string key = ATag->FullName();
  return FTags.Add(key, std::move(ATag));
}

void TTagsList::Clear() { FTags.Clear(); }

void TTagsList::Delete(int AIndex) { FTags.Delete(AIndex); }

void TTagsList::Remove(const TTag* ATag) { FTags.Remove(ATag); }

void TTagsList::Exchange(int AIndex1, int AIndex2) { FTags.Exchange(AIndex1, AIndex2); }

TTag* TTagsList::FindTagByFullName(const std::string& AName) const { return FTags.GetItem(FTags.FindByKey(AName)); }

// Looks up the tag's current name. After a rename that was not re-keyed, this may give -1 or the
// index of another tag with that name.
int TTagsList::IndexOf(const TTag* ATag) const { return ATag ? FTags.FindByKey(ATag->FullName()) : -1; }

void TTagsList::GetTagsByGroup(const TGroup* AGroup, std::vector<TTag*>& AList) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Group() == AGroup) AList.push_back(GetItem(i));
}

void TTagsList::GetTagsByGroup(const TGroup* AGroup, TTagsList& AList) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Group() == AGroup) AList.Add(GetItem(i));
}

void TTagsList::RemoveWriteOnlyTags() {
  RemoveIf([](const TTag* ATag) { return ATag->AccessType() == atWrite; });
}

void TTagsList::UpdateTagFullName(int AIndex, const TTag* ATag) {
  // A null tag leaves the key unchanged.
  if (ATag) FTags.SetKey(ATag->FullName(), AIndex);
}

}  // namespace zorvu
