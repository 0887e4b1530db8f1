#pragma once
// SPbus catalogues: the rows a model offers (compiled in from resources/catalogues/, one
// table per model, shared by every device and clone of it) and the lookups the driver and
// the editors use. A model is data only: its kind, caption, channel kinds and rows.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/DeviceTypes.h"

namespace zorvu {

enum TSpChannelType : uint8_t { spSystem = 0, spAdd = 1, spMain = 2, spPipe = 3, spConsumer = 4, spReg = 5 };

// One catalogue row: a whole parameter (ParamIndex -1) or one element of an array.
struct TSpBusParam {
  int32_t Param;
  int32_t ParamIndex;
  bool ReadOnly;
  TSpChannelType ChannelType;
  const char* Name;         // the label, UTF-8
  const char* Description;  // UTF-8
  uint16_t vType;           // 3 integer, 5 double, 8 string
  bool Secret = false;      // a password: written values are never logged
};

struct TSpBusChannelKind {
  const char* Caption;
  TSpChannelType Kind;
  int32_t Count;  // channels of the kind; 0 for a kind without numbered channels
};

struct TSpBusModel {
  TDeviceType Type;
  const char* Keyword;
  const char* Caption;
  std::span<const TSpBusChannelKind> Channels;
  std::span<const TSpBusParam> Rows;
};

// Every model compiled in (generated).
std::span<const TSpBusModel* const> SpBusModels();
const TSpBusModel* FindSpBusModel(TDeviceType AType);

using TSpBusRowsList = std::vector<std::pair<std::string, const TSpBusParam*>>;

// A model's lookups over its rows; one per model, built on first use.
class TSpBusCatalogue {
 public:
  static const TSpBusCatalogue& Of(const TSpBusModel& AModel);
  explicit TSpBusCatalogue(const TSpBusModel& AModel);

  const TSpBusModel& Model() const { return FModel; }
  // First row of the number (whole rows) or of the number and index (element rows).
  const TSpBusParam* FindParam(int32_t AParam) const;
  const TSpBusParam* FindSubParam(int32_t AParam, int32_t AIndex) const;
  // Caption and kind of each channel kind, in the model's order.
  std::vector<std::pair<std::string, TSpChannelType>> GetChannelsList() const;
  // "label - description" of each whole row of the kind / element row of the number.
  TSpBusRowsList GetParamsList(TSpChannelType AKind) const;
  TSpBusRowsList GetSubParamsList(int32_t AParam) const;
  int32_t GetChannelsCount(TSpChannelType AKind) const;
  size_t ParamsCount() const { return FParams.size(); }
  size_t SubParamsCount() const { return FSubParams.size(); }

 private:
  static uint64_t Key(int32_t AParam, int32_t AIndex) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(AParam)) << 32) | static_cast<uint32_t>(AIndex);
  }
  const TSpBusModel& FModel;
  std::vector<const TSpBusParam*> FParams, FSubParams;
  std::unordered_map<uint64_t, const TSpBusParam*> FIndex;
};

}  // namespace zorvu
