// TParam, TParamTag and TParamsDevice: the catalogue, binding tags to it, and the blocks.
#include "model/ParamsDevice.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "foundation/TextUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

// ---------------------------------------------------------------- parameter

TParam::TParam(std::string AName, std::string AGroupName, std::string ADescription, uint16_t AType, int32_t AIndex,
               bool AReadOnly, bool APollOnce)
    : FName(std::move(AName)),
      FGroupName(std::move(AGroupName)),
      FDescription(std::move(ADescription)),
      FReadOnly(AReadOnly),
      FType(AType),
      FIndex(AIndex),
      FPollOnce(APollOnce) {}

// Example: name Speed in group Drive gives "Drive.Speed"; with no group, just "Speed". This string
// keys the dictionary and is stored as the tag's intname.
std::string TParam::FullName() const { return FGroupName.empty() ? FName : FGroupName + "." + FName; }

// ---------------------------------------------------------------- tag

void TParamTag::BindParam(const TParam& AParam, bool ANewTag) {
  // Only the full name is stored here; StartBlocks later finds the parameter by it and sets the
  // pointer.
  FIntName = AParam.FullName();
  // Name, description and poll-once come from the parameter only for a new tag, so rebinding keeps
  // a user's edits. Type and access always follow the parameter; a read-only parameter gives read
  // access.
  if (ANewTag) {
    SetName(AParam.Name());
    SetDescription(AParam.Description());
    SetPollOnce(AParam.PollOnce());
  }
  SetvType(AParam.vType());
  SetAccessType(AParam.ReadOnly() ? atRead : atFull);
}

void TParamTag::Assign(const TTag& ASource) {
  TSimpleTag::Assign(ASource);
  // A source of another class copies only the base settings and leaves FIntName as it was.
  if (const auto* source = dynamic_cast<const TParamTag*>(&ASource)) FIntName = source->FIntName;
}

std::unique_ptr<TTag> TParamTag::CloneSelf() const {
  auto tag = std::make_unique<TParamTag>();
  tag->Assign(*this);
  return tag;
}

void TParamTag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  // An empty internal name is not written; LoadSettings reads a missing attribute back as empty.
  if (!FIntName.empty()) ANode.AppendString("intname", FIntName);
}

void TParamTag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  FIntName = GetXmlAttribute(ANode, "intname", std::string());
  // The pointer is dropped because it may refer to another catalogue; StartBlocks binds it again
  // by name.
  FParam = nullptr;
}

// ---------------------------------------------------------------- device

TParamsDevice::TParamsDevice() = default;

TParamsDevice::~TParamsDevice() {
  // Tags may still point at parameters while the base frees them.
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TParamTag*>(FTags->GetItem(i))) tag->SetParam(nullptr);
}

void TParamsDevice::CreateSystemTags() {
  TSimplePollDevice::CreateSystemTags();
  // The catalogue is built after the base system tags; CreateParams here removes all groups and
  // empties the catalogue.
  CreateParams();
}

void TParamsDevice::CreateParams() {
  RemoveAllGroups();
  ClearCatalogue();
}

void TParamsDevice::ClearCatalogue() {
  // Tag pointers are cleared before the parameters are freed, so no tag keeps pointing at a
  // destroyed TParam.
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TParamTag*>(FTags->GetItem(i))) tag->SetParam(nullptr);
  FDictionary.clear();
  FParams.clear();
  FParamsGroups.clear();
}

TParam* TParamsDevice::AddParam(std::unique_ptr<TParam> AParam) {
  if (!AParam) return nullptr;
  const std::string fullName = AParam->FullName();
  // A repeated full name throws unless FirstParamWins. In that case the duplicate is still kept in
  // FParams, while the dictionary keeps the first entry, because emplace does not overwrite.
  if (FDictionary.count(fullName) && !FirstParamWins())
    throw std::runtime_error(fmt::format("Параметр \"{}\" уже объявлен", fullName));
  bool known = false;
  // Groups are compared without regard to case, and the first spelling is the one kept.
  for (const std::string& group : FParamsGroups)
    if (SameText(group, AParam->GroupName())) known = true;
  if (!known) FParamsGroups.push_back(AParam->GroupName());
  TParam* param = AParam.get();
  FParams.push_back(std::move(AParam));
  FDictionary.emplace(fullName, param);
  return param;
}

