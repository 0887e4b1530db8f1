/*
 * Builds, copies and stores the tree of a concentrator's structure: meters keyed by number, each
 * meter's groups in the order they were added, and each group's channels. Assign clears the target
 * and copies the whole tree, giving every copied child the new owner as its parent. Save writes
 * this tree under a "uspd" element and Load rebuilds it from the same layout. Load goes through
 * AddGroup and AddCounter, so a duplicate group name within a meter, or a duplicate meter number,
 * throws.
 */
#include "drivers/meters2/upi/UpiUspd.h"

#include <fmt/format.h>

#include <stdexcept>

#include "foundation/Value.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {

void TUpiChannel::Assign(const TUpiChannel& ASource) {
  // AssignItem copies only the name, so the Selected mark is not copied; the target keeps its own
  // mark.
  AssignItem(ASource);
  ParamIndex = ASource.ParamIndex;
  Number = ASource.Number;
  DeviceNumber = ASource.DeviceNumber;
  Command = ASource.Command;
  Tariff = ASource.Tariff;
  CurrentValues = ASource.CurrentValues;
}

TUpiChannel* TUpiGroup::AddChannel(std::unique_ptr<TUpiChannel> AChannel) {
  FChannels.push_back(std::move(AChannel));
  return FChannels.back().get();
}

void TUpiGroup::Assign(const TUpiGroup& ASource) {
  AssignItem(ASource);
  // Existing channels are dropped first. Each copy is built with this group as its parent, not the
  // source's group.
  FChannels.clear();
  for (const auto& channel : ASource.FChannels) {
    auto copy = std::make_unique<TUpiChannel>(this);
    copy->Assign(*channel);
    FChannels.push_back(std::move(copy));
  }
}

TUpiGroup* TUpiCounterUnit::FindGroup(const std::string& AName) const {
  // A linear search by exact name; the first match is returned.
  for (const auto& group : FGroups)
    if (group->Name() == AName) return group.get();
  return nullptr;
}

TUpiGroup* TUpiCounterUnit::AddGroup(const std::string& AName) {
  if (FindGroup(AName)) throw std::runtime_error(fmt::format("Группа \"{}\" счетчика {} уже есть", AName, Number));
  auto group = std::make_unique<TUpiGroup>(this);
  group->SetName(AName);
  FGroups.push_back(std::move(group));
  return FGroups.back().get();
}

void TUpiCounterUnit::Assign(const TUpiCounterUnit& ASource) {
  AssignItem(ASource);
  Serial = ASource.Serial;
  Number = ASource.Number;
  NetNum = ASource.NetNum;
  ChannelsCount = ASource.ChannelsCount;
  FGroups.clear();
  for (const auto& group : ASource.FGroups) {
    auto copy = std::make_unique<TUpiGroup>(this);
    copy->Assign(*group);
    FGroups.push_back(std::move(copy));
  }
}

TUpiCounterUnit* TUpiUspd::AddCounter(std::unique_ptr<TUpiCounterUnit> ACounter) {
  // The number is read before the pointer is moved into the map. The map keeps meters in ascending
  // number order whatever order they were added in.
  const uint16_t number = ACounter->Number;
  auto [it, added] = FCounters.emplace(number, std::move(ACounter));
  if (!added) throw std::runtime_error(fmt::format("Счетчик с номером {} уже есть", number));
  return it->second.get();
}

// Name and Selected are not touched; only the structure, the device types, the object name and the
// serial are reset.
void TUpiUspd::Clear() {
  FCounters.clear();
  FDeviseTypes.clear();
  ObjectName.clear();
  Serial = 0;
}

void TUpiUspd::Assign(const TUpiUspd& ASource) {
  AssignItem(ASource);
  // Clearing first means counters already in the target never mix with the copied ones.
  Clear();
  Serial = ASource.Serial;
  ObjectName = ASource.ObjectName;
  FDeviseTypes = ASource.FDeviseTypes;
  for (const auto& [number, counter] : ASource.FCounters) {
    auto copy = std::make_unique<TUpiCounterUnit>();
    copy->Assign(*counter);
    FCounters.emplace(number, std::move(copy));
  }
}

