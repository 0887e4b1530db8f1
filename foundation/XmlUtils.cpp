/*
 * Loads, saves and reads XML documents on pugixml. LoadXmlFile reads a bounded file into memory
 * and hands it to LoadXmlText. LoadXmlText checks size and NUL bytes, converts a declared
 * Windows-1251 text to UTF-8, parses, and then refuses a DOCTYPE or a document with no root
 * element. Saving runs the other way: XmlDocumentText serialises raw and escapes ">" in attribute
 * values, XmlFileText breaks that text into CR LF lines behind a BOM, and SaveXmlDocument writes
 * the result. The attribute helpers return defaults for absent values and raise EXmlError for text
 * that does not convert or cannot be set.
 */
#include "foundation/XmlUtils.h"

#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "foundation/CodePages.h"
#include "foundation/TextUtils.h"

namespace zorvu {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Only space, tab, CR and LF count as white space, the same characters XML itself treats as white
// space; an all-space text gives the empty view.
std::string_view TrimXmlSpace(std::string_view text) {
  const char* ws = " \t\r\n";
  size_t first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

// The encoding named by an XML declaration at the start of the text, or "".
std::string_view DeclaredEncoding(std::string_view text) {
  // Only a declaration at the very first byte is seen, so a text that starts with a BOM or white
  // space yields "". For example, <?xml version="1.0" encoding='cp1251'?> gives cp1251, read
  // between the first quote after "encoding" and the next quote of the same kind.
  if (text.substr(0, 5) != "<?xml") return {};
  size_t end = text.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = text.substr(0, end);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = decl.find_first_of("\"'", pos);
  if (pos == std::string_view::npos) return {};
  size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  return decl.substr(pos + 1, close - pos - 1);
}

bool HasDoctype(const pugi::xml_document& doc) {
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_doctype) return true;
  return false;
}

// The position of a NUL byte in a text of a byte-wide encoding (UTF-8, single-byte code
// pages), or npos. Texts in UTF-16 or UTF-32, with or without a byte-order mark, hold NUL
// bytes by nature and are left to the parser.
size_t ByteWideNul(std::string_view text) {
  // A UTF-16 BOM, or a zero in either of the first two bytes, marks a wide text. This covers the
  // UTF-32 marks too, since FF FE 00 00 starts like UTF-16 LE and 00 00 FE FF has a zero first
  // byte. For "<a>" followed by a NUL, the result is 3.
  if (text.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0) return std::string_view::npos;
  }
  return text.find('\0');
}

// Collects pugixml's output into one string so that it can be post-processed before it reaches a
// file.
struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

}  // namespace

TXmlDocumentPtr CreateXmlDocument() { return std::make_shared<pugi::xml_document>(); }

bool LoadXmlText(TXmlDocument& doc, std::string_view text, std::string* error, size_t maxSize) {
  // The reset comes first so that the document holds nothing old even when the size check fails.
  // The fail lambda resets again because a failed or refused parse may have left nodes behind.
  doc.reset();
  auto fail = [&](std::string reason) {
    doc.reset();
    if (error) *error = std::move(reason);
    return false;
  };
  // The bound applies to the text as given, before any code-page conversion enlarges it.
  if (text.size() > maxSize)
    return fail(fmt::format("Размер XML ({} байт) больше допустимого ({} байт)", text.size(), maxSize));

  // In a byte-wide text a NUL ends the parser's reading silently: what follows it would be
  // lost without a word, so such a text is refused.
  if (const size_t nul = ByteWideNul(text); nul != std::string_view::npos)
    return fail(fmt::format("Ошибка разбора XML: нулевой байт в тексте (позиция {})", nul));

  std::string converted;
  pugi::xml_encoding encoding = pugi::encoding_auto;
  // With a BOM present the parser's own detection decides; the declaration is consulted only for
  // text without one. The converted bytes are parsed as UTF-8, whatever the declaration still
  // says.
  if (text.substr(0, kUtf8Bom.size()) != kUtf8Bom) {
    std::string_view declared = DeclaredEncoding(text);
    if (SameText(declared, "windows-1251") || SameText(declared, "cp1251")) {
      converted = AnsiToUtf8(text);
      text = converted;
      encoding = pugi::encoding_utf8;
    }
  }
  // The DOCTYPE is parsed only to be refused; pugixml never expands declared entities.
  pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, encoding);
  if (!result)
    return fail(fmt::format("Ошибка разбора XML: {} (позиция {})", result.description(), result.offset));
  if (HasDoctype(doc)) return fail("XML с объявлением DOCTYPE не принимается");
  if (!doc.document_element()) return fail("В XML нет корневого элемента");
  return true;
}

