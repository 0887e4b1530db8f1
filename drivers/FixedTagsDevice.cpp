#include "drivers/FixedTagsDevice.h"

namespace zorvu {

void ApplyFixedTagsFailValues(TDevice& ADevice) {
  bool connected = false;
  TTagsList& tags = ADevice.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetFailValue();
    if (IsGoodQuality(tag->GetQuality())) connected = true;
    tag->UpdateOnChange();
  }
  if (TSystemTag* tag = ADevice.ConnectedTag()) tag->SetValue(Value(connected));
}

void RenameBlockTags(TDevice& ADevice) {
  const std::string device = ADevice.FullName();
  TTagsList& tags = ADevice.BlocksTags();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    const std::string group = tag->Group() ? tag->Group()->FullName() : std::string();
    tag->SetFullName(device + "." + group + "." + tag->Name());
    tags.UpdateTagFullName(i, tag);
  }
}

}  // namespace zorvu
