#pragma once
// The configuration tree: one small writer interface through which every persisted object
// saves its settings (`SaveSettings` receives the INode of its own element), with an XML
// back end for configuration files and a JSON back end for exports. Reading is not part
// of it: objects read their settings from the XML document directly.
//
// Contract for writers: values go to the object's node (AppendString/AppendNumber/
// AppendBool); a list is made with AppendArray on the object's node and each element of
// it with AppendNode on the list's node. XML accepts any order of calls; JSON does not:
// there a broken contract yields a node that raises on use, so the save fails instead of
// writing a wrong document.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "foundation/Value.h"

namespace zorvu {

class INode;
using INodePtr = std::shared_ptr<INode>;

class INode {
 public:
  virtual ~INode() = default;
  // A child that will hold a list of objects.
  virtual INodePtr AppendArray(std::string_view name) = 0;
  // A child that is one object, normally one element of a list.
  virtual INodePtr AppendNode(std::string_view name) = 0;
  virtual void AppendString(std::string_view name, std::string_view value) = 0;
  // `value` holds a number (a Boolean counts as -1/0 where the format has no Booleans here).
  virtual void AppendNumber(std::string_view name, const Value& value) = 0;
  virtual void AppendBool(std::string_view name, bool value) = 0;
};

class IConfig {
 public:
  virtual ~IConfig() = default;
  virtual INodePtr GetRoot() = 0;
  // Writes the document to the file, replacing it; raises on failure.
  virtual void Save(const std::string& fileName) = 0;
  // What Save writes.
  virtual std::string FileText() = 0;
  virtual std::string GetText() = 0;
};
using IConfigPtr = std::shared_ptr<IConfig>;

// A writer used a node the JSON back end did not give it.
class EConfigTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- XML back end -------------------------------------------------------------------

// An element of an XML configuration document; keeps its document alive.
class TXmlConfigNode : public INode {
 public:
  TXmlConfigNode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node);

  // AppendArray and AppendNode both append a child element of that name.
  INodePtr AppendArray(std::string_view name) override;
  INodePtr AppendNode(std::string_view name) override;
  // An empty value writes no attribute, so it reads back as the reader's default.
  void AppendString(std::string_view name, std::string_view value) override;
  void AppendNumber(std::string_view name, const Value& value) override;
  void AppendBool(std::string_view name, bool value) override;

  pugi::xml_node Node() const { return FNode; }

 private:
  std::shared_ptr<pugi::xml_document> FDoc;
  pugi::xml_node FNode;
};

// A document whose element is "root".
class TXmlConfig : public IConfig {
 public:
  TXmlConfig();
  INodePtr GetRoot() override { return FRootNode; }
  // UTF-8 with a byte-order mark, a line break after every ">".
  void Save(const std::string& fileName) override;
  std::string FileText() override;
  // The serialised document, no line breaks added.
  std::string GetText() override;

  pugi::xml_document& Document() { return *FDoc; }

 private:
  std::shared_ptr<pugi::xml_document> FDoc;
  INodePtr FRootNode;
};

// ---- JSON back end ------------------------------------------------------------------

// A JSON document kept in insertion order, duplicate keys included (which is why we
// write JSON ourselves).
struct TJsonValue;
using TJsonObject = std::vector<std::pair<std::string, std::unique_ptr<TJsonValue>>>;
using TJsonArray = std::vector<std::unique_ptr<TJsonValue>>;
struct TJsonValue {
  std::variant<std::string, double, bool, TJsonObject, TJsonArray> Data;
};

// Compact JSON text (no white space between tokens). With `asciiOnly` every character
// above 127 is written as \uXXXX (UTF-16 units), so the text is pure ASCII; otherwise such
// characters stay as UTF-8. Characters below 32 are always escaped.
std::string JsonText(const TJsonValue& value, bool asciiOnly);

class TJsonNode : public INode {};

class TJsonObjectNode : public TJsonNode {
 public:
  // `node` points into a document that `owner` keeps alive.
  TJsonObjectNode(std::shared_ptr<TJsonValue> owner, TJsonObject* node);

  INodePtr AppendArray(std::string_view name) override;
  // An object holds no list elements: raises on use (see the contract above).
  INodePtr AppendNode(std::string_view name) override;
  void AppendString(std::string_view name, std::string_view value) override;
  // Converted to a double; a Boolean becomes -1 or 0.
  void AppendNumber(std::string_view name, const Value& value) override;
  void AppendBool(std::string_view name, bool value) override;

 private:
  std::shared_ptr<TJsonValue> FOwner;
  TJsonObject* FNode;
};

class TJsonArrayNode : public TJsonNode {
 public:
  TJsonArrayNode(std::shared_ptr<TJsonValue> owner, TJsonArray* node);

  // A list holds no lists: raises on use.
  INodePtr AppendArray(std::string_view name) override;
  // A new empty object appended to the list (the name is not used).
  INodePtr AppendNode(std::string_view name) override;
  // Values given to a list are dropped.
  void AppendString(std::string_view, std::string_view) override {}
  void AppendNumber(std::string_view, const Value&) override {}
  void AppendBool(std::string_view, bool) override {}

 private:
  std::shared_ptr<TJsonValue> FOwner;
  TJsonArray* FNode;
};

class TJsonConfig : public IConfig {
 public:
  TJsonConfig();
  INodePtr GetRoot() override { return FRootNode; }
  // The compact text as UTF-8, no byte-order mark.
  void Save(const std::string& fileName) override;
  std::string FileText() override;
  // The compact text in pure ASCII.
  std::string GetText() override;

 private:
  std::shared_ptr<TJsonValue> FDoc;
  INodePtr FRootNode;
};

}  // namespace zorvu
