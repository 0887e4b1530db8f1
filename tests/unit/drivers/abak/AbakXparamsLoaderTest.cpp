// The map loader against the map simulator over TCP (MBAP and RTU over IP) and a pseudo-
// terminal: the records it asks for, the bytes it saves, the replies it refuses, the lines it
// logs when the device is away, and a Stop in the middle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AbakMapSim.h"
#include "SimPeer.h"
#include "channels/ComPort.h"
#include "channels/TCPChannel.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/abak/AbakXparamsLoader.h"
#include "drivers/abak/XParamsList.h"
#include "tests/unit/FrameBytes.h"
#include "tests/unit/drivers/abak/AbakTestSupport.h"

namespace zorvu {
namespace {

using sim::TAbakMapReply;
using sim::TAbakMapSim;
using sim::TSimPeer;

// A Windows-1251 map of version 57 with Cyrillic captions, in four records of 250 bytes.
std::string DeviceMap(const std::string& AVersion = "57") {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root version=\"" + AVersion +
      "\"><device><mgroup caption=\"\xCB\xE8\xED\xE8\xFF\" regbase=\"1\" objnum=\"2\"><msubgroup regsubbase=\"+0\">"
      "<param tag=\"P_VAL_LINE\"><pName>\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5</pName><address>++0</address>"
      "<type>float</type></param></msubgroup></mgroup></device>";
  // Pads with a comment so the whole text is 838 bytes, which takes four 250-byte records. The
  // text before the pad must stay under 820 bytes, since the pad length is 820 less its size.
  text += "<!--" + std::string(820 - text.size(), '-').replace(0, 1, " ") + "-->\r\n</root>\r\n";
  return text;
}

class LoaderFixture {
 public:
  enum TLine { Tcp, RtuOverIp, Pty };
  // Only the plain TCP line speaks MBAP to the simulator; RtuOverIp uses the same TCP peer with
  // RTU frames, and Pty uses a serial line.
  LoaderFixture(TLine ALine, std::string AText = DeviceMap())
      : Line(ALine), Sim(std::make_shared<TAbakMapSim>(std::move(AText), ALine == Tcp)) {
    Device = MakeDevice<TAbakDevice>();
    Device->SetName("Abak");
    // Unit 3 shows as the 03 of each request.
    Device->SetID(3);
    // One try and a 10 ms delay between tries keep failing readings short.
    Device->SetTryCount(1);
    Device->SetTryDelay(10);
    if (ALine == Pty) {
      Peer = TSimPeer::OnPty(Sim);
      auto channel = std::make_unique<TSerialChannel>();
      channel->SetPortName(Peer->Path());
      Channel = std::move(channel);
    } else {
      Peer = TSimPeer::OnTcp(Sim);
      auto channel = std::make_unique<TEthernetChannel>();
      channel->SetHost("127.0.0.1");
      channel->SetPort(Peer->Port());
      Channel = std::move(channel);
      Device->SetRTUOverIP(0, ALine == RtuOverIp);
    }
    // With the interval below, a reply may take 400 ms plus 255 × 2 = 510 ms on the
    // pseudo-terminal, or 400 ms plus 255 × 30 = 7650 ms over TCP, both inside Run's 10 seconds.
    Channel->SetTimeout(400);
    // The line waits up to 255 intervals past the time-out for a reply.
    Channel->SetInterval(ALine == Pty ? 2 : 30);
    // Both must be set before Start; the loader only borrows them, and the member order below
    // keeps them alive for it.
    Loader.SetChannel(Channel.get());
    Loader.SetDevice(Device.get());
  }
  // Starts the loader and polls Finished every 5 ms for at most 10 seconds. Stop runs either way,
  // and the result is Finished as it stands after Stop.
  bool Run() {
    Loader.Start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Loader.Finished() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Loader.Stop();
    return Loader.Finished();
  }
  // The record numbers asked for, in order.
  std::vector<int> Records() const {
    std::vector<int> records;
    // An MBAP request has six header bytes before the unit. After that, unit, function and the two
    // file bytes come before the record, high byte first, so 03 14 00 01 00 02 reads as record 2.
    const size_t at = Line == Tcp ? 6 : 0;
    for (const std::string& request : Peer->Requests())
      records.push_back((static_cast<uint8_t>(request[at + 4]) << 8) | static_cast<uint8_t>(request[at + 5]));
    return records;
  }
  // The files of the map folder besides the built-in map a new device writes there.
  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form turns a missing folder into an empty list instead of an exception.
    for (std::filesystem::directory_iterator it(Data.Folder(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() != "xparams_42.xml") names.push_back(it->path().filename().string());
    return names;
  }

  TLine Line;
  test::TAbakDataFolder Data;
  std::shared_ptr<TAbakMapSim> Sim;
  std::unique_ptr<TSimPeer> Peer;
  std::unique_ptr<TChannel> Channel;
  std::unique_ptr<TAbakDevice> Device;
  // Declared last, so it is destroyed first, before the channel and device it points to; Data goes
  // last, keeping the folder and runtime scope alive for them all.
  TAbakXparamsLoader Loader;
};

TEST(AbakXparamsLoader, ReadsTheMapRecordByRecordAndSavesItsBytesUnchanged) {
  struct TRow {
    const char* Name;
    LoaderFixture::TLine Line;
    bool EnableFtp;
  };
  for (const TRow& row : {TRow{"mbap", LoaderFixture::Tcp, false}, TRow{"rtu over ip, ftp allowed",
                                                                         LoaderFixture::RtuOverIp, true},
                          TRow{"serial line", LoaderFixture::Pty, true}}) {
    SCOPED_TRACE(row.Name);
    LoaderFixture f(row.Line);
    // Whether FTP is allowed or not, the same five records are read over the line.
    f.Loader.SetEnableFTP(row.EnableFtp);
    // Made before the loader saves, so the list shows that it is rescanned.
    RefreshXParamsList(true);
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(f.Loader.Success());
    // Record 0 says 3: records 1 to 4 carry the text; pages 0 to 4 of 3.
    EXPECT_EQ(f.Records(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(f.Loader.Position(), 4);
    EXPECT_EQ(f.Loader.MaxPosition(), 3);
    const std::vector<std::string> requests = f.Peer->Requests();
    ASSERT_FALSE(requests.empty());
    const std::vector<uint8_t> first(requests[0].begin(), requests[0].end());
    // The first transaction identifier is 1, the unit 3 and the record 0.
    if (row.Line == LoaderFixture::Tcp)
      EXPECT_EQ(first, testkit::Hex("01 00 00 00 00 06 03 14 00 01 00 00"));
    else
      EXPECT_EQ(first, testkit::WithCrc(testkit::Hex("03 14 00 01 00 00")));
    const std::string file = f.Data.Folder() + "/xparams_57.xml";
    // The saved file matches the device text byte for byte, Windows-1251 captions and padding
    // included.
    EXPECT_EQ(testing::ReadTextFile(file), DeviceMap());
    EXPECT_EQ(f.SavedFiles(), std::vector<std::string>{"xparams_57.xml"});
    EXPECT_EQ(XParamsList().GetVersion(0), 57u);
    TXParams* map = GetXParamsByVersion(57);
    ASSERT_NE(map, nullptr);
    // The entry comes back under the suffix _2 of its mgroup's objnum.
    EXPECT_NE(map->GetParam("P_VAL_LINE_2"), nullptr);
    EXPECT_TRUE(f.Data.Log().WaitFor("Чтение XParams по Modbus"));
  }
}

TEST(AbakXparamsLoader, HostileRepliesFailTheReadingAndSaveNothing) {
  struct TRow {
    const char* Name;
    LoaderFixture::TLine Line;
    TAbakMapReply Reply;
    const char* Logged;
  };
  const TRow rows[] = {
      {"longer than the reply buffer", LoaderFixture::Tcp, TAbakMapReply::Oversize, "ответ длиннее 256"},
      {"count beyond the bytes", LoaderFixture::Tcp, TAbakMapReply::CountBeyond, "больше пришедших"},
      {"length beyond the bytes", LoaderFixture::Tcp, TAbakMapReply::LengthBeyond, "длина"},
      {"exception", LoaderFixture::Tcp, TAbakMapReply::Exception, "исключение Modbus 2"},
      {"longer than the receive buffer", LoaderFixture::Tcp, TAbakMapReply::Flood, "ответ длиннее 3000"},
      {"other transaction identifier", LoaderFixture::Tcp, TAbakMapReply::OtherId, "чужой идентификатор"},
      {"rtu over ip, exception", LoaderFixture::RtuOverIp, TAbakMapReply::Exception, "исключение Modbus 2"},
      // The line takes 255 bytes of a reply: the rest is cut off and the CRC fails.
      {"serial, longer than the reply buffer", LoaderFixture::Pty, TAbakMapReply::Oversize, "ошибка CRC"},
      {"serial, count beyond the bytes", LoaderFixture::Pty, TAbakMapReply::CountBeyond, "больше пришедших"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    LoaderFixture f(row.Line);
    // Records 0 and 1 are answered normally, and the reply chosen here is what record 2 gets, as
    // the record list below shows.
    f.Sim->SetReply(row.Reply, 2);
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(f.Loader.Success());
    // Two attempts at record 2, then the reading stops.
    EXPECT_EQ(f.Records(), (std::vector<int>{0, 1, 2, 2}));
    EXPECT_TRUE(f.Data.Log().WaitFor(row.Logged, 2));
    // A failed reading saves nothing, not even the records already read.
    EXPECT_TRUE(f.SavedFiles().empty());
  }
}

TEST(AbakXparamsLoader, TextsThatAreNoMapOrTooLargeAreNotSaved) {
  struct TRow {
    const char* Name;
    std::string Text;
    int PageCount;  // -1: the text's own
    const char* Logged;
  };
  // Version 0 and a version that does not read as a number are refused like text with no XML;
  // 60000 pages is refused before any text record is asked for.
  const TRow rows[] = {
      {"no xml", std::string(600, 'x'), -1, "Ошибка при расшифровки файла базы параметров из ИВК Абак+: "},
      {"version 0", DeviceMap("0"), -1, "Ошибка при расшифровки файла базы параметров из ИВК Абак+: "},
      {"a value that does not read", DeviceMap("x"), -1,
       "Ошибка при расшифровки файла базы параметров из ИВК Абак+: "},
      {"more pages than a map can hold", DeviceMap(), 60000, "60000 страниц больше предела"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    LoaderFixture f(LoaderFixture::Tcp, row.Text);
    if (row.PageCount >= 0) f.Sim->SetPageCount(static_cast<uint16_t>(row.PageCount));
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(f.Loader.Success());
    EXPECT_TRUE(f.Data.Log().WaitFor(row.Logged));
    EXPECT_TRUE(f.SavedFiles().empty());
    if (row.PageCount >= 0) {
      EXPECT_EQ(f.Records(), std::vector<int>{0});
    }
  }
}

TEST(AbakXparamsLoader, ADeviceThatIsAwayFailsWithItsLogLine) {
  {
    // Nothing listens on the port any more.
    LoaderFixture f(LoaderFixture::Tcp);
    // The peer stops listening, so the connection itself fails.
    f.Peer->Drop();
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(f.Loader.Success());
    EXPECT_TRUE(f.Data.Log().WaitFor("Ошибка чтения конфигурации устройства \"Abak\": Нет связи с устройством"));
  }
  {
    // A line that never answers.
    LoaderFixture f(LoaderFixture::Pty);
    f.Peer->SetFault(sim::TFault::Silent);
    ASSERT_TRUE(f.Run());
    EXPECT_FALSE(f.Loader.Success());
    // Record 0 is sent twice, then the reading gives up.
    EXPECT_EQ(f.Records(), (std::vector<int>{0, 0}));
    EXPECT_TRUE(f.Data.Log().WaitFor("TModbusArchiveRTU.SendRecieve Обрыв связи с устройством"));
  }
}

TEST(AbakXparamsLoader, StopEndsAReadingThatWaitsForALateDevice) {
  for (LoaderFixture::TLine line : {LoaderFixture::Tcp, LoaderFixture::Pty}) {
    SCOPED_TRACE(line == LoaderFixture::Tcp ? "tcp" : "pty");
    LoaderFixture f(line);
    // A time-out and try delay of 20 s and a reply 30 s late mean only Stop can end the reading
    // within the two seconds allowed below.
    f.Channel->SetTimeout(20000);
    f.Device->SetTryDelay(20000);
    f.Peer->SetFault(sim::TFault::Late, 30000);
    f.Loader.Start();
    // Stop is called only once the first request is out, so it lands while the loader waits for
    // the reply.
    ASSERT_TRUE(f.Peer->WaitRequests(1));
    const auto before = std::chrono::steady_clock::now();
    f.Loader.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(f.Loader.Finished());
    EXPECT_FALSE(f.Loader.Success());
    EXPECT_TRUE(f.SavedFiles().empty());
  }
}

}  // namespace
}  // namespace zorvu
