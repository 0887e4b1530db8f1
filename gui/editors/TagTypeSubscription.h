#pragma once
// A frame's hold on a tag's data-type event: set while the object lives, cleared when it
// goes, so the tag never calls a frame that is gone. The tag must outlive it.
#include <utility>

#include "model/TagsUnit.h"

namespace zorvu::gui {

class TTagTypeSubscription {
 public:
  TTagTypeSubscription(TTag& ATag, TTagTypeChangeEvent AEvent) : FTag(ATag) {
    FTag.SetOnDataTypeChange(std::move(AEvent));
  }
  ~TTagTypeSubscription() { FTag.SetOnDataTypeChange(nullptr); }
  TTagTypeSubscription(const TTagTypeSubscription&) = delete;
  TTagTypeSubscription& operator=(const TTagTypeSubscription&) = delete;

 private:
  TTag& FTag;
};

}  // namespace zorvu::gui
