// The server loads the configuration named by -CONFIG, polls, and on a stop signal runs the
// stop sequence and exits cleanly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ZorvuProcess.h"

namespace {

using namespace zorvu::testing;

// Returns npos when the part is absent, and npos orders after every found offset, so the EXPECT_LT
// chain below fails for any missing marker except the last, which the final EXPECT_NE checks on
// its own.
size_t Find(const std::string& text, const std::string& part, size_t from = 0) { return text.find(part, from); }

TEST(ConfigRun, LoadsPollsAndStopsOnSignal) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/plant.cfx";
  fs::create_directories(run);
  // Well-formed XML with one device of a type the server rejects, so the log must show that
  // rejection while loading still completes.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<root><channels/><groups><group name=\"Цех\"/></groups>"
                           "<devices><device type=\"nosuchkind\" name=\"x\"/></devices></root>\n";
  // Both passes share one profile, so the second pass's log also holds the first pass's lines.
  for (int signal : {SIGTERM, SIGINT}) {
    TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(server.Started());
    // Every search below starts at this length, so lines from the earlier pass cannot satisfy this
    // one.
    const size_t before = ServerLogs(profile).size();
    ASSERT_TRUE(WaitFor([&] {
      return Find(ServerLogs(profile), "Запуск потока опроса устройств", before) != std::string::npos;
    }));
    // Stopping only after polling has started ensures that both the start and the stop markers of
    // the poll thread can appear.
    EXPECT_EQ(server.Stop(signal), 0);
    const std::string text = ServerLogs(profile).substr(before);
    const size_t load = Find(text, "Загрузка конфигурации из файла: " + config);
    const size_t loaded = Find(text, "Конфигурация загружена");
    const size_t start = Find(text, "Запуск потока опроса устройств");
    const size_t stop = Find(text, "Останов потока опроса устройств");
    const size_t end = Find(text, "Останов Zorvu сервера");
    EXPECT_NE(Find(text, "неизвестный тип устройства: nosuchkind"), std::string::npos) << text;
    EXPECT_NE(load, std::string::npos) << text;
    EXPECT_LT(load, loaded);
    EXPECT_LT(loaded, start);
    EXPECT_LT(start, stop);
    EXPECT_LT(stop, end);
    EXPECT_NE(end, std::string::npos);
  }
}

// A configuration that is no configuration: logged, and on stderr for whoever started the
// server; it still runs and stops.
TEST(ConfigRun, BrokenFileIsLoggedAndTheServerRuns) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/bad.cfx";
  const std::string errors = temp.Path() + "/stderr.txt";
  fs::create_directories(run);
  // Truncated mid-attribute, so the file cannot be parsed at all.
  std::ofstream(config) << "<root><groups><group name=";
  // The option is written with a slash and in lower case, and the refusal line can only appear if
  // the server still takes it as the configuration.
  TZorvuProcess server(profile, run, {"/config:" + config}, {{"INVOCATION_ID", "1"}}, {.StderrFile = errors});
  // A fresh profile, so no start offset is needed here.
  ASSERT_TRUE(WaitFor([&] { return Find(ServerLogs(profile), "Запуск потока опроса устройств") != std::string::npos; }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string refused = "Не удалось открыть конфигурацию. Ошибка: ";
  EXPECT_NE(Find(ServerLogs(profile), refused), std::string::npos);
  EXPECT_NE(Find(ReadTextFile(errors), refused), std::string::npos) << ReadTextFile(errors);
}

}  // namespace
