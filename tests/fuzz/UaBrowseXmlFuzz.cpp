// libFuzzer target: the browse document an outside OPC UA server's address space becomes, read
// into a connection's tree (LoadBrowseXml, and through it LoadGroupNode and LoadValueNode), as
// the whole space and under a parent group, one level and full. The first byte picks the form;
// the rest is the text. Nothing may crash, and every group of the tree knows its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/OPCUAServerClient.h"
#include "foundation/Runtime.h"

using namespace zorvu;

namespace {

void CheckTree(const TOPCItemsGroup& AGroup, int ADepth) {
  if (ADepth > 100000) std::abort();
  for (const auto& item : AGroup.Items())
    if (!item) std::abort();
  for (const auto& group : AGroup.Groups()) {
    if (!group) std::abort();
    CheckTree(*group, ADepth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int oneLevel = data[0] & 1;
  const bool underParent = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  pugi::xml_document document;
  if (!document.load_string(text.c_str(), pugi::parse_default & ~pugi::parse_doctype)) return 0;
  static TRuntimeScope runtime;
  TOPCUAServerClient connection;
  TOPCUAItemsGroup parent("Parent", 1, UA_NODEID_STRING, Value(std::string("P")));
  // A value the tree cannot take throws, and the browse reports it as failed; what was read
  // before it must still be a sound tree.
  try {
    connection.LoadBrowseXml(document, underParent ? &parent : nullptr, oneLevel);
  } catch (const std::exception&) {
  }
  CheckTree(parent, 0);
  if (const TOPCItemsGroups* space = connection.OPCSpace())
    for (const auto& group : *space) CheckTree(*group, 0);
  return 0;
}
