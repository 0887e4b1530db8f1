#pragma once
// The one place that plugs the parts into the runtime: every device kind, channel kind and
// server, and the configuration's start-up. Each library offers its own registration; this
// calls them in the order that matters (the servers' order is the order of the tags'
// update events: OPC DA, MQTT, OPC UA).
namespace zorvu {

void RegisterComponents();
// The windowed runner's body (the main window); in the program only, where Qt is linked.
void RegisterWindowedRunner();

}  // namespace zorvu
