// SPbus catalogue lookups over a model's compiled-in rows.
#include "drivers/logika/SpBusCatalogue.h"

#include <map>
#include <memory>
#include <mutex>

namespace zorvu {

namespace {

// The list caption of a row, its label and its description joined by " - ".
std::string Item(const TSpBusParam& ARow) { return std::string(ARow.Name) + " - " + ARow.Description; }

}  // namespace

// A linear scan that returns the first compiled-in model of the type, or nullptr when there is
// none.
const TSpBusModel* FindSpBusModel(TDeviceType AType) {
  for (const TSpBusModel* model : SpBusModels())
    if (model->Type == AType) return model;
  return nullptr;
}

// Catalogues are keyed by the model's address and are never erased. A returned reference therefore
// stays valid for the life of the program. The mutex is held while a catalogue is built, so two
// first calls for the same model cannot build it twice.
const TSpBusCatalogue& TSpBusCatalogue::Of(const TSpBusModel& AModel) {
  static std::mutex lock;
  static std::map<const TSpBusModel*, std::unique_ptr<TSpBusCatalogue>> built;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = built[&AModel];
  if (!slot) slot = std::make_unique<TSpBusCatalogue>(AModel);
  return *slot;
}

TSpBusCatalogue::TSpBusCatalogue(const TSpBusModel& AModel) : FModel(AModel) {
  // Rows are sorted into whole-parameter and element lists by ParamIndex == -1, and each list
  // keeps the model's row order.
  for (const TSpBusParam& row : AModel.Rows) {
    (row.ParamIndex == -1 ? FParams : FSubParams).push_back(&row);
    FIndex.emplace(Key(row.Param, row.ParamIndex), &row);  // the first row of a key stays
  }
}

// The key packs the number into the high 32 bits and the index into the low 32 bits, so index -1
// becomes 0xFFFFFFFF. For example, parameter 3 gives key 0x00000003FFFFFFFF.
const TSpBusParam* TSpBusCatalogue::FindParam(int32_t AParam) const {
  const auto it = FIndex.find(Key(AParam, -1));
  return it == FIndex.end() ? nullptr : it->second;
}

const TSpBusParam* TSpBusCatalogue::FindSubParam(int32_t AParam, int32_t AIndex) const {
  // An index of -1 is refused, so an element lookup can never return a whole-parameter row.
  if (AIndex == -1) return nullptr;
  const auto it = FIndex.find(Key(AParam, AIndex));
  return it == FIndex.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, TSpChannelType>> TSpBusCatalogue::GetChannelsList() const {
  std::vector<std::pair<std::string, TSpChannelType>> list;
  for (const TSpBusChannelKind& kind : FModel.Channels) list.emplace_back(kind.Caption, kind.Kind);
  return list;
}

// Only whole rows are considered, filtered by channel kind and kept in model order. Element rows
// are listed through GetSubParamsList instead.
TSpBusRowsList TSpBusCatalogue::GetParamsList(TSpChannelType AKind) const {
  TSpBusRowsList list;
  for (const TSpBusParam* row : FParams)
    if (row->ChannelType == AKind) list.emplace_back(Item(*row), row);
  return list;
}

TSpBusRowsList TSpBusCatalogue::GetSubParamsList(int32_t AParam) const {
  TSpBusRowsList list;
  for (const TSpBusParam* row : FSubParams)
    if (row->Param == AParam) list.emplace_back(Item(*row), row);
  return list;
}

// The count of the first channel kind that matches. A kind the model does not list gives 0, the
// same as a kind without numbered channels.
int32_t TSpBusCatalogue::GetChannelsCount(TSpChannelType AKind) const {
  for (const TSpBusChannelKind& kind : FModel.Channels)
    if (kind.Kind == AKind) return kind.Count;
  return 0;
}

}  // namespace zorvu
