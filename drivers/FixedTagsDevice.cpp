/*
 * Helpers for devices whose tag set the instrument fixes; each works only on the device or tag
 * passed in and keeps no state between calls.
 */
#include "drivers/FixedTagsDevice.h"

#include <algorithm>

namespace zorvu {

void ApplyFixedTagsFailValues(TDevice& ADevice) {
  bool connected = false;
  TTagsList& tags = ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetFailValue();
    // Quality is read after SetFailValue, and one good tag is enough to report the device
    // connected.
    if (IsGoodQuality(tag->GetQuality())) connected = true;
    tag->UpdateOnChange();
  }
  if (TSystemTag* tag = ADevice.ConnectedTag()) tag->SetValue(Value(connected));
}

uint32_t AddressFromIDTag(const TTag* AIDTag, uint32_t ASetting, uint32_t AMask) {
  if (!AIDTag) return ASetting;
  try {
    const Value value = AIDTag->GetRawValue();
    // An empty or null value, or one AsInt64 throws on, falls back to the setting. For example,
    // raw 0x12345 with mask 0xFFFF gives 0x2345.
    if (value.IsEmpty() || value.IsNull()) return ASetting;
    return static_cast<uint32_t>(value.AsInt64()) & AMask;
  } catch (const std::exception&) {
    return ASetting;
  }
}

void AssignTagsByPosition(TDevice& ADest, const TDevice& ASource) {
  TTagsList& tags = ADest.Tags();
  const TTagsList& source = ASource.Tags();
  const int count = std::min(tags.Count(), source.Count());
  for (int i = 0; i < count; ++i) {
    TTag* tag = tags.GetItem(i);
    // Assign copies the source's group as well, and that group belongs to the other device, so the
    // pointer saved here is put back afterwards.
    TGroup* group = tag->Group();
    tag->Assign(*source.GetItem(i));
    tag->SetGroup(group);
  }
}

void RenameBlockTags(TDevice& ADevice) {
  const std::string device = ADevice.FullName();
  TTagsList& tags = ADevice.BlocksTags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    // With no group the middle part is empty: device "Dev" and tag "T1" give "Dev..T1".
    const std::string group = tag->Group() ? tag->Group()->FullName() : std::string();
    tag->SetFullName(device + "." + group + "." + tag->Name());
    // The list is told of the new name at index i as well as the tag itself.
    tags.UpdateTagFullName(i, tag);
  }
}

}  // namespace zorvu
