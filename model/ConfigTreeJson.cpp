#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "foundation/CodePages.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {

// What a writer gets when it asks the JSON back end for a node the format cannot have
// there (a list element of an object, a list inside a list). Any use raises, so the
// save fails rather than dropping the writer's settings silently.
class TJsonMissingNode : public TJsonNode {
 public:
  explicit TJsonMissingNode(std::string_view name) : FName(name) {}
  INodePtr AppendArray(std::string_view) override { Fail(); }
  INodePtr AppendNode(std::string_view) override { Fail(); }
  void AppendString(std::string_view, std::string_view) override { Fail(); }
  void AppendNumber(std::string_view, const Value&) override { Fail(); }
  void AppendBool(std::string_view, bool) override { Fail(); }

 private:
  [[noreturn]] void Fail() const {
    throw EConfigTreeError(fmt::format("Экспорт в JSON: узел \"{}\" не может быть создан в этом месте документа", FName));
  }
  std::string FName;
};

// Wraps one alternative (string, double, bool, object or array) in a new heap value. Its address
// then stays fixed when the parent container grows.
std::unique_ptr<TJsonValue> MakeValue(auto data) {
  auto value = std::make_unique<TJsonValue>();
  value->Data = std::move(data);
  return value;
}

// Formats a number for JSON: non-finite values become null, and both zeros become "0".
void AppendNumberText(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no NaN or infinity
  } else if (v == 0) {
    out += '0';  // and not "-0"
  } else if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    out += fmt::format("{:.0f}", v);  // whole numbers without a decimal point
  } else {
    out += fmt::format("{}", v);
  }
}

void AppendEscape(std::string& out, char16_t unit) { out += fmt::format("\\u{:04x}", static_cast<unsigned>(unit)); }

void AppendStringText(std::string& out, std::string_view text, bool asciiOnly) {
  out.push_back('"');
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = Utf16ToUtf8(Utf8ToUtf16(text));  // invalid bytes become U+FFFD
    text = repaired;
  }
  auto plain = [&](unsigned char c) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          AppendEscape(out, c);
        else
          out.push_back(static_cast<char>(c));
    }
  };
  if (asciiOnly) {
    for (char16_t unit : Utf8ToUtf16(text)) {
      if (unit > 127)
        AppendEscape(out, unit);
      else
        plain(static_cast<unsigned char>(unit));
    }
  } else {
    // The other mode copies every byte from 0x20 up unchanged, so multi-byte UTF-8 passes through
    // as it is.
    for (char c : text) plain(static_cast<unsigned char>(c));
  }
  out.push_back('"');
}

// Recursive writer. Object members come out in insertion order with no spaces, e.g.
// {"a":1,"b":[true,"x"]}.
void AppendValueText(std::string& out, const TJsonValue& value, bool asciiOnly) {
  std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendStringText(out, data, asciiOnly);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendNumberText(out, data);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += data ? "true" : "false";
        } else if constexpr (std::is_same_v<T, TJsonObject>) {
          out.push_back('{');
          for (size_t i = 0; i < data.size(); ++i) {
            if (i) out.push_back(',');
            AppendStringText(out, data[i].first, asciiOnly);
            out.push_back(':');
            AppendValueText(out, *data[i].second, asciiOnly);
          }
          out.push_back('}');
        } else {
          out.push_back('[');
          for (size_t i = 0; i < data.size(); ++i) {
            if (i) out.push_back(',');
            AppendValueText(out, *data[i], asciiOnly);
          }
          out.push_back(']');
        }
      },
      value.Data);
}

}  // namespace

std::string JsonText(const TJsonValue& value, bool asciiOnly) {
  std::string out;
  AppendValueText(out, value, asciiOnly);
  return out;
}

TJsonObjectNode::TJsonObjectNode(std::shared_ptr<TJsonValue> owner, TJsonObject* node)
    : FOwner(std::move(owner)), FNode(node) {}

INodePtr TJsonObjectNode::AppendArray(std::string_view name) {
  // The pointer handed to the new node targets the heap value, not the vector slot. It stays valid
  // when FNode reallocates on a later append.
  auto& pair = FNode->emplace_back(std::string(name), MakeValue(TJsonArray{}));
  return std::make_shared<TJsonArrayNode>(FOwner, &std::get<TJsonArray>(pair.second->Data));
}

// An object has no place for an unnamed child object, so the writer gets a node that raises on
// use.
INodePtr TJsonObjectNode::AppendNode(std::string_view name) { return std::make_shared<TJsonMissingNode>(name); }

void TJsonObjectNode::AppendString(std::string_view name, std::string_view value) {
  FNode->emplace_back(std::string(name), MakeValue(std::string(value)));
}

void TJsonObjectNode::AppendNumber(std::string_view name, const Value& value) {
  // A Boolean given as a number becomes -1 for true and 0 for false. Every other variant goes
  // through AsDouble.
  const double number = value.VarType() == varBoolean ? (value.AsBoolean() ? -1.0 : 0.0) : value.AsDouble();
  FNode->emplace_back(std::string(name), MakeValue(number));
}

void TJsonObjectNode::AppendBool(std::string_view name, bool value) {
  FNode->emplace_back(std::string(name), MakeValue(value));
}

TJsonArrayNode::TJsonArrayNode(std::shared_ptr<TJsonValue> owner, TJsonArray* node)
    : FOwner(std::move(owner)), FNode(node) {}

INodePtr TJsonArrayNode::AppendArray(std::string_view name) { return std::make_shared<TJsonMissingNode>(name); }

// An array element is always a new empty object; the name is ignored. The returned node points
// into the element's heap value.
INodePtr TJsonArrayNode::AppendNode(std::string_view) {
  auto& element = FNode->emplace_back(MakeValue(TJsonObject{}));
  return std::make_shared<TJsonObjectNode>(FOwner, &std::get<TJsonObject>(element->Data));
}

// The root is an empty object, and FRootNode shares ownership of it through FDoc.
TJsonConfig::TJsonConfig() : FDoc(MakeValue(TJsonObject{})) {
  FRootNode = std::make_shared<TJsonObjectNode>(FDoc, &std::get<TJsonObject>(FDoc->Data));
}

// The file text keeps UTF-8 bytes. GetText below escapes every non-ASCII character instead.
std::string TJsonConfig::FileText() { return JsonText(*FDoc, false); }

void TJsonConfig::Save(const std::string& fileName) {
  // The text is built before the file is opened with truncation. A failure while building it
  // therefore leaves the existing file untouched.
  const std::string text = FileText();
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw EConfigTreeError(fmt::format("Не удалось создать файл \"{}\": {}", fileName, std::strerror(errno)));
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  // Checking after close also catches a write or flush that failed.
  if (!file) throw EConfigTreeError(fmt::format("Не удалось записать файл \"{}\"", fileName));
}

std::string TJsonConfig::GetText() { return JsonText(*FDoc, true); }

}  // namespace zorvu
