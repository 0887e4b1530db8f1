#pragma once
// The browse of an OPC DA server's address space: TBrowseManager steers it (the node and
// error handlers, an atomic cancelled flag), TOPCDAItemsGroup and TOPCDAItem are the
// nodes of a DA connection's browse tree.
#include <atomic>
#include <functional>
#include <string>

#include "clients/OPCServerClient.h"
#include "platform/HResult.h"

namespace zorvu {

class TBrowseManager {
 public:
  using TBrowseNodeEvent =
      std::function<void*(void* AParent, const std::string& ABrowseId, const std::string& AItemId, bool ALeaf)>;
  using TErrorEvent = std::function<void(const std::string& AMessage)>;

  TBrowseManager(TBrowseNodeEvent ANode, TErrorEvent AError) : FNode(std::move(ANode)), FError(std::move(AError)) {}
  void Cancel() { FCanceled.exchange(true); }
  void Reset() { FCanceled.exchange(false); }
  bool Canceled() const { return FCanceled.load(); }
  void* BrowseNodeEvent(void* AParent, const std::string& ABrowseId, const std::string& AItemId, bool ALeaf) {
    return FNode ? FNode(AParent, ABrowseId, AItemId, ALeaf) : nullptr;
  }
  // True for a success code; a failure goes to the error handler (raised without one).
  bool OleCheckBrowseWithEvent(HRESULT ACode, const std::string& ABrowseId);
  void OleCheckErrorEvent(const std::string& AText);

 private:
  TBrowseNodeEvent FNode;
  TErrorEvent FError;
  std::atomic<bool> FCanceled{false};
};

class TOPCDAItemsGroup : public TOPCItemsGroup {
 public:
  TOPCDAItemsGroup(std::string ABrowseID, std::string AItemId, std::string ADelimiter, TOPCItemsGroup* AParent)
      : TOPCItemsGroup(std::move(ABrowseID), std::move(ADelimiter), AParent), FItemId(std::move(AItemId)) {}
  std::string GetFullPath() const override { return FItemId; }
  const std::string& ItemId() const { return FItemId; }

 private:
  std::string FItemId;
};

class TOPCDAItem : public TOPCItem {
 public:
  using TOPCItem::TOPCItem;
};

}  // namespace zorvu