TParam* TParamsDevice::FindParam(const std::string& AFullName) const {
  // With duplicates allowed, the list is searched in order, so the first declared parameter
  // answers.
  if (FirstParamWins()) {
    for (const auto& param : FParams)
      if (param->FullName() == AFullName) return param.get();
    return nullptr;
  }
  auto it = FDictionary.find(AFullName);
  return it == FDictionary.end() ? nullptr : it->second;
}

TParam* TParamsDevice::GetParam(int AIndex) const {
  // A negative or too-large index gives nullptr.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FParams.size()) return nullptr;
  return FParams[static_cast<size_t>(AIndex)].get();
}

std::vector<std::pair<std::string, TParam*>> TParamsDevice::GetParamsList(const std::string& AGroupName) const {
  std::vector<std::pair<std::string, TParam*>> list;
  // Unlike AddParam, this compares group names exactly, case included.
  for (const auto& param : FParams)
    if (param->GroupName() == AGroupName) list.emplace_back(param->Name(), param.get());
  return list;
}

void TParamsDevice::StartBlocks() {
  // Read blocks start at the largest period and drop to the smallest period of their tags on each
  // of the two channels. Example: tags of 500 and 200 on channel 0 leave the block at 200. A block
  // with no tags keeps the largest value.
  constexpr uint32_t never = std::numeric_limits<uint32_t>::max();
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    block->SetPeriod(0, never);
    block->SetPeriod(1, never);
    // Tag lists are emptied first, so each start rebuilds them from the current bindings.
    block->Tags().Clear();
  }
  for (int i = 0; i < FWriteBlocks->Count(); ++i) FWriteBlocks->GetItem(i)->Tags().Clear();
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TParamTag*>(FTags->GetItem(i));
    if (!tag) continue;
    TParam* param = FindParam(tag->InternalName());
    tag->SetParam(param);
    // A tag whose internal name matches no parameter stays unbound and joins no block.
    if (!param) continue;
    if (TBlock* block = param->ReadBlock()) {
      block->AddTag(tag);
      for (int channel = 0; channel < 2; ++channel)
        if (tag->GetPeriod(channel) < block->GetPeriod(channel)) block->SetPeriod(channel, tag->GetPeriod(channel));
    }
    if (TBlock* block = param->WriteBlock()) block->AddTag(tag);
  }
  // The base start runs only after the blocks are filled.
  TSimplePollDevice::StartBlocks();
}

void TParamsDevice::ProcessWriteTasks() {
  TSimplePollDevice::ProcessWriteTasks();
  while (!FWriteTags->IsEmpty()) {
    // Each queued write tag is taken off the queue. A tag with no parameter is dropped; otherwise
    // its write block is enabled and its last poll time reset to 0.
    TTag* tag = FWriteTags->GetItem(0);
    FWriteTags->Delete(0);
    auto* paramTag = dynamic_cast<TParamTag*>(tag);
    if (!paramTag || !paramTag->Param()) continue;
    if (TBlock* block = GetTagWriteBlock(paramTag)) {
      block->SetEnable(true);
      block->SetLastPollTime(0);
    }
  }
}

TBlock* TParamsDevice::GetTagWriteBlock(TParamTag* ATag) {
  if (!ATag) return nullptr;
  // A missing parameter is reported as a device error and gives no block.
  if (!ATag->Param()) {
    ErrorString(fmt::format("Для тега \"{}\" не задан параметр", ATag->FullName()));
    return nullptr;
  }
  return ATag->Param()->WriteBlock();
}

}  // namespace zorvu
