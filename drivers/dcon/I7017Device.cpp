/*
 * Drives the I-7017 family. A single read block sends "#AA", and its '>' reply fills the analog
 * tags in order. The reply is decoded as signed reals or as four-digit hex words, depending on the
 * data format. The model sets the number of channels and therefore tags, and LoadModel reads the
 * model and format before the tags are made.
 */
#include "drivers/dcon/I7017Device.h"

#include <fmt/format.h>

#include "drivers/dcon/DconFrame.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

int TI7017Device::ChannelCount(TI7017Type AType) {
  switch (AType) {
    case I7017Z10: return 10;
    case I7017Z20: return 20;
    // Every model other than Z10 and Z20 has 8 channels.
    default: return 8;
  }
}

void TI7017Device::InitDefaults() {
  TDCONDevice::InitDefaults();
  FDeviceType = dtI7017;
  FDataFormat = dconReal;
  FI7017 = I7017CRF;
  RebuildTags();
  CreateBlocks();
}

void TI7017Device::CreateBlocks() {
  FReadBlocks->Clear();
  // The block uses command 0, the only one ParseAnswer accepts.
  AddReadBlock(0, "");
}

void TI7017Device::RebuildTags() {
  ClearTags();
  AddGroup("AI");
  CreateTags();
}

void TI7017Device::CreateTags() {
  TGroup* group = AddGroup("AI");
  for (int i = 1; i <= ChannelCount(FI7017); ++i)
    AddFixedTag(fmt::format("AI{:02d}", i), fmt::format("Аналоговый вход №{}", i), varSingle, atRead, group);
}

std::string TI7017Device::MakeReadRequest(TDCONBlock*) { return "#" + AddressText(); }

bool TI7017Device::ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) {
  if (ABlock->Cmd() != 0) return false;
  if (AReply.empty() || AReply[0] != '>') {
    WrongReply(AQuality);
    return false;
  }
  const std::string_view data = DconReplyData(AReply);
  // The tag count caps how many values are decoded. Extra values are ignored, and tags left
  // without a value keep their old one.
  const size_t count = static_cast<size_t>(FTags->Count());
  if (FDataFormat == dconHex) {
    const auto values = DecodeDconHexWords(data, count);
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) SetGood(TagAt(static_cast<int>(i)), Value(static_cast<float>(*values[i])));
  } else {
    const auto values = DecodeDconReals(data, count);
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) SetGood(TagAt(static_cast<int>(i)), Value(static_cast<float>(*values[i])));
  }
  return true;
}

// There is only one block, so every tag takes its quality.
void TI7017Device::SetBlockQuality(TBlock*, uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

std::unique_ptr<TDevice> TI7017Device::CloneSelf() const {
  auto device = MakeDevice<TI7017Device>();
  device->Assign(*this);
  return device;
}

void TI7017Device::AssignModel(const TDCONDevice& ASource) {
  FI7017 = static_cast<const TI7017Device&>(ASource).FI7017;
}

void TI7017Device::LoadModel(const pugi::xml_node& ANode) {
  FI7017 = static_cast<TI7017Type>(GetXmlIntAttribute(ANode, "moduletype", 0, 0, I7017Z20));
  // Only a format of 1 selects hex; any other value selects reals.
  FDataFormat = GetXmlIntAttribute(ANode, "format", 0, 0, 1) == 1 ? dconHex : dconReal;
}

void TI7017Device::SaveModel(INode& ANode) const {
  ANode.AppendNumber("format", Value(uint8_t(FDataFormat)));
  ANode.AppendNumber("moduletype", Value(uint8_t(FI7017)));
}

}  // namespace zorvu
