#pragma once
// What the archive modes of zorvu-modbus-slave share: their table files, one record a line
// beginning "A B DD.MM.YYYY HH" (two numbers that pick the archive, the record's date and
// hour), the rest the mode's own; "#" starts a comment.
#include <fstream>
#include <sstream>
#include <string>

namespace zorvu::peers {

struct TArchiveLineHead {
  int First = 0, Second = 0, Day = 0, Month = 0, Year = 0, Hour = 0;
};

// Calls AOnRecord(head, fields) for each record, fields positioned after the hour; it returns
// false for a line it cannot take. False, with the reason, when the file cannot be read or a
// line is bad.
template <class TOnRecord>
bool ReadArchiveTable(const std::string& APath, std::string& AError, TOnRecord AOnRecord) {
  std::ifstream in(APath);
  if (!in) {
    AError = "cannot read " + APath;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TArchiveLineHead head;
    char dot1 = 0, dot2 = 0;
    if (!(fields >> head.First >> head.Second >> head.Day >> dot1 >> head.Month >> dot2 >> head.Year >> head.Hour) ||
        dot1 != '.' || dot2 != '.' || !AOnRecord(head, fields)) {
      AError = "bad archive line: " + line;
      return false;
    }
  }
  return true;
}

}  // namespace zorvu::peers
