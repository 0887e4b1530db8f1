// The ABAK+ map loader over FTP against pyftpdlib on a free loopback port: the device's own
// account, the file named with a drive and backslashes, the bytes saved unchanged (xmllint
// reads them), a wrong password, a missing file, a text that is no map, a file over the size
// cap, a Stop during a slow download; the password in no log line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "channels/TCPChannel.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/AbakXparamsLoader.h"
#include "drivers/abak/XParamsList.h"
#include "platform/FtpClient.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/drivers/abak/AbakTestSupport.h"

namespace zorvu {
namespace {

const char* kPassword = "Qz7-secret";

std::string FtpMap() {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root version=\"61\"><device>"
         "<mgroup caption=\"\xCB\xE8\xED\xE8\xFF\" regbase=\"1\" objnum=\"1\"><msubgroup regsubbase=\"+0\">"
         "<param tag=\"P_VAL_LINE\"><pName>\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5</pName><address>++0</address>"
         "<type>float</type></param></msubgroup></mgroup></device></root>\r\n";
}

// One download: a server of its own, a fresh data folder, the device's account "abak".
class TFtpCase {
 public:
  // Serves AText (none: no file) as the device's map file.
  explicit TFtpCase(const std::string& AText, int ARate = 0, const char* AServerPassword = kPassword) {
    if (!AText.empty()) std::ofstream(FServed.Path() + "/" + ABAK_FTP_MAP_FILE, std::ios::binary) << AText;
    std::vector<std::string> args = {std::string(ZORVU_SOURCE_DIR) + "/tests/peers/ftp-server.py", "--root",
                                     FServed.Path(), "--user", "abak", "--password", AServerPassword};
    if (ARate > 0) {
      args.push_back("--rate");
      args.push_back(std::to_string(ARate));
    }
    FServer = std::make_unique<test::TModbusSlaveProcess>(args, "/usr/bin/python3");
    FChannel.SetHost("127.0.0.1");
    FChannel.SetTimeout(2000);
    FChannel.SetInterval(500);
    FDevice = MakeDevice<TAbakDevice>();
    FDevice->SetName("Abak");
    FDevice->SetFtpUser("abak");
    FDevice->SetFtpPassword(kPassword);
    Loader.SetChannel(&FChannel);
    Loader.SetDevice(FDevice.get());
    Loader.SetEnableFTP(true);
    Loader.SetFtpPort(FServer->Port());
  }
  bool Run() {
    Loader.Start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Loader.Finished() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Loader.Stop();
    return Loader.Finished();
  }
  bool DownloadStarted() { return !FServer->WaitLine("retr ", std::chrono::seconds(10)).empty(); }
  // The map folder's files besides the built-in map a new device writes there.
  std::vector<std::string> Saved() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Data.Folder(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() != "xparams_42.xml") names.push_back(it->path().filename().string());
    return names;
  }
  void ExpectNoPasswordLogged() {
    for (const std::string& line : Data.Log().Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }

  test::TAbakDataFolder Data;

 private:
  testing::TTempFolder FServed;
  std::unique_ptr<test::TModbusSlaveProcess> FServer;
  TEthernetChannel FChannel;
  std::unique_ptr<TAbakDevice> FDevice;

 public:
  TAbakXparamsLoader Loader;
};

TEST(AbakMapFtp, TheDevicesFileIsSavedUnchangedUnderItsVersion) {
  TFtpCase f(FtpMap());
  ASSERT_TRUE(f.Run());
  EXPECT_TRUE(f.Loader.Success());
  const std::string file = f.Data.Folder() + "/xparams_61.xml";
  EXPECT_EQ(testing::ReadTextFile(file), FtpMap());
  EXPECT_TRUE(testing::RunQuiet({"xmllint", "--noout", file}));
  TXParams* map = GetXParamsByVersion(61);
  ASSERT_NE(map, nullptr);
  EXPECT_NE(map->GetParam("P_VAL_LINE_1"), nullptr);
  EXPECT_EQ(f.Data.Log().Count("Чтение XParams по Modbus"), 0);
  f.ExpectNoPasswordLogged();
}

TEST(AbakMapFtp, FailuresAreLoggedAndSaveNothing) {
  struct TRow {
    const char* Name;
    std::string Served;
    const char* ServerPassword;
    const char* Logged;
  };
  const TRow rows[] = {
      {"wrong password", FtpMap(), "other", "Не удалось установить связь по FTP - "},
      {"missing file", "", kPassword, "Ошибка чтения файла \"A:\\ASSEMBLY\\xparams.XML\" из ИВК АБАК - "},
      {"no map", "<?xml version=\"1.0\"?><root><device/>", kPassword,
       "Ошибка при расшифровки файла базы параметров из ИВК Абак+: "},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TFtpCase f(row.Served, 0, row.ServerPassword);
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(f.Loader.Success());
    EXPECT_TRUE(f.Data.Log().WaitFor(row.Logged));
    EXPECT_TRUE(f.Saved().empty());
    f.ExpectNoPasswordLogged();
  }
}

// The loader gives the client the map size cap; a file over the cap is dropped as it comes.
TEST(AbakMapFtp, TheClientRefusesAFileOverItsCap) {
  testing::TTempFolder served;
  std::ofstream(served.Path() + "/" + ABAK_FTP_MAP_FILE, std::ios::binary) << std::string(5000, ' ');
  test::TModbusSlaveProcess server({std::string(ZORVU_SOURCE_DIR) + "/tests/peers/ftp-server.py", "--root",
                                    served.Path()},
                                   "/usr/bin/python3");
  TFtpClient client;
  TFtpSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = server.Port();
  settings.User = ABAK_DEFAULT_FTP_USER;
  settings.Password = ABAK_DEFAULT_FTP_PASSWORD;
  settings.MaxSize = 4999;
  std::string error, data;
  ASSERT_TRUE(client.Connect(settings, error)) << error;
  EXPECT_FALSE(client.Download(ABAK_FTP_MAP_FILE, data, error));
  EXPECT_EQ(error, "файл больше 4999 байт");
  EXPECT_TRUE(data.empty());
}

TEST(AbakMapFtp, StopEndsASlowDownloadPromptly) {
  // 200 kB at 20 kB a second: ten seconds unless stopped.
  TFtpCase f(FtpMap() + std::string(200000, ' '), 20000);
  f.Loader.Start();
  ASSERT_TRUE(f.DownloadStarted());
  const auto before = std::chrono::steady_clock::now();
  f.Loader.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_TRUE(f.Loader.Finished());
  EXPECT_FALSE(f.Loader.Success());
  EXPECT_TRUE(f.Saved().empty());
}

}  // namespace
}  // namespace zorvu
