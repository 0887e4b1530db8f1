#pragma once
// The device factory: each driver registers a creator for its kinds; the configuration
// makes devices by kind or by keyword through it.
#include <functional>
#include <memory>
#include <string>

#include "model/DeviceTypes.h"

namespace zorvu {

class TDevice;

using TDeviceCreator = std::function<std::unique_ptr<TDevice>(TDeviceType AType)>;

// Replaces the creator of a kind (a null creator removes it).
void RegisterDeviceKind(TDeviceType AType, TDeviceCreator ACreator);
bool IsDeviceKindRegistered(TDeviceType AType);
// A new device of the kind, fully made (both construction phases); nullptr for a kind
// without creator (dtNone, dtChannel, dtMilur107, dtMilur307, and kinds not built yet).
std::unique_ptr<TDevice> CreateDeviceOfType(TDeviceType AType);
// The keyword of a kind; raises "Неизвестный тип устройства" for a kind without one.
std::string GetDeviceTypeString(TDeviceType AType);

}  // namespace zorvu
