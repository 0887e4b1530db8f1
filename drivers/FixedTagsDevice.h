#pragma once
// Steps shared by the device kinds whose tag set the instrument fixes (DCON modules, the
// IVTM-7M): the fail values and the Connected flag after an exchange, the full names of
// the block tags, the address, and a copy's tags by position.
#include <string>

#include "model/DevicesUnit.h"

namespace zorvu {

// Every tag in order takes its fail value and announces a change; the Connected system
// tag then says whether at least one tag has good quality.
void ApplyFixedTagsFailValues(TDevice& ADevice);

// Every block tag's full name: the device's full name, its group's full name, its name.
void RenameBlockTags(TDevice& ADevice);

// The instrument's address: what the ID system tag holds, cut to the address's width (AMask),
// or the setting while the tag holds nothing readable.
uint32_t AddressFromIDTag(const TTag* AIDTag, uint32_t ASetting, uint32_t AMask);

// A copy's tags take the source's settings, tag by tag in order, name and type included; each
// stays in its own group (the copy's groups were made anew).
void AssignTagsByPosition(TDevice& ADest, const TDevice& ASource);

}  // namespace zorvu
