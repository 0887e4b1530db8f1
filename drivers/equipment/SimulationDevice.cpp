// TSimulationDevice and TSimulationTag.
#include "drivers/equipment/SimulationDevice.h"

#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/CsvFields.h"
#include "model/ProgressUnit.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

// ---------------------------------------------------------------- tag

std::unique_ptr<TTag> TSimulationTag::CloneSelf() const {
  auto tag = std::make_unique<TSimulationTag>();
  // The new tag is filled through Assign, so a clone matches its source field for field.
  tag->Assign(*this);
  return tag;
}

std::string TSimulationTag::MakeCSVTagFields() const {
  // Joins four semicolon-separated fields in the order of the device's "name;type;group;desc"
  // header; a tag without a group gets an empty group field.
  return MakeString(Name()) + ";" + GetTypeCSVString() + ";" + MakeString(Group() ? Group()->FullName() : "") + ";" +
         MakeString(Description());
}

// ---------------------------------------------------------------- device

void TSimulationDevice::InitDefaults() {
  FDeviceType = dtSimulation;
  // Only import/export and device editing are enabled.
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE;
}

void TSimulationDevice::InitPollState() {
  // Pending write tasks and queued write tags are dropped.
  FWriteTasks.clear();
  FWriteTags->Clear();
  if (FDescTag) {
    // The old value is set to an empty string before the description is set, so the two values
    // differ.
    FDescTag->SetOldValue(Value(std::string()));
    FDescTag->SetValue(Value(FDescription));
  }
}

std::unique_ptr<TDevice> TSimulationDevice::CloneSelf() const {
  auto device = MakeDevice<TSimulationDevice>();
  device->Assign(*this);
  return device;
}

void TSimulationDevice::Assign(const TDevice& ASource) {
  // The base copies the device settings first, then the tags are copied group by group from the
  // source.
  TImportCSVDevice::Assign(ASource);
  CopyTagsByGroup(*this, ASource, false);
}

void TSimulationDevice::SaveSettings(INode& ANode) const {
  TImportCSVDevice::SaveSettings(ANode);
  SaveTagsArray(ANode);
}

void TSimulationDevice::LoadSettings(const pugi::xml_node& ANode) {
  TImportCSVDevice::LoadSettings(ANode);
  LoadGroupsAndTags(ANode);
}

bool TSimulationDevice::ProcessQueue() {
  // Write tasks are processed first, then queued writes are applied, and then every tag is
  // refreshed.
  ProcessWriteTasks();
  ApplyWriteTags();
  UpdateTags();
  return false;
}

void TSimulationDevice::ApplyWriteTags() {
  // Each pass handles the first queued tag and deletes it, so the loop ends once the queue is
  // empty. A failed conversion is still reported and removed.
  while (!FWriteTags->IsEmpty()) {
    TTag* tag = FWriteTags->GetItem(0);
    HRESULT result = S_OK;
    try {
      // A Null write clears the value (uncertain) rather than failing its conversion.
      const Value written = tag->GetWriteValue();
      const Value value = written.IsNull() ? written : VarAsTypeEx(written, tag->GetvType());
      tag->SetValue(value);
      tag->SetQuality(value.IsNull() ? QualityUncertain : QualityGood);
    } catch (const std::exception&) {
      // The value stays; the writer learns that nothing was written.
      tag->SetQuality(QualityBad);
      result = E_FAIL;
    }
    SetWriteResult(tag, result);
    FWriteTags->Delete(0);
  }
}

void TSimulationDevice::UpdateTags() {
  // SetFailValue and then UpdateOnChange are called on every tag, in that order, at each step.
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

}  // namespace zorvu