bool LoadXmlFile(TXmlDocument& doc, const std::string& fileName, std::string* error, size_t maxSize) {
  doc.reset();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (error) *error = fmt::format("Не удалось открыть файл \"{}\": {}", fileName, std::strerror(errno));
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 when the size cannot be found, and that is refused too. The check comes before
  // the buffer is allocated, so an oversized file is never read into memory.
  if (size < 0 || static_cast<unsigned long long>(size) > maxSize) {
    if (error)
      *error = fmt::format("Файл \"{}\" больше допустимого размера XML ({} байт)", fileName, maxSize);
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) {
    if (error) *error = fmt::format("Не удалось прочитать файл \"{}\"", fileName);
    return false;
  }
  std::string reason;
  // The same maxSize is passed on, and LoadXmlText's own error is prefixed with the file name.
  if (!LoadXmlText(doc, text, &reason, maxSize)) {
    if (error) *error = fmt::format("Файл \"{}\": {}", fileName, reason);
    return false;
  }
  return true;
}

namespace {

// pugixml leaves ">" plain inside attribute values; the line layout would then break the
// value (and the break would read back as a space). Escape it there, as in texts.
std::string EscapeGreaterInAttributes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Copies from i through the end of the terminator, or to the end of the text when there is none,
  // so comments, CDATA, processing instructions and declarations pass through unchanged.
  auto copyThrough = [&](std::string_view terminator) {
    size_t end = text.find(terminator, i);
    end = end == std::string::npos ? text.size() : end + terminator.size();
    out.append(text, i, end - i);
    i = end;
  };
  while (i < text.size()) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      copyThrough("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      copyThrough("]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      copyThrough("?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      copyThrough(">");
    } else {  // a tag: attribute values are quoted and never hold their own quote plain
      char quote = 0;
      // Walks the tag one character at a time. A quote opens a value and the same quote closes it;
      // a ">" inside a value becomes "&gt;", and the first ">" outside one ends the tag. For
      // example, <a b="x>y"> becomes <a b="x&gt;y">.
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
          if (c == '>') {
            out += "&gt;";
            continue;
          }
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          out += c;
          ++i;
          break;
        }
        out += c;
      }
    }
  }
  return out;
}

}  // namespace

std::string XmlDocumentText(const TXmlDocument& doc) {
  TStringWriter writer;
  // Writes raw and without a declaration, so the only ">" characters that XmlFileText breaks after
  // are tag ends; the escape afterwards keeps attribute values intact.
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return EscapeGreaterInAttributes(writer.Text);
}

std::string XmlFileText(const TXmlDocument& doc) {
  std::string text = XmlDocumentText(doc);
  std::string broken;
  // The reserve of one extra eighth is only a size guess; the string grows as needed.
  broken.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    broken += c;
    if (c == '>') broken += "\r\n";
  }
  // Trimming drops the CR LF after the last ">", so the loop below does not produce an empty final
  // line.
  std::string_view body = TrimXmlSpace(broken);

  // Every line, the last one too, ends with CR LF; lone CR or LF inside texts count as breaks.
  std::string out(kUtf8Bom);
  out.reserve(body.size() + 8);
  size_t i = 0;
  // A CR LF pair counts as one break; a lone CR or LF counts as one break each. For example,
  // "<a>\r\n<b/>\r\n</a>" gives three lines, each ended by CR LF.
  while (i < body.size()) {
    size_t end = body.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = body.size();
    out.append(body.substr(i, end - i));
    out += "\r\n";
    i = end;
    if (i < body.size() && body[i] == '\r') ++i;
    if (i < body.size() && body[i] == '\n') ++i;
  }
  return out;
}

void SaveXmlDocument(const TXmlDocument& doc, const std::string& fileName) {
  // The text is built before the file is opened, so the file is truncated only once there is
  // something to write.
  const std::string out = XmlFileText(doc);
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw EXmlError(fmt::format("Не удалось создать файл \"{}\": {}", fileName, std::strerror(errno)));
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  // Checking after close catches failures in the final flush as well as in the write.
  if (!file) throw EXmlError(fmt::format("Не удалось записать файл \"{}\"", fileName));
}

bool XmlAttributeExists(TXmlNode node, const char* name) { return node && node.attribute(name); }

std::string GetXmlAttribute(TXmlNode node, const char* name, const std::string& def) {
  if (!node) return def;
  pugi::xml_attribute attr = node.attribute(name);
  return attr ? std::string(attr.value()) : def;
}

