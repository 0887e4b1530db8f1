#pragma once
// The window's own clipboard of cut and copied objects, and the naming rule of copies. The
// clipboard keeps identities, not pointers: a device by its session identity, a device group
// by its full name, a tag group or tag by its device and its full name there. A paste finds
// each again and skips what is gone, so a delete or an edit between copy and paste never
// leaves it holding a freed object.
#include <functional>
#include <string>
#include <vector>

#include "foundation/Guid.h"

namespace zorvu {
class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;
class TTag;
}  // namespace zorvu

namespace zorvu::gui {

enum class TClipKind { ckDevice, ckDeviceGroup, ckTagGroup, ckTag };

struct TClipItem {
  TClipKind Kind = TClipKind::ckDevice;
  // The device (of a device, a tag group or a tag).
  TGUID Device;
  // A device group's full name; a tag group's full name in its device; a tag's full name.
  std::string FullName;
};

TClipItem ClipItemOf(const TDevice& ADevice);
TClipItem ClipItemOf(const TDeviceGroup& AGroup);
TClipItem ClipItemOf(const TDevice& ADevice, const TGroup& ATagGroup);
TClipItem ClipItemOf(const TDevice& ADevice, const TTag& ATag);

// The objects found again (null: gone).
TDevice* FindClipDevice(const TConfiguration& AConfig, const TClipItem& AItem);
TDeviceGroup* FindClipDeviceGroup(const TConfiguration& AConfig, const TClipItem& AItem);
TGroup* FindClipTagGroup(const TConfiguration& AConfig, const TClipItem& AItem);
TTag* FindClipTag(const TConfiguration& AConfig, const TClipItem& AItem);

constexpr const char* COPY_PREFIX = "Копия ";
constexpr const char* NESTED_COPY_TEXT = "Копирование во вложенную группу не допускается";

// A run of decimal digits plus one, of any length; leading zeros are dropped ("007" gives
// "8", "" counts as 0).
std::string IncrementDecimal(const std::string& ADigits);
// The naming rule: the name while it collides becomes its trailing number plus 1, plus 2 ...
// or, without trailing digits, "Копия " in front, again and again.
std::string MakeCopyName(const std::string& AName, const std::function<bool(const std::string&)>& ACollides);

// A duplicated tag takes the address after its source's: an Enron point after the source's
// points; a Bool in a register space the next bit (after bit 15 bit 0 of the next register),
// read and write each on their own; any other Modbus tag the registers after the source's.
// An address that would pass 65535 stays where it is. Other tags are left as they are.
void StepDuplicatedAddress(TTag& ANew, const TTag& ASource, const TDevice& ASourceDevice);

// The full names of the device's tags, each line ended by CR LF.
std::string TagNamesText(const TDevice& ADevice);

}  // namespace zorvu::gui
