#pragma once
// What a configuration load dropped: every channel, connection, device or tag the loader
// refused, as the log line that says why. The load collects them on its own thread; the
// window lists them to the user before a save can write the file without them.
#include <string>
#include <vector>

namespace zorvu {

class TLoadRefusals {
 public:
  // Collects the refusals logged on the calling thread while it lives.
  TLoadRefusals();
  ~TLoadRefusals();
  TLoadRefusals(const TLoadRefusals&) = delete;
  TLoadRefusals& operator=(const TLoadRefusals&) = delete;

  const std::vector<std::string>& Lines() const { return FLines; }
  std::vector<std::string> Take() { return std::move(FLines); }

 private:
  friend void LogRefusal(const std::string& ALine);
  std::vector<std::string> FLines;
  TLoadRefusals* FPrevious;
};

// Logs the line; a load collecting on this thread keeps it too.
void LogRefusal(const std::string& ALine);

// What a message box lists of many refusals: the first REFUSED_SHOWN lines, then how many more,
// each after ASeparator.
constexpr size_t REFUSED_SHOWN = 20;
constexpr const char* REFUSED_MORE = "… и ещё {}";
std::string RefusalLines(const std::vector<std::string>& ALines, const std::string& ASeparator);

}  // namespace zorvu
