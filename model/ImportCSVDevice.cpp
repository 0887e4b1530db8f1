/*
 * Writes a device's groups, read blocks and tags as one sectioned text (a section name line, a
 * header line, the rows, an empty line, each line CRLF-ended, the whole converted to ANSI) and
 * reads such text back. Import converts the text to UTF-8, clears the device, makes its default
 * blocks, then walks the lines, switching section at each name line and sending every row to the
 * group, block or tag importer. Group rows are gathered as XML elements and loaded when their
 * section ends. Row errors are logged singly and summed up in one box.
 */
#include "model/ImportCSVDevice.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"
#include "model/Blocks.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "model/LoadCheck.h"
#include "model/ProgressUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {

// Used both as the stored summary and as the box text after an import with failed rows.
constexpr const char* kImportSummary =
    "При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах приложения.";

void AddLine(std::string& AOut, const std::string& ALine) {
  AOut += ALine;
  AOut += "\r\n";
}

}  // namespace

// Example: a;"b;c";d gives a, b;c and d, and inside quotes a doubled quote, as in "x""y", gives
// x"y. An empty last field is dropped, so a; gives only a, while ;b gives an empty first field and
// b.
std::vector<std::string> SplitCSVLine(const std::string& ALine) {
  std::vector<std::string> fields;
  if (ALine.empty()) return fields;
  std::string field;
  bool inQuotes = false, quoteSeen = false;
  for (char c : ALine) {
    if (c == ';') {
      // A semicolon splits only outside quotes or right after a closing quote.
      if (!inQuotes || quoteSeen) {
        fields.push_back(field);
        field.clear();
        inQuotes = false;
      } else {
        field += c;
      }
      quoteSeen = false;
    } else if (c == '"') {
      if (!inQuotes) {
        inQuotes = true;
      } else if (!quoteSeen) {
        quoteSeen = true;
      } else {
        field += c;
        quoteSeen = false;
      }
    } else {
      field += c;
      quoteSeen = false;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::string TImportCSVDevice::MakeTagsCSVHeader() const {
  std::string header = GetTagsCSVHeader();
  // The scale and MQTT parts join the header only when non-empty, so no empty column appears.
  if (std::string scale = GetScaleCSVHeader(); !scale.empty()) header += ";" + scale;
  if (std::string mqtt = GetMQTTCSVHeader(); !mqtt.empty()) header += ";" + mqtt;
  return header;
}

void TImportCSVDevice::ExportGroups(std::string& AOut) {
  AddLine(AOut, "groups");
  AddLine(AOut, GetGroupsCSVHeader());
  for (int i = 0; i < FGroups->Count(); ++i) {
    TGroup* group = FGroups->GetItem(i);
    // Groups that deny export, such as history groups, are skipped.
    if (!group->EnableExport()) continue;
    if (std::string line = group->MakeCSVExportString(); !line.empty()) AddLine(AOut, line);
  }
  AddLine(AOut, "");
}

void TImportCSVDevice::ExportBlocks(std::string& AOut) {
  AddLine(AOut, "blocks");
  AddLine(AOut, GetBlocksCSVHeader());
  for (int i = 0; i < FReadBlocks->Count(); ++i)
    if (std::string line = FReadBlocks->GetItem(i)->MakeCSVExportString(); !line.empty()) AddLine(AOut, line);
  AddLine(AOut, "");
}

void TImportCSVDevice::ExportTags(std::string& AOut) {
  AddLine(AOut, "tags");
  AddLine(AOut, MakeTagsCSVHeader());
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (!tag->EnableExport()) continue;
    // Progress steps only for the tags that are exported.
    StepProgress();
    if (std::string line = tag->MakeCSVExportString(); !line.empty()) AddLine(AOut, line);
  }
  AddLine(AOut, "");
}

void TImportCSVDevice::BoxMessage(const char* ACaption, const std::string& AText) {
  MessageString(AText);
  // Every box is kept as caption and text in FLastMessageBoxes, which each export and import clear
  // first.
  FLastMessageBoxes.push_back({ACaption, AText});
}

void TImportCSVDevice::ExportTo(const std::string& AFileName) {
  MessageString("Экспорт настроек в " + AFileName);
  FLastMessageBoxes.clear();
  std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
  if (!out) {
    BoxMessage(CSV_EXPORT_CAPTION, "Не удалось создать файл: " + AFileName);
    return;
  }
  out << ExportText();
  out.close();
  // A write failure may show only in the stream state after close, so it is checked here.
  if (!out)
    BoxMessage(CSV_EXPORT_CAPTION,
               fmt::format("Невозможно открыть файл - {}!\n\rОшибка - {}", AFileName, std::strerror(errno)));
}

std::string TImportCSVDevice::ExportText() {
  std::string text;
  try {
    ExportGroups(text);
    // An exception ends the export at that section; the text already built is still converted and
    // returned.
    ExportBlocks(text);
    ExportTags(text);
  } catch (const std::exception& e) {
    BoxMessage(CSV_EXPORT_CAPTION, std::string("Ошибка экспорта: ") + e.what());
  }
  return Utf8ToAnsi(text);
}

void TImportCSVDevice::ImportFrom(const std::string& AFileName) {
  MessageString("Импорт настроек из CSV файла");
  FLastImportSummary.clear();
  FLastMessageBoxes.clear();
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) {
    BoxMessage(CSV_IMPORT_CAPTION,
               fmt::format("Невозможно открыть файл - {}!\n\rОшибка - {}", AFileName, std::strerror(errno)));
    return;
  }
  std::stringstream raw;
  raw << in.rdbuf();
  ImportFromText(raw.str());
}

void TImportCSVDevice::ImportFromText(const std::string& AFileText) {
  FLastImportSummary.clear();
  FLastMessageBoxes.clear();
  std::vector<std::string> lines;
  std::istringstream text(AnsiToUtf8(AFileText));
  for (std::string line; std::getline(text, line);) {
    // getline leaves the carriage return of a CRLF line in place, so it is stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Existing settings are dropped first, so the file replaces the device's groups, blocks and tags
  // rather than merging with them.
  ClearSettings();
  CreateDefaultBlocks();
  // The gauge steps once per tag row: its end is the file's rows, not the tags the device had.
  SetProgressMax(CountTagRows(lines));
  if (!ImportCSVData(lines)) {
    FLastImportSummary = kImportSummary;
    BoxMessage(CSV_IMPORT_CAPTION, kImportSummary);
  }
}

bool TImportCSVDevice::ImportCSVData(const std::vector<std::string>& ALines) {
  std::string section;
  std::vector<std::string> header;
  bool error = false;
  pugi::xml_document scratch;
  pugi::xml_node groups = scratch.append_child("root").append_child("groups");
  // Runs at every section change and once at the end, so each section is closed before the next
  // one starts.
  auto finishSection = [&] {
    if (section == "groups") {
      FGroups->LoadSettings(groups, false);
      // The groups node is replaced after loading, so a second groups section does not load the
      // first one's rows again.
      groups.parent().remove_child(groups);
      groups = scratch.child("root").append_child("groups");
    } else if (section == "blocks") {
      FinishBlocksImport();
    }
  };
  try {
    for (size_t i = 0; i < ALines.size(); ++i) {
      const std::string& line = ALines[i];
      if (line.empty()) continue;
      std::vector<std::string> fields = SplitCSVLine(line);
      if (fields.empty()) {
        MessageString(fmt::format("Ошибка импорта из csv файла, не удалось разобрать строку #{}: {}", i + 1, line));
        continue;
      }
      const std::string& first = fields[0];
      if (first == "groups" || first == "blocks" || IsTagsSection(first)) {
        finishSection();
        section = first;
        // The line after a section name is its header; ++i consumes it, and a name on the last
        // line leaves an empty header.
        header = ++i < ALines.size() ? SplitCSVLine(ALines[i]) : std::vector<std::string>{};
        continue;
      }
      if (first.empty()) continue;
      if (section == "groups") {
        pugi::xml_node group = groups.append_child("group");
        // Only the columns present in both header and row are used; extra fields on either side
        // are ignored.
        const size_t n = std::min(header.size(), fields.size());
        for (size_t c = 0; c < n; ++c) ImportGroupField(header[c], fields[c], group);
      } else if (section == "blocks") {
        ImportBlock(header, fields, error);
      } else if (!section.empty() && IsTagsSection(section)) {
        StepProgress();
        ImportTagRow(header, fields, section, error);
      }
    }
    finishSection();
    FinishImport();
  } catch (const std::exception& e) {
    // A failure part-way would leave a half-imported device, so its settings are cleared.
    ClearSettings();
    BoxMessage(CSV_IMPORT_CAPTION, std::string("Ошибка импорта: ") + e.what());
  }
  // The summary is for rows that failed; an exception has its own box.
  return !error;
}

uint32_t TImportCSVDevice::CountTagRows(const std::vector<std::string>& ALines) const {
  // The rows ImportCSVData reads as tags: after a tags section's name and header line, every
  // line whose first field is not empty, until the next section.
  uint32_t rows = 0;
  bool tags = false;
  for (size_t i = 0; i < ALines.size(); ++i) {
    const std::vector<std::string> fields = SplitCSVLine(ALines[i]);
    if (fields.empty() || fields[0].empty()) continue;
    if (fields[0] == "groups" || fields[0] == "blocks" || IsTagsSection(fields[0])) {
      tags = IsTagsSection(fields[0]);
      ++i;  // the header line
      continue;
    }
    if (tags) ++rows;
  }
  return rows;
}

void TImportCSVDevice::ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup) {
  // Only name and parent become attributes, the two that group loading reads.
  if (AName == "name" || AName == "parent") AGroup.append_attribute(AName.c_str()).set_value(AValue.c_str());
}

void TImportCSVDevice::ImportBlock(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                                   bool& AError) {
  CreateImportedBlock(AHeader, AFields, AError);
}

void TImportCSVDevice::CreateImportedBlock(const std::vector<std::string>& AHeader,
                                           const std::vector<std::string>& AFields, bool& AError) {
  // A device kind that makes no block gets none, with no message; otherwise the block is owned
  // here and freed if its row fails.
  TBlock* made = CreateBlock();
  if (!made) return;
  std::unique_ptr<TBlock> block(made);
  try {
    block->ProcessCSVData(AHeader, AFields);
    FReadBlocks->Add(std::move(block));
  } catch (const std::exception& e) {
    AError = true;
    MessageString(fmt::format("{} \"{}\"", e.what(), block->Name()));
  }
}

bool TImportCSVDevice::CheckImportedTag(TTag* ATag) {
  if (ATag->Group()) return true;
  MessageString(fmt::format("Отсутствует группа к которой привязан тег \"{}\"", ATag->Name()));
  return false;
}

std::unique_ptr<TTag> TImportCSVDevice::ImportTag(const std::vector<std::string>& AHeader,
                                                  const std::vector<std::string>& AFields, const std::string&,
                                                  bool& AError) {
  std::unique_ptr<TTag> tag = CreateTag();
  tag->SetOwner(this);
  try {
    tag->ProcessCSVData(AHeader, AFields, FGroups.get());
  } catch (const std::exception& e) {
    AError = true;
    MessageString(fmt::format("{} \"{}\"", e.what(), tag->Name()));
    return nullptr;
  }
  // A tag whose row named no existing group has no group and is refused, since its full name is
  // built from the group's.
  if (!CheckImportedTag(tag.get())) {
    AError = true;
    return nullptr;
  }
  // A row the loader would refuse would be imported, saved, and lost at the next load.
  if (const std::string refusal = TagLoadRefusal(*this, *tag); !refusal.empty()) {
    AError = true;
    MessageString(fmt::format("{} \"{}\"", refusal, tag->Name()));
    return nullptr;
  }
  return tag;
}

void TImportCSVDevice::ImportTagRow(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                                    const std::string& ASection, bool& AError) {
  std::unique_ptr<TTag> tag = ImportTag(AHeader, AFields, ASection, AError);
  if (!tag) return;
  // For device D, group A.B and tag T the full name is D.A.B.T.
  const std::string fullName = fmt::format("{}.{}.{}", FullName(), tag->Group()->FullName(), tag->Name());
  if (FTags->FindTagByFullName(fullName)) {
    // A duplicate is logged and skipped without setting AError, so on its own it brings no summary
    // box.
    MessageString(fmt::format("Тег с именем \"{}\" уже существует", fullName));
    return;
  }
  tag->SetFullName(fullName);
  // The kind plans once, in FinishImport: planning after every row made a large file cost
  // the square of its rows.
  InsertTag(std::move(tag));
}

void TImportCSVDevice::SaveTagsArray(INode& ANode) const {
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  for (int i = 0; i < FTags->Count(); ++i) {
    // Unlike the CSV export, every tag is saved whether or not it allows export, and progress
    // steps even when a node cannot be made.
    if (INodePtr node = array->AppendNode("tag")) FTags->GetItem(i)->SaveSettings(*node);
    StepProgress();
  }
}

void TImportCSVDevice::LoadGroupsAndTags(const pugi::xml_node& ANode) {
  // Loaded as device groups first, so the group list is filled before LoadTagsIntoGroups runs.
  FGroups->LoadSettings(ANode.child("groups"), true);
  LoadTagsIntoGroups(ANode.child("tags"));

}

}  // namespace zorvu
