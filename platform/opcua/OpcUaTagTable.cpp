/*
 * Keeps the server's tag definitions and converts values to and from the bridge's wire form. Add
 * checks a record, splits its dotted full path into folders, rejects a second variable of one name
 * in a folder and picks a numeric identifier; a tag's handle is its index in FTags. Reset must
 * come before a configuration's tags are added, because it fixes whether saved identifiers are
 * kept. AddTagsFrame and EncodeOpcUaValue build outgoing data, while ReadWriteItems and
 * ReadUpdates parse incoming frames and throw EBridgeFrame when a frame is malformed.
 */
#include "platform/opcua/OpcUaTagTable.h"

#include <cstring>

#include "foundation/CodePages.h"

namespace zorvu {

namespace {

// Identifiers of tags added after the configuration saved its identifiers come from their
// names, above the range that a first numbering uses, so they do not take the identifier a
// saved tag further down the list still holds.
constexpr uint32_t NamedIdentifierBase = 0x40000000;
// Offsets stay within 30 bits, so base plus offset tops out at 0x7FFFFFFF and cannot wrap.
constexpr uint32_t NamedIdentifierMask = 0x3FFFFFFF;

// A width of 0 marks text or an unknown code; IsOpcUaTypeCode and TOpcUaOwnedValue::Read both rely
// on that.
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

std::string Text(const char16_t* AText) { return AText ? Utf16ToUtf8(AText) : std::string(); }

// The 32-bit FNV-1a hash, so the same folder path and name give the same identifier on every run.
uint32_t Fnv1a(const std::string& AText) {
  uint32_t h = 2166136261u;
  for (unsigned char c : AText) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

bool IsOpcUaTypeCode(uint32_t ACode) { return ValueSize(ACode) > 0 || IsText(ACode); }

void TOpcUaTagTable::Reset(bool AIdentsSaved) {
  FTags.clear();
  FUsed.clear();
  FNames.clear();
  FIdentsSaved = AIdentsSaved;
  FNextIdentifier = 1;
}

// Without saved identifiers, numbers count up from 1 and skip used ones. With them, the key's hash
// picks an offset, and a collision probes the next offset, wrapping at the mask (0x3FFFFFFF goes
// to 0).
uint32_t TOpcUaTagTable::FreshIdentifier(const std::string& AKey) {
  if (!FIdentsSaved) {
    while (FUsed.count(FNextIdentifier) || FNextIdentifier == 0) FNextIdentifier++;
    return FNextIdentifier++;
  }
  uint32_t offset = Fnv1a(AKey) & NamedIdentifierMask;
  while (FUsed.count(NamedIdentifierBase + offset)) offset = (offset + 1) & NamedIdentifierMask;
  return NamedIdentifierBase + offset;
}

int64_t TOpcUaTagTable::Add(const TOpcUaAddTagRecord& ARecord, uint32_t& AIdentifier, std::string& AError) {
  if (!IsOpcUaTypeCode(ARecord.TypeCode)) {
    AError = "unknown type code " + std::to_string(ARecord.TypeCode);
    return -1;
  }
  TOpcUaTagDef tag;
  tag.Name = Text(ARecord.Name);
  if (tag.Name.empty()) {
    AError = "a tag without a name";
    return -1;
  }
  const std::string path = Text(ARecord.FullPath);
  std::string folderKey;
  size_t start = 0;
  // The condition uses <= so that the last segment is taken. Empty segments, as in "A..B" or a
  // leading dot, are dropped. For example, "Plant.Line1" gives the folders {Plant, Line1} and the
  // key "Plant/Line1/".
  while (start <= path.size()) {
    size_t end = path.find('.', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      tag.Folders.push_back(path.substr(start, end - start));
      folderKey += tag.Folders.back() + '/';
    }
    start = end + 1;
  }
  // The check comes before any identifier is taken, so a rejected record leaves FUsed unchanged.
  if (!FNames.insert(folderKey + tag.Name).second) {
    AError = "a second variable \"" + tag.Name + "\" in \"" + path + "\"";
    return -1;
  }
  tag.Description = ARecord.Description ? Text(ARecord.Description) : tag.Name;
  tag.Context = ARecord.Context;
  tag.TypeCode = ARecord.TypeCode;
  // Any access value other than read-write becomes read-only.
  tag.Access = ARecord.Access == OPCUA_ACCESS_READ_WRITE ? OPCUA_ACCESS_READ_WRITE : OPCUA_ACCESS_READ;
  tag.UpdateWithoutChanges = ARecord.UpdateWithoutChanges != 0;
  const uint32_t saved = ARecord.SavedIdentifier;
  // A saved identifier is kept only when identifiers are saved, it is nonzero and no earlier tag
  // holds it; otherwise a fresh one is chosen.
  tag.Identifier = FIdentsSaved && saved != 0 && !FUsed.count(saved) ? saved : FreshIdentifier(folderKey + tag.Name);
  FUsed.insert(tag.Identifier);
  AIdentifier = tag.Identifier;
  FTags.push_back(std::move(tag));
  return static_cast<int64_t>(FTags.size() - 1);
}

std::vector<uint8_t> TOpcUaTagTable::AddTagsFrame(size_t AFirst, size_t ACount) const {
  TBridgeWriter w;
  w.U32(static_cast<uint32_t>(ACount));
  // FTags[i] is not bounds-checked, so AFirst + ACount must not exceed Count().
  for (size_t i = AFirst; i < AFirst + ACount; ++i) {
    const TOpcUaTagDef& tag = FTags[i];
    w.U32(static_cast<uint32_t>(i)).U32(tag.Identifier).U32(tag.TypeCode).U8(tag.Access);
    w.U8(tag.UpdateWithoutChanges ? 1 : 0).Str(tag.Name).Str(tag.Description);
    w.U32(static_cast<uint32_t>(tag.Folders.size()));
    for (const auto& folder : tag.Folders) w.Str(folder);
  }
  return w.Frame(static_cast<uint8_t>(TToBridge::AddTags), 0);
}

void EncodeOpcUaValue(uint32_t ATypeCode, const void* AValue, TBridgeWriter& AWriter) {
  if (!AValue || !IsOpcUaTypeCode(ATypeCode)) {
    AWriter.U8(0);
    return;
  }
  AWriter.U8(1);
  if (IsText(ATypeCode)) {
    AWriter.Str(Utf16ToUtf8(static_cast<const char16_t*>(AValue)));
  } else if (ATypeCode == uaBoolean) {
    // A boolean is sent as exactly 0 or 1; other fixed-size values go as their raw bytes.
    AWriter.U8(*static_cast<const uint8_t*>(AValue) != 0 ? 1 : 0);
  } else {
    AWriter.Raw(AValue, ValueSize(ATypeCode));
  }
}

void TOpcUaOwnedValue::Read(uint32_t ATypeCode, TBridgeReader& AReader) {
  FPresent = AReader.U8() != 0;
  FIsText = IsText(ATypeCode);
  if (!FPresent) return;
  if (FIsText) {
    FText = Utf8ToUtf16(AReader.Str());
  } else if (const size_t size = ValueSize(ATypeCode)) {
    AReader.Raw(FBytes, size);
  } else {
    throw EBridgeFrame("a written value of an unknown type code");
  }
}

std::vector<TOpcUaWrittenItem> ReadWriteItems(TBridgeReader& AReader, size_t ATagCount) {
  const uint32_t count = AReader.U32();
  // Every item takes at least 9 bytes: a count beyond that is a broken frame, not a reserve.
  if (count > AReader.Left() / 9) throw EBridgeFrame("a write of more items than the frame holds");
  std::vector<TOpcUaWrittenItem> items(count);
  for (auto& item : items) {
    item.Handle = AReader.U32();
    item.TypeCode = AReader.U32();
    if (item.Handle >= ATagCount) throw EBridgeFrame("a write of an unknown handle");
    // The layout comes from the item's own type code, not the tag's.
    item.Value.Read(item.TypeCode, AReader);
  }
  return items;
}

std::vector<TOpcUaUpdateEntry> ReadUpdates(TBridgeReader& AReader, const TOpcUaTagTable& ATags) {
  const uint32_t count = AReader.U32();
  // The minimum of 17 bytes is handle 4 + status 4 + time 8 + presence 1; here the layout comes
  // from the tag's type code.
  if (count > AReader.Left() / 17) throw EBridgeFrame("an update batch of more entries than the frame holds");
  std::vector<TOpcUaUpdateEntry> entries(count);
  for (auto& entry : entries) {
    entry.Handle = AReader.U32();
    entry.Status = AReader.U32();
    entry.TimeMs = AReader.I64();
    if (entry.Handle >= ATags.Count()) throw EBridgeFrame("an update of an unknown handle");
    entry.Value.Read(ATags.Tag(entry.Handle).TypeCode, AReader);
  }
  if (AReader.Left() != 0) throw EBridgeFrame("bytes after the last update");
  return entries;
}

}  // namespace zorvu
