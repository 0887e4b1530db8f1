#pragma once
// What the configuration needs of its OPC client connections ("opcdaservers",
// "opcuaservers"). The connection classes live above the model, so the clients part
// registers a factory of its list here; a section whose kind the list does not take is
// kept as it was read.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace zorvu {

class INode;
class IDeviceConfiguration;

enum TOpcServersKind : int { oskDA = 0, oskUA = 1 };

class IConfigOpcServers {
 public:
  virtual ~IConfigOpcServers() = default;
  virtual bool TakesKind(TOpcServersKind AKind) const = 0;
  // Makes a connection of the kind from one "server" element and appends it; raises when
  // its settings do not read (nothing is appended then).
  virtual void LoadServer(TOpcServersKind AKind, const pugi::xml_node& ANode) = 0;
  // One "server" child of ASection per connection of the kind.
  virtual void SaveServers(TOpcServersKind AKind, INode& ASection) const = 0;
  virtual void Clear() = 0;
  // The names of the connections of the kind, in configuration order.
  virtual std::vector<std::string> ServerNames(TOpcServersKind AKind) const = 0;
};

using TConfigOpcServersFactory = std::function<std::unique_ptr<IConfigOpcServers>()>;
// The clients part's list; a null factory puts back a list that takes no kind.
void RegisterConfigOpcServers(TConfigOpcServersFactory AFactory);
std::unique_ptr<IConfigOpcServers> CreateConfigOpcServers();
// The connections of a configuration (published, or being loaded); nullptr for none.
IConfigOpcServers* ConfigOpcServersOf(const IDeviceConfiguration* AConfig);

}  // namespace zorvu
