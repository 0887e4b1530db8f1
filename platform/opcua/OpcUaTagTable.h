#pragma once
// The server's tags as the library keeps them: what AddOPCTag was given, the numeric node
// identifiers it chose, and the wire form of values in both directions.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/opcua/BridgeFrames.h"
#include "platform/opcua/OpcUaLibrary.h"

namespace zorvu {

struct TOpcUaTagDef {
  std::string Name;
  std::string Description;
  std::vector<std::string> Folders;  // the segments of the full path
  void* Context = nullptr;
  uint32_t TypeCode = 0;
  uint32_t Identifier = 0;
  uint8_t Access = OPCUA_ACCESS_READ;
  bool UpdateWithoutChanges = false;
};

class TOpcUaTagTable {
 public:
  // Forgets the tags. AIdentsSaved: the tags' saved identifiers are to be kept.
  void Reset(bool AIdentsSaved);
  // The new tag's handle (its index) and identifier; -1 with AError for a bad record.
  int64_t Add(const TOpcUaAddTagRecord& ARecord, uint32_t& AIdentifier, std::string& AError);
  size_t Count() const { return FTags.size(); }
  const TOpcUaTagDef& Tag(size_t AHandle) const { return FTags[AHandle]; }
  // One AddTags frame of the tags [AFirst, AFirst + ACount).
  std::vector<uint8_t> AddTagsFrame(size_t AFirst, size_t ACount) const;

 private:
  uint32_t FreshIdentifier(const std::string& AKey);

  std::vector<TOpcUaTagDef> FTags;
  std::unordered_set<uint32_t> FUsed;
  std::set<std::string> FNames;  // folder path + name: one variable of a name per folder
  bool FIdentsSaved = false;
  uint32_t FNextIdentifier = 1;
};

// Appends a value in the layout of ATypeCode (at AValue) in wire form: a presence byte, then
// the value. No value (AValue null) or an unknown code gives the presence byte 0 alone.
void EncodeOpcUaValue(uint32_t ATypeCode, const void* AValue, TBridgeWriter& AWriter);

// A written value taken from the wire, in the layout of its type code, kept alive for the
// write callback.
class TOpcUaOwnedValue {
 public:
  // Reads a presence byte and the value; Data() is null when none was given.
  void Read(uint32_t ATypeCode, TBridgeReader& AReader);
  const void* Data() const {
    if (!FPresent) return nullptr;
    return FIsText ? static_cast<const void*>(FText.c_str()) : static_cast<const void*>(FBytes);
  }

 private:
  bool FPresent = false;
  bool FIsText = false;
  alignas(8) uint8_t FBytes[8] = {};
  std::u16string FText;
};

// One item of a client's Write frame.
struct TOpcUaWrittenItem {
  uint32_t Handle = 0;
  uint32_t TypeCode = 0;
  TOpcUaOwnedValue Value;
};

// The items of a Write frame's body; EBridgeFrame when it is short or names a handle at or
// past ATagCount.
std::vector<TOpcUaWrittenItem> ReadWriteItems(TBridgeReader& AReader, size_t ATagCount);

// One entry of an Updates frame, as the bridge reads it.
struct TOpcUaUpdateEntry {
  uint32_t Handle = 0;
  uint32_t Status = 0;
  int64_t TimeMs = 0;  // Unix milliseconds
  TOpcUaOwnedValue Value;
};

// The entries of an Updates frame's body, read with the tags' type codes; EBridgeFrame when
// it is short, has bytes left over or names an unknown handle.
std::vector<TOpcUaUpdateEntry> ReadUpdates(TBridgeReader& AReader, const TOpcUaTagTable& ATags);

}  // namespace zorvu
