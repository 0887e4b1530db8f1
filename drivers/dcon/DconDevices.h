#pragma once
// Registers the DCON module kinds (I-7017, I-7041, I-7043, I-7050, I-7012) with the device
// factory; called once at program start-up.
namespace zorvu {
void RegisterDconDeviceKinds();
}
