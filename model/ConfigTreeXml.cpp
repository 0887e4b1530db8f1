/*
 * Writes the configuration tree as XML through pugixml. Each TXmlConfigNode holds a pugi node plus
 * a shared pointer to its document, which keeps the document alive as long as any node exists.
 * Arrays and nodes both become child elements, and values become attributes of the element.
 * TXmlConfig creates the document with a single "root" element and hands out the node for it.
 */
#include <fmt/format.h>

#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

namespace {

// The attribute text of a number: Booleans and floating point in the forms every XML
// reader of ours takes, integers in decimal.
std::string NumberText(const Value& value) {
  switch (value.VarType()) {
    case varBoolean:
      return XmlBoolText(value.AsBoolean());
    case varSingle:
      // Formatting as float gives the shortest text for the single value, so 0.1f becomes "0.1"
      // rather than the double's 0.10000000149011612.
      return fmt::format("{}", static_cast<float>(value.AsDouble()));
    case varDouble:
    case varCurrency:
      return XmlFloatText(value.AsDouble());
    default:
      return VarToStr(value);
  }
}

}  // namespace

TXmlConfigNode::TXmlConfigNode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node)
    : FDoc(std::move(doc)), FNode(node) {}

INodePtr TXmlConfigNode::AppendArray(std::string_view name) {
  // append_child returns an empty node on failure, for example when this node is itself empty;
  // that case raises instead.
  pugi::xml_node child = FNode.append_child(std::string(name).c_str());
  if (!child) throw EXmlError(fmt::format("Не удалось добавить элемент \"{}\"", name));
  return std::make_shared<TXmlConfigNode>(FDoc, child);
}

// XML makes no difference between a list and a nested node: both are a child element.
INodePtr TXmlConfigNode::AppendNode(std::string_view name) { return AppendArray(name); }

void TXmlConfigNode::AppendString(std::string_view name, std::string_view value) {
  // An empty string writes no attribute at all.
  if (value.empty()) return;
  SetXmlAttribute(FNode, std::string(name).c_str(), value);
}

void TXmlConfigNode::AppendNumber(std::string_view name, const Value& value) {
  SetXmlAttribute(FNode, std::string(name).c_str(), NumberText(value));
}

void TXmlConfigNode::AppendBool(std::string_view name, bool value) {
  SetXmlAttribute(FNode, std::string(name).c_str(), value);
}

TXmlConfig::TXmlConfig() : FDoc(CreateXmlDocument()) {
  // The document gets one element named "root", and writers fill it through this node.
  FRootNode = std::make_shared<TXmlConfigNode>(FDoc, FDoc->append_child("root"));
}

void TXmlConfig::Save(const std::string& fileName) { SaveXmlDocument(*FDoc, fileName); }

std::string TXmlConfig::FileText() { return XmlFileText(*FDoc); }

std::string TXmlConfig::GetText() { return XmlDocumentText(*FDoc); }

}  // namespace zorvu
