#pragma once
// Steps shared by the device kinds whose tag set the instrument fixes (DCON modules, the
// IVTM-7M): the fail values and the Connected flag after an exchange, the full names of
// the block tags, and settings that may not change what the instrument fixes.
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

// A copy's tags take the source's settings, tag by tag in order, keeping what the instrument
// fixes (ApplyKeepingFixed).
void AssignFixedTags(TDevice& ADest, const TDevice& ASource);

// A copy's tags take the source's settings, tag by tag in order, name and type included; each
// stays in its own group (the copy's groups were made anew).
void AssignTagsByPosition(TDevice& ADest, const TDevice& ASource);

// Applies settings (from a file or a copy) to a tag, keeping its name, data type, access
// and group: a hostile file could otherwise turn a measured value into text.
template <class F>
void ApplyKeepingFixed(TTag* ATag, F AApply) {
  const std::string name = ATag->Name();
  const uint16_t type = ATag->GetvType();
  const TTagAccessType access = ATag->AccessType();
  TGroup* group = ATag->Group();
  AApply();
  ATag->SetName(name);
  ATag->SetvType(type);
  ATag->SetAccessType(access);
  ATag->SetGroup(group);
}

}  // namespace zorvu
