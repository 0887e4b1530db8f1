/*
 * Reads a register map from a parsed XML document into a tree of groups, subgroups and parameters,
 * and answers lookups on it. TXParams::Build finds the first "device" element anywhere in the
 * document and hands it to TXParamsBuilder. The builder walks each "mgroup", then its subgroups,
 * taken from a named template element under the device when one exists, then their "param"
 * elements, and resolves relative addresses from the group and subgroup bases. Each parameter is
 * owned by its subgroup's list, while the map's tag index holds plain pointers to it. A number
 * that does not parse throws EConvertError out of Build.
 */
#include "drivers/abak/XParams.h"

#include <fmt/format.h>

#include "foundation/ConvertErrors.h"

namespace zorvu {

namespace {

// Wraps ParseXmlInt so that a bad number stops the whole build with an EConvertError naming both
// the text and the field (AWhat) it came from.
long long ReadNumber(std::string_view AText, const char* AWhat) {
  long long value = 0;
  if (!ParseXmlInt(AText, value))
    throw EConvertError(fmt::format("\"{}\" не является числом ({})", AText, AWhat));
  return value;
}

}  // namespace

// Matched exactly and case-sensitively; an unknown word, like an absent "type" element, leaves the
// parameter a varWord.
uint16_t XParamTypeOfWord(std::string_view AWord) {
  if (AWord == "float") return varSingle;
  if (AWord == "ulong") return varLongWord;
  if (AWord == "double") return varDouble;
  if (AWord == "bmask") return varBoolean;
  if (AWord == "string") return varOleStr;
  return varWord;
}

// ---------------------------------------------------------------- lists

int TXParam::DataSize() const {
  // A single or a long word takes two registers, a double four, and any other numeric type one. A
  // string takes as many registers as its "point" value gives, so a string with point 8 spans 8.
  switch (FParamType) {
    case varSingle:
    case varLongWord: return 2;
    case varDouble: return 4;
    case varOleStr: return FPoint;
    default: return 1;
  }
}

Value TXParam::GetValue(const Value& AValue) const {
  // Options are tried in file order, so the first equal one wins. A comparison that throws counts
  // as no match, and the loop moves on.
  for (const TParamOption& option : FOptions) {
    try {
      if (option.Value == AValue) return Value(option.Caption);
    } catch (const std::exception&) {
      // text that is no number never equals a number
    }
  }
  return AValue;
}

TXParam* TParamsList::GetItem(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FParams[static_cast<size_t>(AIndex)].get() : nullptr;
}

int TParamsList::IndexOf(const TXParam* AParam) const {
  for (int i = 0; i < Count(); ++i)
    if (FParams[static_cast<size_t>(i)].get() == AParam) return i;
  return -1;
}

TSubGroup* TSubGroupsList::GetItem(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FSubGroups[static_cast<size_t>(AIndex)].get() : nullptr;
}

TMGroup* TMGroupsList::GetItem(int AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FGroups[static_cast<size_t>(AIndex)].get() : nullptr;
}

TXParams::TXParams() = default;
TXParams::~TXParams() = default;

TXParam* TXParams::GetParam(const std::string& ATag) const {
  auto it = FParamsByTag.find(ATag);
  return it == FParamsByTag.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- building

class TXParamsBuilder {
 public:
  TXParamsBuilder(TXParams& AParams, pugi::xml_node ADevice) : FParams(AParams), FDevice(ADevice) {}

  void Run() {
    // Groups are added in document order; a device with no "mgroup" leaves the map empty.
    for (pugi::xml_node element : FDevice.children("mgroup")) FParams.FGroups.Add(Group(element));
  }

 private:
  std::unique_ptr<TMGroup> Group(pugi::xml_node AElement) {
    auto group = std::make_unique<TMGroup>();
    group->FParams = &FParams;
    group->FCaption = GetXmlAttribute(AElement, "caption", "");
    group->FRegbase = GetXmlAttribute<uint16_t>(AElement, "regbase", 0);
    group->FObjNum = GetXmlAttribute<uint16_t>(AElement, "objnum", 0);
    group->FTagPreffix = GetXmlAttribute(AElement, "tagprefx", "");
    // typebase names an element under the device that holds the subgroups. Several groups can name
    // the same element, and each builds its own copies with its own bases. When no such element
    // exists, the group's own msubgroup children are used.
    group->FTypeBase = GetXmlAttribute(AElement, "typebase", "none");
    pugi::xml_node source = FDevice.child(group->FTypeBase.c_str());
    if (!source) source = AElement;
    for (pugi::xml_node sub : source.children("msubgroup")) group->FSubGroups.Add(SubGroup(sub, group.get()));
    return group;
  }

  std::unique_ptr<TSubGroup> SubGroup(pugi::xml_node AElement, TMGroup* AGroup) {
    auto sub = std::make_unique<TSubGroup>();
    sub->FParent = AGroup;
    sub->FCaption = GetXmlAttribute(AElement, "caption", "");
    // A value of "+N" is relative to the group's regbase, and a plain number is absolute. Text
    // that does not parse falls back to the group's regbase, and an absent or empty attribute
    // leaves the base 0. Example: group regbase 1000 with "+16" gives 1016, while "16" gives 16.
    const std::string base = GetXmlAttribute(AElement, "regsubbase", "");
    if (!base.empty()) {
      const bool relative = base[0] == '+';
      long long n = 0;
      if (!ParseXmlInt(std::string_view(base).substr(relative ? 1 : 0), n))
        sub->FRegBase = AGroup->FRegbase;
      else
        sub->FRegBase = static_cast<uint16_t>(relative ? AGroup->FRegbase + n : n);
    }
    for (pugi::xml_node element : AElement.children("param")) sub->FParams.Add(Param(element, sub.get()));
    return sub;
  }

  std::unique_ptr<TXParam> Param(pugi::xml_node AElement, TSubGroup* ASub) {
    auto param = std::make_unique<TXParam>();
    param->FParent = ASub;
    const TMGroup* group = ASub->FParent;
    // Child elements are read in any order, and a repeated element overwrites the earlier one;
    // non-element nodes are skipped.
    for (pugi::xml_node child : AElement.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = child.name();
      const std::string_view text = child.text().as_string();
      if (name == "pName") {
        param->FName = text;
      } else if (name == "address") {
        // Text containing "++" adds the number after its first two characters to the subgroup's
        // base. Text containing "+" adds the number after its first character to the group's base,
        // and anything else is absolute. Example: base 1016 with "++3" gives 1019; group base 1000
        // with "+3" gives 1003. Sums are cut to 16 bits.
        if (text.find("++") != std::string_view::npos)
          param->FAddress = static_cast<uint16_t>(ASub->FRegBase + ReadNumber(text.substr(2), "address"));
        else if (text.find('+') != std::string_view::npos)
          param->FAddress = static_cast<uint16_t>(group->FRegbase + ReadNumber(text.substr(1), "address"));
        else
          param->FAddress = static_cast<uint16_t>(ReadNumber(text, "address"));
      } else if (name == "type") {
        param->FParamType = XParamTypeOfWord(text);
      } else if (name == "point") {
        param->FPoint = static_cast<uint16_t>(ReadNumber(text, "point"));
      }
    }
    std::string tag = GetXmlAttribute(AElement, "tag", "");
    // The full tag is prefix + tag, plus "_" and objnum when objnum is not 0: prefix "P", tag "T"
    // and objnum 2 give "PT_2".
    if (group->FObjNum != 0) tag += "_" + std::to_string(group->FObjNum);
    param->FTag = group->FTagPreffix + tag;
    // Only the attribute's presence counts, so readonly="0" still makes the parameter read-only.
    param->FReadOnly = static_cast<bool>(AElement.attribute("readonly"));

    pugi::xml_node options;
    // With optypebase, the options come from the "options" child of that named device element,
    // which must exist. Otherwise they come from the parameter's own "options" child, and with
    // neither the loop below reads nothing.
    if (pugi::xml_attribute base = AElement.attribute("optypebase")) {
      pugi::xml_node holder = FDevice.child(base.value());
      if (!holder) throw EConvertError(fmt::format("Не найден шаблон вариантов \"{}\"", base.value()));
      options = holder.child("options");
    } else {
      options = AElement.child("options");
    }
    for (pugi::xml_node option : options.children()) {
      if (option.type() != pugi::node_element) continue;
      TParamOption item;
      item.Caption = GetXmlAttribute(option, "caption", "");
      // Converted to the parameter's type here, which is why options are read only after the child
      // loop above has set FParamType.
      item.Value = VarAsTypeEx(Value(GetXmlAttribute(option, "value", "")), param->FParamType);
      param->FOptions.push_back(std::move(item));
    }
    // emplace keeps the first parameter of a tag, so a later duplicate stays in its subgroup but
    // cannot be found by tag.
    FParams.FParamsByTag.emplace(param->FTag, param.get());
    return param;
  }

  TXParams& FParams;
  pugi::xml_node FDevice;
};

void TXParams::Build(const TXmlDocument& ADoc) {
  pugi::xml_node root = ADoc.document_element();
  // The complete flag is read only from a root element named "root"; a missing attribute means
  // complete.
  if (std::string_view(root.name()) == "root") {
    pugi::xml_attribute complete = root.attribute("complete");
    FComplete = !complete || complete.as_bool(true);
  }
  pugi::xml_node device = ADoc.select_node("//device").node();
  // Without a device element the version stays 0 and the map has no groups, though the complete
  // flag above is already set.
  if (!device) return;
  if (std::string_view(root.name()) == "root") FVersion = GetXmlAttribute<uint16_t>(root, "version", 0);
  TXParamsBuilder(*this, device).Run();
}

}  // namespace zorvu
