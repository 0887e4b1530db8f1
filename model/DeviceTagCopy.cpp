#include "model/DeviceTagCopy.h"

#include "model/DevicesUnit.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {

void CopyTagsByGroup(TDevice& ATarget, const TDevice& ASource, bool AVisibleGroupsOnly) {
  TTagsList& tags = ASource.Tags();
  TGroupList& groups = ATarget.Groups();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    if (!tag->Group() || (AVisibleGroupsOnly && !tag->Group()->Visible())) continue;
    const int group = groups.FindGroupByFullName(tag->Group()->FullName());
    if (group < 0) continue;
    std::unique_ptr<TTag> copy = ATarget.CreateTag();
    copy->Assign(*tag);
    copy->SetGroup(groups.GetItem(group));
    ATarget.AddTag(std::move(copy));
  }
}

}  // namespace zorvu
