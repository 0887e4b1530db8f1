#pragma once
// What a configuration load dropped: every channel, connection, device or tag the loader
// refused, as the log line that says why. The load collects them on its own thread; the
// window lists them to the user before a save can write the file without them.
#include <string>
#include <vector>

namespace zorvu {

class TLoadRefusals {
 public:
  // lrQuiet: the lines are kept and not logged (a check of what a save would write).
  enum TMode { lrLogged, lrQuiet };
  // Collects the refusals logged on the calling thread while it lives.
  explicit TLoadRefusals(TMode AMode = lrLogged);
  ~TLoadRefusals();
  TLoadRefusals(const TLoadRefusals&) = delete;
  TLoadRefusals& operator=(const TLoadRefusals&) = delete;

  const std::vector<std::string>& Lines() const { return FLines; }
  std::vector<std::string> Take() { return std::move(FLines); }

 private:
  friend void LogRefusal(const std::string& ALine, const std::string& AShown);
  std::vector<std::string> FLines;
  TMode FMode;
  TLoadRefusals* FPrevious;
};

// Logs the line (unless a quiet collection runs on this thread); a collection keeps it too, or
// AShown in its place when the log's words do not name the object.
void LogRefusal(const std::string& ALine, const std::string& AShown = std::string());

// What a message box lists of many refusals: the first REFUSED_SHOWN lines, then how many more,
// each after ASeparator.
constexpr size_t REFUSED_SHOWN = 20;
constexpr const char* REFUSED_MORE = "… и ещё {}";
std::string RefusalLines(const std::vector<std::string>& ALines, const std::string& ASeparator);

}  // namespace zorvu
