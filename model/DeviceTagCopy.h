#pragma once
// A device's copy (Assign) takes the source's tags into its own groups of the same full name. A tag
// without a group is the user's and stays without one in the copy.
#include <functional>

namespace zorvu {

class TDevice;
class TGroup;
class TTag;

// Makes the copy of ASource, puts it into AGroup (none for a groupless tag) and into the target.
using TTagCopyAdder = std::function<void(const TTag& ASource, TGroup* AGroup)>;

// Tags whose group the target lacks are left out; with AVisibleGroupsOnly, so are tags of hidden
// groups. The target's own groupless tags give way to the source's, so a copy made again does not
// double them. Without AAdd a copy is the target's CreateTag assigned from the source, added by AddTag.
void CopyTagsByGroup(TDevice& ATarget, const TDevice& ASource, bool AVisibleGroupsOnly,
                     const TTagCopyAdder& AAdd = {});

}  // namespace zorvu
