#pragma once
// A settings node that passes everything through but one list: for a device whose base
// writes a list (the read blocks) that the device builds itself at start.
#include <string>
#include <string_view>

#include "model/ConfigTree.h"

namespace zorvu {

class TSettingsWithout : public INode {
 public:
  TSettingsWithout(INode& ANode, std::string_view ALeftOut) : FNode(ANode), FLeftOut(ALeftOut) {}
  INodePtr AppendArray(std::string_view AName) override {
    return AName == FLeftOut ? nullptr : FNode.AppendArray(AName);
  }
  INodePtr AppendNode(std::string_view AName) override { return FNode.AppendNode(AName); }
  void AppendString(std::string_view AName, std::string_view AValue) override { FNode.AppendString(AName, AValue); }
  void AppendNumber(std::string_view AName, const Value& AValue) override { FNode.AppendNumber(AName, AValue); }
  void AppendBool(std::string_view AName, bool AValue) override { FNode.AppendBool(AName, AValue); }

 private:
  INode& FNode;
  std::string FLeftOut;
};

}  // namespace zorvu
