/*
 * Rebuilds a target device's tags from a source device. The target's groupless tags are dropped
 * first. Then each source tag is matched to a target group by its group's full name, and either
 * handed to the caller's adder or copied in directly.
 */
#include "model/DeviceTagCopy.h"

#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {

void CopyTagsByGroup(TDevice& ATarget, const TDevice& ASource, bool AVisibleGroupsOnly, const TTagCopyAdder& AAdd) {
  TTagsList& own = ATarget.Tags();
  // Walks backwards so that removing a tag does not shift the indices still to be visited.
  for (int i = own.Count() - 1; i >= 0; --i)
    if (!own.GetItem(i)->Group()) ATarget.RemoveTag(own.GetItem(i));
  TTagsList& tags = ASource.Tags();
  TGroupList& groups = ATarget.Groups();
  for (int i = 0; i < tags.Count(); ++i) {
    const TTag* tag = tags.GetItem(i);
    TGroup* group = nullptr;
    if (tag->Group()) {
      if (AVisibleGroupsOnly && !tag->Group()->Visible()) continue;
      const int index = groups.FindGroupByFullName(tag->Group()->FullName());
      if (index < 0) continue;
      group = groups.GetItem(index);
    }
    if (AAdd) {
      AAdd(*tag, group);
      continue;
    }
    std::unique_ptr<TTag> copy = ATarget.CreateTag();
    copy->Assign(*tag);
    copy->SetGroup(group);
    ATarget.AddTag(std::move(copy));
  }
}

}  // namespace zorvu