// A null def is read as the empty text.
std::string GetXmlAttribute(TXmlNode node, const char* name, const char* def) {
  return GetXmlAttribute(node, name, std::string(def ? def : ""));
}

bool ParseXmlBool(std::string_view text, bool& value) {
  text = TrimXmlSpace(text);
  // The words match in any case; anything else goes to ParseXmlInt, so "1" is true, " 0 " is
  // false, and "yes" fails.
  if (SameText(text, "true")) {
    value = true;
    return true;
  }
  if (SameText(text, "false")) {
    value = false;
    return true;
  }
  long long number = 0;
  if (!ParseXmlInt(text, number)) return false;
  value = number != 0;
  return true;
}

bool ParseXmlInt(std::string_view text, long long& value) {
  text = TrimXmlSpace(text);
  // std::from_chars accepts no leading "+", so it is stripped first. Overflow yields an error
  // code, and the end check rejects trailing text such as "12abc".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseXmlUInt(std::string_view text, unsigned long long& value) {
  text = TrimXmlSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Negative texts are refused explicitly, even though "-0" would be zero.
  if (text.empty() || text.front() == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseXmlFloat(std::string_view text, double& value) {
  text = TrimXmlSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // A copy is needed because the decimal comma is rewritten. Only the first comma is replaced, and
  // only when no "." is present: "3,5" reads as 3.5, while "1,000.5" and "1,2,3" fail on the end
  // check.
  std::string copy(text);
  if (copy.find('.') == std::string::npos) {
    size_t comma = copy.find(',');
    if (comma != std::string::npos) copy[comma] = '.';
  }
  auto [end, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
  return ec == std::errc() && end == copy.data() + copy.size();
}

std::string XmlBoolText(bool value) { return value ? "true" : "false"; }

std::string XmlFloatText(double value) { return fmt::format("{}", value); }

void ThrowXmlConvertError(TXmlNode node, const char* name, std::string_view text) {
  // A null node gives an empty element name in the message.
  throw EXmlError(fmt::format("Неверное значение \"{}\" атрибута \"{}\" элемента \"{}\"", text, name,
                              node ? node.name() : ""));
}

long long GetXmlIntAttribute(TXmlNode node, const char* name, long long def, long long min, long long max) {
  // A null node is treated like a missing attribute. def is returned as given, without the range
  // check. With min 0 and max 10, "11" or "abc" raises.
  pugi::xml_attribute attr = node ? node.attribute(name) : pugi::xml_attribute();
  if (!attr) return def;
  long long value = 0;
  if (!ParseXmlInt(attr.value(), value) || value < min || value > max) ThrowXmlConvertError(node, name, attr.value());
  return value;
}

void SetXmlAttribute(TXmlNode element, const char* name, std::string_view value) {
  // Only element nodes take attributes; a document or text node is refused like a null one.
  if (!element || element.type() != pugi::node_element)
    throw EXmlError(fmt::format("Нет элемента для атрибута \"{}\"", name));
  pugi::xml_attribute attr = element.attribute(name);
  // An existing attribute keeps its position and only its value changes; a new one is appended at
  // the end.
  if (!attr) attr = element.append_attribute(name);
  // The view is copied into a std::string because set_value needs NUL-terminated text.
  if (!attr || !attr.set_value(std::string(value).c_str()))
    throw EXmlError(fmt::format("Не удалось установить атрибут \"{}\"", name));
}

void SetXmlAttribute(TXmlNode element, const char* name, const char* value) {
  SetXmlAttribute(element, name, std::string_view(value ? value : ""));
}

void SetXmlAttribute(TXmlNode element, const char* name, const std::string& value) {
  SetXmlAttribute(element, name, std::string_view(value));
}

TXmlNode GetOrAddXmlChild(TXmlNode parent, const char* name) {
  if (!parent) throw EXmlError(fmt::format("Нет родительского элемента для \"{}\"", name));
  // An existing match is returned untouched, so repeated calls give the same node.
  TXmlNode child = parent.first_element_by_path(name);
  if (child) return child;
  child = parent.append_child(name);
  if (!child) throw EXmlError(fmt::format("Не удалось добавить элемент \"{}\"", name));
  return child;
}

TXmlNode GetOrAddXmlChild(TXmlDocument& doc, TXmlNode parent, const char* name) {
  (void)doc;
  return GetOrAddXmlChild(parent, name);
}

}  // namespace zorvu
