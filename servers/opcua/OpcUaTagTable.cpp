/*
 * Keeps the server's tag definitions: Add checks a tag, splits its dotted path into folder
 * segments stored once per distinct path, refuses a second tag of one name in the same folders,
 * and picks a node identifier. An identifier is the saved one, the next number counting up from 1,
 * or a hash of path and name above NamedIdentifierBase, and in each case one no earlier tag holds.
 * The rest encodes and decodes values and the Write and Updates frames in the bridge's wire form,
 * throwing EBridgeFrame on malformed input.
 */
#include "servers/opcua/OpcUaTagTable.h"

#include <type_traits>

#include "foundation/TimeUtils.h"
#include "servers/opcua/OpcUaValue.h"

namespace zorvu {

namespace {

// Identifiers of tags added after the configuration saved its identifiers come from their
// names, above the range that a first numbering uses, so they do not take the identifier a
// saved tag further down the list still holds.
constexpr uint32_t NamedIdentifierBase = 0x40000000;
constexpr uint32_t NamedIdentifierMask = 0x3FFFFFFF;

// The fixed byte width of each numeric type on the wire; 0 marks a code with no fixed width, which
// is text or unknown.
size_t ValueSize(uint32_t ATypeCode) {
  switch (ATypeCode) {
    case uaBoolean: case uaSByte: case uaByte: return 1;
    case uaInt16: case uaUInt16: return 2;
    case uaInt32: case uaUInt32: case uaFloat: return 4;
    case uaInt64: case uaUInt64: case uaDouble: case uaDateTime: case uaUnixTime: return 8;
    default: return 0;
  }
}

bool IsText(uint32_t ATypeCode) { return ATypeCode == uaString || ATypeCode == uaLocalizedText; }

// The 32-bit FNV-1a hash of the key's bytes; FreshIdentifier masks it to 30 bits.
uint32_t Fnv1a(const std::string& AText) {
  uint32_t h = 2166136261u;
  for (unsigned char c : AText) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

// A code is accepted when it has a fixed width or is one of the two text codes.
bool IsOpcUaTypeCode(uint32_t ACode) { return ValueSize(ACode) > 0 || IsText(ACode); }

// Handles restart at 0 and sequential identifiers at 1; folder lists are cleared too, so their
// indices restart as well.
void TOpcUaTagTable::Reset(bool AIdentsSaved) {
  FNames.clear();
  FTags.clear();
  FUsed.clear();
  FFolderLists.clear();
  FFolderIndex.clear();
  FIdentsSaved = AIdentsSaved;
  FNextIdentifier = 1;
}

// Without saved identifiers, numbers count up from FNextIdentifier, skipping 0 and any used value:
// with 1 and 2 taken, the next is 3. With saved identifiers, the key's hash picks a slot in
// 0x40000000 to 0x7FFFFFFF, and a used slot moves to the next one, wrapping within the mask.
uint32_t TOpcUaTagTable::FreshIdentifier(const std::string& AKey) {
  if (!FIdentsSaved) {
    while (FUsed.count(FNextIdentifier) || FNextIdentifier == 0) FNextIdentifier++;
    return FNextIdentifier++;
  }
  uint32_t offset = Fnv1a(AKey) & NamedIdentifierMask;
  while (FUsed.count(NamedIdentifierBase + offset)) offset = (offset + 1) & NamedIdentifierMask;
  return NamedIdentifierBase + offset;
}

// Hashes by handle on name and folder list only, so a candidate pushed at the end of FTags can be
// looked up before it is kept.
size_t TOpcUaTagTable::TNameHash::operator()(uint32_t AHandle) const {
  const TOpcUaTagDef& tag = Table->FTags[AHandle];
  return std::hash<std::string>()(tag.Name) * 31 + tag.FolderList;
}

bool TOpcUaTagTable::TNameEqual::operator()(uint32_t A, uint32_t B) const {
  const TOpcUaTagDef& a = Table->FTags[A];
  const TOpcUaTagDef& b = Table->FTags[B];
  return a.FolderList == b.FolderList && a.Name == b.Name;
}

// Returns the index of the folder list for this key, storing the segments only the first time;
// later tags on the same path share that index.
uint32_t TOpcUaTagTable::FolderListOf(const std::string& AKey, std::vector<std::string>&& AFolders) {
  auto [it, added] = FFolderIndex.try_emplace(AKey, static_cast<uint32_t>(FFolderLists.size()));
  if (added) FFolderLists.push_back(std::move(AFolders));
  return it->second;
}

// Refuses an unknown type code, an empty name or a duplicate name in the same folders, and leaves
// the table unchanged when it refuses.
int64_t TOpcUaTagTable::Add(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier, std::string& AError) {
  if (!IsOpcUaTypeCode(ATag.TypeCode)) {
    AError = "unknown type code " + std::to_string(ATag.TypeCode);
    return -1;
  }
  TOpcUaTagDef tag;
  tag.Name = ATag.Name;
  if (tag.Name.empty()) {
    AError = "a tag without a name";
    return -1;
  }
  const std::string& path = ATag.FullPath;
  std::string folderKey;
  std::vector<std::string> folders;
  size_t start = 0;
  // Splits FullPath on dots and skips empty segments: "A..B." gives folders A and B with the key
  // "A/B/"; an empty path gives no folders and an empty key.
  while (start <= path.size()) {
    size_t end = path.find('.', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      folders.push_back(path.substr(start, end - start));
      folderKey += folders.back() + '/';
    }
    start = end + 1;
  }
  tag.FolderList = FolderListOf(folderKey, std::move(folders));
  // The candidate stands at the end while its name is looked up, so the set can compare it.
  FTags.push_back(std::move(tag));
  // On a duplicate the candidate is popped again, so FTags and FNames stay in step.
  if (!FNames.insert(static_cast<uint32_t>(FTags.size() - 1)).second) {
    AError = "a second variable \"" + FTags.back().Name + "\" in \"" + path + "\"";
    FTags.pop_back();
    return -1;
  }
  TOpcUaTagDef& added = FTags.back();
  added.Description = ATag.Description.empty() ? added.Name : ATag.Description;
  added.Context = ATag.Context;
  added.TypeCode = ATag.TypeCode;
  // Any access other than read-write is stored as read-only.
  added.Access = ATag.Access == OPCUA_ACCESS_READ_WRITE ? OPCUA_ACCESS_READ_WRITE : OPCUA_ACCESS_READ;
  added.UpdateWithoutChanges = ATag.UpdateWithoutChanges;
  const uint32_t saved = ATag.SavedIdentifier;
  // A saved identifier is kept only when identifiers are saved, it is non-zero and no earlier tag
  // holds it; otherwise a fresh one is chosen from the folder key plus the name.
  added.Identifier =
      FIdentsSaved && saved != 0 && !FUsed.count(saved) ? saved : FreshIdentifier(folderKey + added.Name);
  FUsed.insert(added.Identifier);
  AIdentifier = added.Identifier;
  return static_cast<int64_t>(FTags.size() - 1);
}

// Writes each tag's handle, identifier, type, access, change flag, name, description and folder
// segments; the range must lie within Count.
std::vector<uint8_t> TOpcUaTagTable::AddTagsFrame(size_t AFirst, size_t ACount) const {
  TBridgeWriter w;
  w.U32(static_cast<uint32_t>(ACount));
  for (size_t i = AFirst; i < AFirst + ACount; ++i) {
    const TOpcUaTagDef& tag = FTags[i];
    w.U32(static_cast<uint32_t>(i)).U32(tag.Identifier).U32(tag.TypeCode).U8(tag.Access);
    w.U8(tag.UpdateWithoutChanges ? 1 : 0).Str(tag.Name).Str(tag.Description);
    const std::vector<std::string>& folders = FFolderLists[tag.FolderList];
    w.U32(static_cast<uint32_t>(folders.size()));
    for (const auto& folder : folders) w.Str(folder);
  }
  return w.Frame(static_cast<uint8_t>(TToBridge::AddTags), 0);
}

// An empty std::monostate from OpcUaScalarOf gives the presence byte 0 alone; a bool goes as one
// byte, text through Str, and other scalars as their raw bytes.
void EncodeOpcUaValue(uint32_t ATypeCode, const Value& AValue, TBridgeWriter& AWriter) {
  const TOpcUaScalar scalar = OpcUaScalarOf(AValue, ATypeCode);
  std::visit(
      [&AWriter](const auto& AScalar) {
        using T = std::decay_t<decltype(AScalar)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          AWriter.U8(0);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AWriter.U8(1).Str(AScalar);
        } else if constexpr (std::is_same_v<T, bool>) {
          AWriter.U8(1).U8(AScalar ? 1 : 0);
        } else {
          AWriter.U8(1).Raw(&AScalar, sizeof AScalar);
        }
      },
      scalar);
}

namespace {

template <class T>
T ReadScalar(TBridgeReader& AReader) {
  T value;
  AReader.Raw(&value, sizeof value);
  return value;
}

}  // namespace

// The presence byte is read before the code is checked, so an absent value of an unknown code is
// still Null. Date-time codes reach the default branch, and seconds that UnixToDateTime rejects
// give Null instead of failing the frame.
Value DecodeOpcUaValue(uint32_t ATypeCode, TBridgeReader& AReader) {
  if (AReader.U8() == 0) return Value::Null();
  if (!IsOpcUaTypeCode(ATypeCode)) throw EBridgeFrame("a value of an unknown type code");
  switch (ATypeCode) {
    case uaBoolean: return Value(AReader.U8() != 0);
    case uaSByte: return Value(ReadScalar<int8_t>(AReader));
    case uaByte: return Value(ReadScalar<uint8_t>(AReader));
    case uaInt16: return Value(ReadScalar<int16_t>(AReader));
    case uaUInt16: return Value(ReadScalar<uint16_t>(AReader));
    case uaInt32: return Value(ReadScalar<int32_t>(AReader));
    case uaUInt32: return Value(ReadScalar<uint32_t>(AReader));
    case uaInt64: return Value(ReadScalar<int64_t>(AReader));
    case uaUInt64: return Value(ReadScalar<uint64_t>(AReader));
    case uaFloat: return Value(ReadScalar<float>(AReader));
    case uaDouble: return Value(ReadScalar<double>(AReader));
    case uaString:
    case uaLocalizedText: return Value(AReader.Str());
    default: {
      // uaDateTime, uaUnixTime: Unix seconds, taken as UTC.
      const int64_t seconds = ReadScalar<int64_t>(AReader);
      try {
        return Value::FromDate(UnixToDateTime(seconds));
      } catch (const std::exception&) {
        return Value::Null();
      }
    }
  }
}

std::vector<TOpcUaWriteItem> ReadWriteItems(TBridgeReader& AReader, size_t ATagCount) {
  const uint32_t count = AReader.U32();
  // Every item takes at least 9 bytes: a count beyond that is a broken frame, not a reserve.
  if (count > AReader.Left() / 9) throw EBridgeFrame("a write of more items than the frame holds");
  std::vector<TOpcUaWriteItem> items(count);
  for (auto& item : items) {
    const uint32_t handle = AReader.U32();
    item.TypeCode = AReader.U32();
    // Each item's value is decoded with the type code the bridge sent, not the tag's own code.
    if (handle >= ATagCount) throw EBridgeFrame("a write of an unknown handle");
    item.Handle = handle;
    item.Value = DecodeOpcUaValue(item.TypeCode, AReader);
  }
  return items;
}

// Like ReadWriteItems, with a minimum of 17 bytes per entry (handle 4, status 4, time 8, presence
// byte 1) and each value decoded with the tag's own type code; leftover bytes after the last entry
// are refused.
std::vector<TOpcUaUpdateEntry> ReadUpdates(TBridgeReader& AReader, const TOpcUaTagTable& ATags) {
  const uint32_t count = AReader.U32();
  if (count > AReader.Left() / 17) throw EBridgeFrame("an update batch of more entries than the frame holds");
  std::vector<TOpcUaUpdateEntry> entries(count);
  for (auto& entry : entries) {
    entry.Handle = AReader.U32();
    entry.Status = AReader.U32();
    entry.TimeMs = AReader.I64();
    if (entry.Handle >= ATags.Count()) throw EBridgeFrame("an update of an unknown handle");
    entry.Data = DecodeOpcUaValue(ATags.Tag(entry.Handle).TypeCode, AReader);
  }
  if (AReader.Left() != 0) throw EBridgeFrame("bytes after the last update");
  return entries;
}

}  // namespace zorvu
