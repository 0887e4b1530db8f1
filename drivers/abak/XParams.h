#pragma once
// The ABAK+ register map (parameter base): which holding register holds which value, with
// its type, name and option texts. A map is read from an XML file whose root carries its
// version; groups share subgroup templates, parameters option templates. Maps are read-only
// once built; the device binds its tags to them by full tag name.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Value.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

class TXParams;
class TMGroup;
class TSubGroup;

struct TParamOption {
  std::string Caption;
  zorvu::Value Value;  // already of the parameter's type
};

class TXParam {
 public:
  const std::string& Name() const { return FName; }
  const std::string& Tag() const { return FTag; }
  uint16_t Address() const { return FAddress; }  // 1-based register
  uint16_t ParamType() const { return FParamType; }
  uint16_t Point() const { return FPoint; }
  bool ReadOnly() const { return FReadOnly; }
  TSubGroup* Parent() const { return FParent; }
  const std::vector<TParamOption>& Options() const { return FOptions; }
  // Registers the value occupies.
  int DataSize() const;
  // The caption of the first option equal to the value, else the value itself.
  Value GetValue(const Value& AValue) const;

 private:
  friend class TXParamsBuilder;
  std::string FName;
  std::string FTag;
  uint16_t FAddress = 0;
  uint16_t FParamType = varWord;
  uint16_t FPoint = 0;
  TSubGroup* FParent = nullptr;
  std::vector<TParamOption> FOptions;
  bool FReadOnly = false;
};

// A list of parameters; a subgroup's list owns them.
class TParamsList {
 public:
  int Count() const { return static_cast<int>(FParams.size()); }
  TXParam* GetItem(int AIndex) const;
  void Add(std::unique_ptr<TXParam> AParam) { FParams.push_back(std::move(AParam)); }
  int IndexOf(const TXParam* AParam) const;

 private:
  std::vector<std::unique_ptr<TXParam>> FParams;
};

class TSubGroup {
 public:
  const std::string& Caption() const { return FCaption; }
  uint16_t RegBase() const { return FRegBase; }
  TMGroup* Parent() const { return FParent; }
  TParamsList& Params() { return FParams; }
  const TParamsList& Params() const { return FParams; }

 private:
  friend class TXParamsBuilder;
  std::string FCaption;
  uint16_t FRegBase = 0;
  TMGroup* FParent = nullptr;
  TParamsList FParams;
};

class TSubGroupsList {
 public:
  int Count() const { return static_cast<int>(FSubGroups.size()); }
  TSubGroup* GetItem(int AIndex) const;
  void Add(std::unique_ptr<TSubGroup> AGroup) { FSubGroups.push_back(std::move(AGroup)); }

 private:
  std::vector<std::unique_ptr<TSubGroup>> FSubGroups;
};

class TMGroup {
 public:
  const std::string& Caption() const { return FCaption; }
  const std::string& TagPreffix() const { return FTagPreffix; }
  uint16_t Regbase() const { return FRegbase; }
  uint16_t ObjNum() const { return FObjNum; }
  const std::string& TypeBase() const { return FTypeBase; }
  TSubGroupsList& SubGroups() { return FSubGroups; }
  const TSubGroupsList& SubGroups() const { return FSubGroups; }
  TXParams* Params() const { return FParams; }

 private:
  friend class TXParamsBuilder;
  std::string FCaption;
  std::string FTagPreffix;
  uint16_t FRegbase = 0;
  uint16_t FObjNum = 0;
  TSubGroupsList FSubGroups;
  TXParams* FParams = nullptr;
  std::string FTypeBase = "none";
};

class TMGroupsList {
 public:
  int Count() const { return static_cast<int>(FGroups.size()); }
  TMGroup* GetItem(int AIndex) const;
  void Add(std::unique_ptr<TMGroup> AGroup) { FGroups.push_back(std::move(AGroup)); }

 private:
  std::vector<std::unique_ptr<TMGroup>> FGroups;
};

// One loaded map.
class TXParams {
 public:
  TXParams();
  ~TXParams();
  TXParams(const TXParams&) = delete;
  TXParams& operator=(const TXParams&) = delete;

  // Builds the model from a parsed document. A document without a "device" element gives
  // an empty map; a value that does not read raises (the caller logs and drops the map).
  void Build(const TXmlDocument& ADoc);

  uint16_t Version() const { return FVersion; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& APath) { FPath = APath; }
  // False for a map marked as a part of the full base (the built-in one).
  bool Complete() const { return FComplete; }
  // True for the first caller only: an incomplete map is reported once.
  bool TakeIncompleteNotice() { return !FComplete && !FIncompleteNoticed.exchange(true); }
  TMGroupsList& Groups() { return FGroups; }
  const TMGroupsList& Groups() const { return FGroups; }
  int ParamsCount() const { return static_cast<int>(FParamsByTag.size()); }
  // Exact, case-sensitive lookup; of two parameters of one tag name the first.
  TXParam* GetParam(const std::string& ATag) const;

 private:
  friend class TXParamsBuilder;
  TMGroupsList FGroups;
  std::unordered_map<std::string, TXParam*> FParamsByTag;
  uint16_t FVersion = 0;
  std::string FPath;
  bool FComplete = true;
  std::atomic<bool> FIncompleteNoticed{false};
};

// The value type of a "type" word.
uint16_t XParamTypeOfWord(std::string_view AWord);

}  // namespace zorvu
