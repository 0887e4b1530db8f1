// The present serial ports from a fake sysfs tree, and the port names the channels editor
// takes from display names.
#include "platform/SerialPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// Builds a fake sysfs and /dev layout inside a temporary folder. sys/class/tty entries link
// through a device symlink into sys/devices, an optional type file can be added, and
// dev/serial/by-id links point back at dev/<tty>. Roots points the listing code at this tree.
class TFakeTtyTree {
 public:
  TFakeTtyTree() {
    Roots.ClassTty = Folder / "sys/class/tty";
    Roots.SerialById = Folder / "dev/serial/by-id";
    fs::create_directories(Roots.ClassTty);
  }
  // A tty whose device directory lies under sys/devices/<ADevicePath>.
  void Tty(const std::string& AName, const std::string& ADevicePath, const std::string& AType = "") {
    // With an empty ADevicePath this is just sys/devices itself, and no device link is made, which
    // models a virtual terminal.
    const fs::path device = Folder / ("sys/devices/" + ADevicePath);
    fs::create_directories(device);
    const fs::path tty = fs::path(Roots.ClassTty) / AName;
    fs::create_directories(tty);
    // The device link is what the first test relies on to tell real ports from ttys without
    // hardware.
    if (!ADevicePath.empty()) fs::create_directory_symlink(device, tty / "device");
    // The type file holds a number followed by a newline. The test shows that "4" keeps the port
    // and "0" drops it.
    if (!AType.empty()) Write(tty / "type", AType + "\n");
  }
  void Write(const fs::path& APath, const std::string& AText) {
    fs::create_directories(APath.parent_path());
    std::ofstream(APath) << AText;
  }
  void ById(const std::string& ALink, const std::string& ATty) {
    fs::create_directories(Roots.SerialById);
    // The relative target "../../<tty>" resolves from dev/serial/by-id to dev/<tty> inside the
    // same fake tree.
    fs::create_symlink("../../" + ATty, fs::path(Roots.SerialById) / ALink);
  }
  testing::TTempFolder Folder;
  TSerialPortRoots Roots;
};

// Expected results: tty0, with no device, and ttyS1, with type 0, are left out. ttyACM0 is
// described by its by-id link name. ttyUSB0 takes the product file from the 1-1 directory above
// its device directory. ttyS0 gets a generic description. Each entry reads "<description>
// (/dev/<name>)", and the list is in device-path order.
TEST(SerialPortsTest, ListsPortsWithADeviceAndTheirDescriptions) {
  TFakeTtyTree tree;
  tree.Tty("tty0", "");                                     // a virtual terminal: no device
  tree.Tty("ttyS0", "platform/serial8250/tty/ttyS0", "4");  // a 16550A
  tree.Tty("ttyS1", "platform/serial8250/tty/ttyS1", "0");  // no UART behind it
  tree.Tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  tree.Write(tree.Folder / "sys/devices/pci0/usb1/1-1/product", "USB-Serial Controller\n");
  tree.Tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
  tree.ById("usb-Arduino_Uno_7563-if00", "ttyACM0");
  const std::vector<std::string> names = ListSerialPortDisplayNames(tree.Roots);
  EXPECT_EQ(names, (std::vector<std::string>{"usb-Arduino_Uno_7563-if00 (/dev/ttyACM0)",
                                             "Последовательный порт (/dev/ttyS0)",
                                             "USB-Serial Controller (/dev/ttyUSB0)"}));
  // Port names are recovered from the parenthesised device path of each display name.
  EXPECT_EQ(PortNamesFromDisplayNames(names),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
}

TEST(SerialPortsTest, NoTreeNoPorts) {
  TFakeTtyTree tree;
  EXPECT_TRUE(ListSerialPortDisplayNames(tree.Roots).empty());
  // A missing tty class folder gives an empty list, as an empty one does, rather than an error.
  tree.Roots.ClassTty = tree.Folder / "missing";
  EXPECT_TRUE(ListSerialPortDisplayNames(tree.Roots).empty());
}

TEST(SerialPortsTest, PortNameIsTheLastParenthesisedPart) {
  struct TCase {
    const char* Display;
    const char* Port;
  };
  // Only COM names count; LPT1 and a name without parentheses give "". When there are several
  // groups the last one is used, so "(standard)" loses to "(COM7)". An unclosed final parenthesis
  // still yields COM9, and a display name with "<->" yields nothing.
  constexpr TCase cases[] = {
      {"USB-SERIAL CH340 (COM5)", "COM5"},
      {"ECP Printer Port (LPT1)", ""},
      {"Serial <-> Ethernet (COM3)", ""},
      {"Bluetooth link (standard) (COM7)", "COM7"},
      {"Communications Port", ""},
      {"", ""},
      {"lpt lower case (COM2)", "COM2"},
      {"Unclosed (COM9", "COM9"},
  };
  for (const TCase& c : cases) EXPECT_EQ(PortNameFromDisplayName(c.Display), c.Port) << c.Display;
}

TEST(SerialPortsTest, PortNamesAreSortedAndListedOnce) {
  // The order is plain string order, so COM10 sorts before COM2. Duplicate COM2 appears once, and
  // LPT1 is dropped.
  EXPECT_EQ(PortNamesFromDisplayNames({"B (COM2)", "A (COM10)", "C (COM2)", "ECP (LPT1)"}),
            (std::vector<std::string>{"COM10", "COM2"}));
  EXPECT_TRUE(PortNamesFromDisplayNames({}).empty());
}

}  // namespace
}  // namespace zorvu
