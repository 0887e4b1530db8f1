#pragma once
// The server's tags as the library keeps them: what AddOPCTag was given, the numeric node
// identifiers it chose, and the bridge's wire form of values in both directions.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/Value.h"
#include "platform/opcua/BridgeFrames.h"
#include "servers/opcua/OpcUaLibrary.h"

namespace zorvu {

struct TOpcUaTagDef {
  std::string Name;
  std::string Description;
  uint32_t FolderList = 0;  // the segments of the full path: TOpcUaTagTable::Folders
  void* Context = nullptr;
  uint32_t TypeCode = 0;
  uint32_t Identifier = 0;
  uint8_t Access = OPCUA_ACCESS_READ;
  bool UpdateWithoutChanges = false;
};

class TOpcUaTagTable {
 public:
  TOpcUaTagTable() = default;
  // The name set's functors point at this table.
  TOpcUaTagTable(const TOpcUaTagTable&) = delete;
  TOpcUaTagTable& operator=(const TOpcUaTagTable&) = delete;
  // Forgets the tags. AIdentsSaved: the tags' saved identifiers are to be kept.
  void Reset(bool AIdentsSaved);
  // The new tag's handle (its index) and identifier; -1 with AError for a tag it refuses.
  int64_t Add(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier, std::string& AError);
  size_t Count() const { return FTags.size(); }
  const TOpcUaTagDef& Tag(size_t AHandle) const { return FTags[AHandle]; }
  // The segments of the tag's full path (kept once for all the tags of a folder).
  const std::vector<std::string>& Folders(size_t AHandle) const { return FFolderLists[FTags[AHandle].FolderList]; }
  // One AddTags frame of the tags [AFirst, AFirst + ACount).
  std::vector<uint8_t> AddTagsFrame(size_t AFirst, size_t ACount) const;

 private:
  uint32_t FreshIdentifier(const std::string& AKey);
  uint32_t FolderListOf(const std::string& AKey, std::vector<std::string>&& AFolders);

  // One variable of a name per folder: the handles, hashed and compared on folder and name.
  struct TNameHash {
    const TOpcUaTagTable* Table;
    size_t operator()(uint32_t AHandle) const;
  };
  struct TNameEqual {
    const TOpcUaTagTable* Table;
    bool operator()(uint32_t A, uint32_t B) const;
  };

  std::vector<TOpcUaTagDef> FTags;
  std::unordered_set<uint32_t> FUsed;
  std::unordered_set<uint32_t, TNameHash, TNameEqual> FNames{0, TNameHash{this}, TNameEqual{this}};
  std::vector<std::vector<std::string>> FFolderLists;
  std::unordered_map<std::string, uint32_t> FFolderIndex;  // folder key -> FFolderLists index
  bool FIdentsSaved = false;
  uint32_t FNextIdentifier = 1;
};

// Appends AValue in the wire form of ATypeCode: a presence byte, then the value (texts UTF-8,
// date-times Unix seconds). Null, a value that does not convert or an unknown code gives the
// presence byte 0 alone.
void EncodeOpcUaValue(uint32_t ATypeCode, const Value& AValue, TBridgeWriter& AWriter);
// Reads a presence byte and a value of ATypeCode; Null when none was given. EBridgeFrame when
// it is cut short or a value of an unknown code is given.
Value DecodeOpcUaValue(uint32_t ATypeCode, TBridgeReader& AReader);

// The items of a Write frame's body (Status Good); EBridgeFrame when it is short or names a
// handle at or past the tags' count. Context is left for the caller.
std::vector<TOpcUaWriteItem> ReadWriteItems(TBridgeReader& AReader, size_t ATagCount);

// One entry of an Updates frame, as the bridge reads it.
struct TOpcUaUpdateEntry {
  uint32_t Handle = 0;
  uint32_t Status = 0;
  int64_t TimeMs = 0;  // Unix milliseconds
  Value Data = Value::Null();
};

// The entries of an Updates frame's body, read with the tags' type codes; EBridgeFrame when
// it is short, has bytes left over or names an unknown handle.
std::vector<TOpcUaUpdateEntry> ReadUpdates(TBridgeReader& AReader, const TOpcUaTagTable& ATags);

}  // namespace zorvu