void TUpiUspd::Save(INode& ADeviceNode) const {
  // With no meters, nothing is written at all, not even the serial or the object name.
  if (FCounters.empty()) return;
  INodePtr uspd = ADeviceNode.AppendNode("uspd");
  uspd->AppendNumber("serial", Value(Serial));
  uspd->AppendString("objname", ObjectName);
  for (const auto& [number, counter] : FCounters) {
    INodePtr c = uspd->AppendNode("counter");
    c->AppendString("name", counter->Name());
    c->AppendNumber("serial", Value(counter->Serial));
    c->AppendNumber("num", Value(counter->Number));
    c->AppendNumber("nnum", Value(counter->NetNum));
    c->AppendNumber("chcnt", Value(counter->ChannelsCount));
    for (const auto& group : counter->Groups()) {
      INodePtr g = c->AppendNode("ugroup");
      g->AppendString("name", group->Name());
      for (const auto& channel : group->Channels()) {
        INodePtr ch = g->AppendNode("chan");
        ch->AppendString("name", channel->Name());
        ch->AppendNumber("index", Value(static_cast<int32_t>(channel->ParamIndex)));
        ch->AppendNumber("num", Value(channel->Number));
        ch->AppendNumber("dnum", Value(channel->DeviceNumber));
        ch->AppendNumber("cmd", Value(channel->Command));
        // The attribute is spelled "tarrif" here and in Load; both must stay the same for a saved
        // structure to load.
        ch->AppendNumber("tarrif", Value(channel->Tariff));
        ch->AppendBool("current", channel->CurrentValues);
      }
    }
  }
}

std::unique_ptr<TUpiUspd> TUpiUspd::Load(const pugi::xml_node& ADeviceNode) {
  const pugi::xml_node node = ADeviceNode.child("uspd");
  if (!node) return nullptr;
  auto uspd = std::make_unique<TUpiUspd>();
  uspd->ObjectName = GetXmlAttribute(node, "objname", "");
  uspd->Serial = GetXmlAttribute<uint32_t>(node, "serial", 0);
  // Every element child is taken as a meter, every element under a meter as a group, and every
  // element under a group as a channel. The tag names are not checked, and text and comment nodes
  // are skipped.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto counter = std::make_unique<TUpiCounterUnit>();
    counter->SetName(GetXmlAttribute(c, "name", ""));
    counter->Serial = GetXmlAttribute<uint32_t>(c, "serial", 0);
    counter->Number = GetXmlAttribute<uint16_t>(c, "num", 0);
    counter->NetNum = GetXmlAttribute<uint16_t>(c, "nnum", 0);
    counter->ChannelsCount = GetXmlAttribute<uint16_t>(c, "chcnt", 0);
    for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) {
      if (g.type() != pugi::node_element) continue;
      TUpiGroup* group = counter->AddGroup(GetXmlAttribute(g, "name", ""));
      for (pugi::xml_node ch = g.first_child(); ch; ch = ch.next_sibling()) {
        if (ch.type() != pugi::node_element) continue;
        auto channel = std::make_unique<TUpiChannel>(group);
        channel->SetName(GetXmlAttribute(ch, "name", ""));
        channel->ParamIndex = GetXmlAttribute<int32_t>(ch, "index", 0);
        channel->Number = GetXmlAttribute<uint16_t>(ch, "num", 0);
        channel->DeviceNumber = GetXmlAttribute<uint16_t>(ch, "dnum", 0);
        channel->Command = GetXmlAttribute<uint16_t>(ch, "cmd", 0);
        channel->Tariff = GetXmlAttribute<uint8_t>(ch, "tarrif", 0);
        channel->CurrentValues = GetXmlAttribute<bool>(ch, "current", false);
        group->AddChannel(std::move(channel));
      }
    }
    // A duplicate meter number throws here. The structure built so far is owned by a unique_ptr
    // and is freed as the exception leaves.
    uspd->AddCounter(std::move(counter));
  }
  return uspd;
}

}  // namespace zorvu
