// What the FTP client refuses to put into a URL: hosts that are no host name or address,
// and paths that leave the server's folder or carry control characters.
#include <gtest/gtest.h>

#include "platform/FtpClient.h"

namespace zorvu {
namespace {

TEST(FtpClientNames, OnlyPlainHostsAndRelativePathsAreAskedFor) {
  struct TRow {
    const char* Text;
    bool Host;
    bool Path;
  };
  const TRow rows[] = {
      {"192.168.0.10", true, true},
      {"abak-1.plant.local", true, true},
      {"fe80::1", true, true},
      {"A:\\ASSEMBLY\\xparams.XML", false, true},
      {"maps/xparams.xml", false, true},
      {"a..b.xml", true, true},
      {"", false, false},
      {"/etc/passwd", false, false},
      {"\\ASSEMBLY\\xparams.XML", false, false},
      {"..", false, false},
      {"maps/../../secret", false, false},
      {"A:\\ASSEMBLY\\..\\x.xml", false, false},
      {"x.xml\r\nDELE x.xml", false, false},
      {"x\x7F.xml", false, false},
      {"user@host", false, true},
      {"host/path", false, true},
      {"host name", false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(IsSafeFtpHost(row.Text), row.Host);
    EXPECT_EQ(IsSafeFtpPath(row.Text), row.Path);
  }
}

TEST(FtpClientNames, AnUnsafeHostFailsTheConnectionWithoutAnyRequest) {
  TFtpClient client;
  TFtpSettings settings;
  settings.Host = "127.0.0.1/x?";
  std::string error;
  EXPECT_FALSE(client.Connect(settings, error));
  EXPECT_FALSE(error.empty());
  std::string data;
  EXPECT_FALSE(client.Download("x.xml", data, error));
}

}  // namespace
}  // namespace zorvu
