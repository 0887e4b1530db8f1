#pragma once
// XML documents of the program (configuration, settings, view settings, templates,
// register maps) on pugixml: creating, loading with our safety rules, saving in our own
// line layout, and reading/writing attributes with a default for what is missing.
//
// Loading never processes a DTD: a document that carries a DOCTYPE is refused, entities
// other than the five predefined ones and character references are never expanded, the
// text is bounded in size, and a byte-wide text holding a NUL byte (where the parser
// would stop without a word) is refused.
#include <pugixml.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/SettingRange.h"

namespace zorvu {

using TXmlDocument = pugi::xml_document;
using TXmlDocumentPtr = std::shared_ptr<pugi::xml_document>;
using TXmlNode = pugi::xml_node;

// Largest XML text that is read (files and texts alike).
constexpr size_t kMaxXmlSize = size_t(256) << 20;

// Failures of the XML functions that raise (saving, setting attributes, converting
// attribute text to a number).
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new, empty document.
TXmlDocumentPtr CreateXmlDocument();

// Parses `text` into `doc` (its old content is dropped). UTF-8 (with or without a BOM),
// UTF-16/32 with a BOM, and Windows-1251 when the declaration names it. On failure the
// document is left empty, false is returned and `error` gets the reason.
bool LoadXmlText(TXmlDocument& doc, std::string_view text, std::string* error = nullptr,
                 size_t maxSize = kMaxXmlSize);
bool LoadXmlFile(TXmlDocument& doc, const std::string& fileName, std::string* error = nullptr,
                 size_t maxSize = kMaxXmlSize);

// The document serialised as one text, without added declaration or indentation.
std::string XmlDocumentText(const TXmlDocument& doc);

// The document in the program's file layout: a line break after every ">" of the
// serialised text, surrounding white space removed, every line (the last one too) ended
// by CR LF, UTF-8 with a byte-order mark.
std::string XmlFileText(const TXmlDocument& doc);

// Writes XmlFileText into the file, replacing it. Raises EXmlError when it cannot be written.
void SaveXmlDocument(const TXmlDocument& doc, const std::string& fileName);

bool XmlAttributeExists(TXmlNode node, const char* name);

// The attribute's text, or `def` when the node is absent or has no such attribute.
// An attribute with an empty text gives the empty text.
std::string GetXmlAttribute(TXmlNode node, const char* name, const std::string& def);
std::string GetXmlAttribute(TXmlNode node, const char* name, const char* def);

// Text-to-value conversions of attribute and element texts, independent of the locale.
// Booleans: "true"/"false" in any case, or an integer (non-zero is true). Integers:
// decimal, within the type's range. Floating point: "." (or ",") as the decimal point.
// Surrounding white space is ignored. False when the text does not convert.
bool ParseXmlBool(std::string_view text, bool& value);
bool ParseXmlInt(std::string_view text, long long& value);
bool ParseXmlUInt(std::string_view text, unsigned long long& value);
bool ParseXmlFloat(std::string_view text, double& value);

// Value-to-text forms for attributes: Booleans "true"/"false", numbers in decimal with "."
// as the decimal point (shortest text that reads back the same).
std::string XmlBoolText(bool value);
std::string XmlFloatText(double value);

[[noreturn]] void ThrowXmlConvertError(TXmlNode node, const char* name, std::string_view text);

// An integer attribute within [min, max]: `def` when the node is absent or has no such
// attribute. Any other text (not a number, or a number outside the range) raises
// EXmlError naming the value, the attribute and the element: a setting that cannot be
// what the file says must not be replaced by a made-up one.
long long GetXmlIntAttribute(TXmlNode node, const char* name, long long def, long long min, long long max);
inline long long GetXmlIntAttribute(TXmlNode node, const char* name, long long def, const TSettingRange& range) {
  return GetXmlIntAttribute(node, name, def, range.Min, range.Max);
}

// The attribute converted to T (Boolean or a number): `def` when the node is absent or
// has no such attribute. Text that does not convert raises EXmlError naming the
// attribute, as a damaged file should not load silently with made-up values.
template <class T>
  requires std::is_arithmetic_v<T>
T GetXmlAttribute(TXmlNode node, const char* name, T def) {
  pugi::xml_attribute attr = node ? node.attribute(name) : pugi::xml_attribute();
  if (!attr) return def;
  std::string_view text = attr.value();
  bool ok = false;
  T result{};
  if constexpr (std::is_same_v<T, bool>) {
    ok = ParseXmlBool(text, result);
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0;
    ok = ParseXmlFloat(text, v);
    result = static_cast<T>(v);
  } else if constexpr (std::is_signed_v<T>) {
    long long v = 0;
    ok = ParseXmlInt(text, v) && v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
         v <= static_cast<long long>(std::numeric_limits<T>::max());
    result = static_cast<T>(v);
  } else {
    unsigned long long v = 0;
    ok = ParseXmlUInt(text, v) && v <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
    result = static_cast<T>(v);
  }
  if (!ok) ThrowXmlConvertError(node, name, text);
  return result;
}

// A device's setting: as GetXmlAttribute, except that a Boolean that does not read gives
// `def` (old files wrote other words there); a number that does not read or fit still
// refuses.
template <class T>
  requires std::is_arithmetic_v<T>
T GetXmlSettingAttribute(TXmlNode node, const char* name, T def) {
  if constexpr (std::is_same_v<T, bool>) {
    bool value = def;
    pugi::xml_attribute attr = node ? node.attribute(name) : pugi::xml_attribute();
    if (attr && ParseXmlBool(attr.value(), value)) return value;
    return def;
  } else {
    return GetXmlAttribute<T>(node, name, def);
  }
}

// Sets the attribute (replacing one of the same name). Raises EXmlError on a null element.
void SetXmlAttribute(TXmlNode element, const char* name, std::string_view value);
void SetXmlAttribute(TXmlNode element, const char* name, const char* value);
void SetXmlAttribute(TXmlNode element, const char* name, const std::string& value);
template <class T>
  requires std::is_arithmetic_v<T>
void SetXmlAttribute(TXmlNode element, const char* name, T value) {
  if constexpr (std::is_same_v<T, bool>)
    SetXmlAttribute(element, name, XmlBoolText(value));
  else if constexpr (std::is_floating_point_v<T>)
    SetXmlAttribute(element, name, XmlFloatText(static_cast<double>(value)));
  else
    SetXmlAttribute(element, name, std::to_string(value));
}

// The first child element selected by `name` (a relative path: a plain name selects a
// direct child), or a new element of that name appended as the last child. Raises
// EXmlError on a null parent.
TXmlNode GetOrAddXmlChild(TXmlNode parent, const char* name);
// The same; pugixml nodes always belong to their parent's document, so `doc` only has
// to be that document.
TXmlNode GetOrAddXmlChild(TXmlDocument& doc, TXmlNode parent, const char* name);

}  // namespace zorvu
