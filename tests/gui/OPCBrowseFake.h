#pragma once
// A connection with a scripted address space for the browse windows: groups read one level per
// browse, as the OPC UA connection reads them; a browse can be held until it is cancelled (then
// the tree is emptied, as the OPC UA connection does) or made to throw.
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "clients/OPCServerClient.h"

namespace zorvu::guitest {

class TFakeBrowseServer : public TOPCServerClient {
 public:
  struct TNode {
    std::vector<std::string> Groups, Items;
  };
  // Keyed by the group's browse ids joined with "/"; "" is the top.
  std::map<std::string, TNode> Space;
  std::atomic<int> Browses{0}, Cancels{0};
  std::atomic<bool> Hold{false}, Throw{false};
  std::atomic<bool> OnMainThread{false};  // a browse ran on the main thread

  std::unique_ptr<TUniqueObject> CreateInstance() const override { return std::make_unique<TFakeBrowseServer>(); }
  ILogRecordPtr CreateLogRecord(const std::string& AText) const override {
    return std::make_shared<TOPCLogRecord>(Name(), AText, 8);
  }
  bool IsLogSaved() const override { return false; }
  std::string GetTypeString() const override { return "DA"; }
  std::string GetHost() const override { return {}; }
  void SetHost(const std::string&) override {}
  bool GetConnected() const override { return false; }

  bool BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string&) override {
    ++Browses;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) OnMainThread = true;
    if (Throw) throw std::runtime_error("обзор не удался");
    if (Hold) {
      std::unique_lock<std::mutex> lock(FLock);
      FCancelled.wait(lock, [this] { return FCancelFlag; });
      FCancelFlag = false;
      ClearSpace();
      return false;
    }
    if (!AParent) {
      if (!AForce && !AFull && OPCSpace() && !OPCSpace()->empty()) return true;
      TOPCItemsGroups& space = EnsureSpace();
      space.clear();
      for (const std::string& name : Space[""].Groups) space.push_back(std::make_unique<TOPCItemsGroup>(name, "/", nullptr));
      return true;
    }
    const std::string path = PathOf(*AParent);
    for (const std::string& name : Space[path].Groups)
      AParent->AddGroup(std::make_unique<TOPCItemsGroup>(name, "/", AParent));
    for (const std::string& name : Space[path].Items)
      AParent->AddItem(std::make_unique<TOPCItem>(name, path + "/" + name, "описание " + name, 5, atRead));
    return true;
  }
  bool BrowseOPCServerRecursive(TOPCItemsGroup* AParent, const std::string& APosition) override {
    if (!AParent) return false;
    if (!AParent->Readen()) {
      if (!BrowseOPCServer(AParent, true, false, APosition)) return false;
      AParent->SetReaden(true);
    }
    for (const auto& child : AParent->Groups())
      if (!BrowseOPCServerRecursive(child.get(), APosition)) return false;
    return true;
  }
  void CancelBrowse() override {
    ++Cancels;
    std::lock_guard<std::mutex> lock(FLock);
    FCancelFlag = true;
    FCancelled.notify_all();
  }

  static std::string PathOf(const TOPCItemsGroup& AGroup) {
    std::string path = AGroup.BrowseID();
    for (const TOPCItemsGroup* group = AGroup.ParentGroup(); group; group = group->ParentGroup())
      path = group->BrowseID() + "/" + path;
    return path;
  }

 private:
  std::mutex FLock;
  std::condition_variable FCancelled;
  bool FCancelFlag = false;
};

}  // namespace zorvu::guitest
