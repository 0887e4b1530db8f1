#pragma once
// TTagsList: tags keyed by their full names (the OPC item identifiers), so that the servers
// resolve an item identifier with a hash lookup. Keys are case-sensitive, entries keep their
// insertion order and duplicates are allowed (lookups find the first). A key is taken when
// the tag is added; after a rename the holder re-keys the entry with UpdateTagFullName.
// The list has no lock of its own: its holder decides which threads touch it.
#include <string>
#include <vector>

#include "foundation/AuxilClasses.h"

namespace zorvu {

class TGroup;
class TTag;

class TTagsList {
 public:
  explicit TTagsList(bool AOwnObjects);
  ~TTagsList();
  TTagsList(const TTagsList&) = delete;
  TTagsList& operator=(const TTagsList&) = delete;

  bool OwnObjects() const { return FTags.OwnObjects(); }
  int Count() const { return FTags.Count(); }
  bool IsEmpty() const { return Count() == 0; }
  // The keys in list order, each followed by CR LF.
  std::string Text() const;

  int Add(TTag* ATag);
  int Add(std::unique_ptr<TTag> ATag);
  void Clear();
  void Delete(int AIndex);
  void Remove(const TTag* ATag);
  // Removes the tags APred names in one pass (removing them one by one searches the list for each).
  template <class Pred>
  void RemoveIf(Pred APred) {
    FTags.RemoveIf(APred);
  }
  void Exchange(int AIndex1, int AIndex2);
  TTag* GetItem(int AIndex) const { return FTags.GetItem(AIndex); }
  TTag* operator[](int AIndex) const { return GetItem(AIndex); }
  TTag* FindTagByFullName(const std::string& AName) const;
  int GetIndexByTagName(const std::string& AName) const { return FTags.FindByKey(AName); }
  // Index of the first key equal to the tag's current full name (a lookup by name).
  int IndexOf(const TTag* ATag) const;
  void GetTagsByGroup(const TGroup* AGroup, std::vector<TTag*>& AList) const;
  void GetTagsByGroup(const TGroup* AGroup, TTagsList& AList) const;
  void RemoveWriteOnlyTags();
  void UpdateTagFullName(int AIndex, const TTag* ATag);

 private:
  TAssociatedObjList<TTag> FTags;
};

}  // namespace zorvu
