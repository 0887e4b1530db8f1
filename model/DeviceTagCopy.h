#pragma once
// A device's copy (Assign) takes the source's tags into its own groups of the same full name.
namespace zorvu {

class TDevice;

// Tags whose group the target lacks are left out; with AVisibleGroupsOnly, so are tags of hidden groups.
void CopyTagsByGroup(TDevice& ATarget, const TDevice& ASource, bool AVisibleGroupsOnly);

}  // namespace zorvu
