#pragma once
// TImportCSVDevice: the device base whose groups, poll blocks and tags go to and come from a
// ";"-separated text file (Windows-1251, CR LF), so that users prepare large tag lists in a
// spreadsheet. Three sections, in order: "groups", "blocks", "tags", each a name line, a
// header line, one line per object and an empty line. Drivers extend the headers and rows.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/DevicesUnit.h"

namespace zorvu {

// Splits one line at ";" outside double quotes; "" inside quotes is one quote. An empty
// line gives no field; an empty last field is not added.
std::vector<std::string> SplitCSVLine(const std::string& ALine);

constexpr const char* CSV_EXPORT_CAPTION = "Экспорт настроек в CSV файл";
constexpr const char* CSV_IMPORT_CAPTION = "Импорт настроек из CSV файла";

// A failure of an export or import that the windowed mode shows in an error box.
struct TCsvMessageBox {
  std::string Caption;
  std::string Text;
};

class TImportCSVDevice : public TDevice {
 public:
  // Write and read the file; both report their own failures through the device's messages.
  void ExportTo(const std::string& AFileName);
  // The bytes ExportTo writes (Windows-1251); a failure inside is reported and ends the text.
  std::string ExportText();
  void ImportFrom(const std::string& AFileName);
  // The import of a file's bytes already read (Windows-1251, CR LF).
  void ImportFromText(const std::string& AFileText);

  // The full tags header: tags, then scaling and MQTT headers when not empty.
  std::string MakeTagsCSVHeader() const;

  virtual void ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup);
  virtual void ImportBlock(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                           bool& AError);
  virtual void FinishBlocksImport() {}
  virtual void FinishImport() { UpdateTagsNames(); }
  // Reads the whole file (its lines as UTF-8, line ends removed); false when a row failed.
  virtual bool ImportCSVData(const std::vector<std::string>& ALines);
  virtual std::string GetGroupsCSVHeader() const { return "name;parent"; }
  virtual void ExportBlocks(std::string& AOut);
  virtual std::string GetBlocksCSVHeader() const { return "name;period;rperiod;enable;trycount;trydelay;enableopc"; }
  virtual void ExportTags(std::string& AOut);
  virtual std::string GetTagsCSVHeader() const { return "name;type;group;desc;access"; }
  virtual std::string GetScaleCSVHeader() const {
    return "scale;bounds;minraw;maxraw;mineu;maxeu;resmin;resmax;limtype;limsource;boundstime";
  }
  virtual std::string GetMQTTCSVHeader() const {
    return "mqttauto;naming;topic;publish;subscribe;mqtttype;mqttformat;broker;mqttstring;sub;pub;retain;pubsuf;subsuf";
  }
  virtual bool CheckImportedTag(TTag* ATag);
  virtual bool IsTagsSection(const std::string& AName) const { return AName == "tags"; }
  virtual std::unique_ptr<TTag> ImportTag(const std::vector<std::string>& AHeader,
                                          const std::vector<std::string>& AFields, const std::string& ASection,
                                          bool& AError);

  // The text of the last summary that the windowed mode shows in a message box.
  const std::string& LastImportSummary() const { return FLastImportSummary; }
  // The boxes of the last export or import, in order (its summary included); each is also
  // a line of the log.
  const std::vector<TCsvMessageBox>& LastMessageBoxes() const { return FLastMessageBoxes; }

 protected:
  // For kinds whose tags are all their own (no blocks): the "tags" array of the settings;
  // and the groups and tags read back, a tag of a missing group dropped.
  void SaveTagsArray(INode& ANode) const;
  void LoadGroupsAndTags(const pugi::xml_node& ANode);

  void ExportGroups(std::string& AOut);
  // How many rows of the file's lines an import reads as tags.
  uint32_t CountTagRows(const std::vector<std::string>& ALines) const;
  void CreateImportedBlock(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                           bool& AError);
  void ImportTagRow(const std::vector<std::string>& AHeader, const std::vector<std::string>& AFields,
                    const std::string& ASection, bool& AError);

  // A device message that the windowed mode also shows in a box with that caption.
  void BoxMessage(const char* ACaption, const std::string& AText);

  std::string FLastImportSummary;
  std::vector<TCsvMessageBox> FLastMessageBoxes;
};

}  // namespace zorvu
