/*
 * Loads a channel list from XML through the kinds registered by RegisterChannelKinds, then saves
 * each loaded channel into a fresh config tree and reads its type attribute back.
 */
#include "channels/ChannelKinds.h"

#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigChannels.h"
#include "model/ConfigTree.h"
#include "model/DeviceChannel.h"

using namespace zorvu;

// Each kind's keyword makes its channel, which then writes the same keyword back;
// an unknown keyword makes nothing.
TEST(ConfigChannels, KindsLoadByKeywordAndSaveTheirKeyword) {
  TRuntimeScope scope;
  RegisterChannelKinds();
  std::unique_ptr<IConfigChannels> channels = CreateConfigChannels();
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc,
                          "<channels><channel type=\"serial\" name=\"Линия\"/>"
                          "<channel type=\"ethernet\" name=\"Клиент\"/>"
                          "<channel type=\"tcpserver\" name=\"Сервер\"/>"
                          "<channel type=\"radio\" name=\"Нет\"/></channels>"));
  std::vector<std::string> names;
  for (pugi::xml_node node : doc.first_child().children("channel")) {
    std::string name;
    // The radio element fails to load, so names and the list hold three entries in document order.
    if (channels->LoadChannel(node, name)) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Линия", "Клиент", "Сервер"}));
  ASSERT_EQ(channels->Count(), 3);
  const char* keywords[] = {"serial", "ethernet", "tcpserver"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(channels->GetChannel(i)->Name(), names[i]);
    // Only the serial channel at index 0 has serial port settings; the other two return null.
    EXPECT_EQ(channels->GetChannel(i)->SerialPortSettings() != nullptr, i == 0) << keywords[i];
    TXmlConfig config;
    // Each channel is saved into its own fresh config root, whose type attribute must match the
    // keyword that loaded it.
    channels->SaveChannel(i, *config.GetRoot());
    EXPECT_EQ(std::string(config.Document().child("root").attribute("type").value()), keywords[i]);
  }
  // Clear leaves the list with no channels.
  channels->Clear();
  EXPECT_EQ(channels->Count(), 0);
}
