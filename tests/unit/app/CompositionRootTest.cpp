// The composition root registers every part, the servers in the order of the update events.
#include "app/CompositionRoot.h"

#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "model/DeviceFactory.h"
#include "model/DeviceTypes.h"
#include "model/ExecuteThreadUnit.h"
#include "model/TagSubscribers.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcua/OpcUaTagUpdates.h"

namespace zorvu {
namespace {

// Registration runs twice, so the size checks below also show that a repeat leaves three
// subscribers and three steps rather than doubling them.
TEST(CompositionRoot, RegistersEveryKindAndTheServersInEventOrder) {
  // The runtime scope lives for the whole test, around both registrations and every check.
  TRuntimeScope runtime;
  RegisterComponents();
  RegisterComponents();  // a second registration replaces, it does not add
  // Each listed kind must be registered; streaming the kind into the failure message names the one
  // that is missing.
  for (TDeviceType kind : {dtSystemInfo, dtSimulation, dtModbus, dtI7017, dtI7041, dtI7043, dtI7050, dtI7012,
                           dtIVTM7M, dtMQTT, dtOPCDAServer})
    EXPECT_TRUE(IsDeviceKindRegistered(kind)) << kind;
  // The subscriber order is the order in which tag change events reach the servers, so indices 0,
  // 1 and 2 are checked by type with dynamic_cast, which gives nullptr for any other class.
  const auto& subscribers = TagChangeSubscribers().Current();
  ASSERT_EQ(subscribers.size(), 3u);
  EXPECT_NE(dynamic_cast<TOpcDaTagUpdates*>(subscribers[0].get()), nullptr) << "OPC DA first";
  EXPECT_NE(dynamic_cast<TMQTTTagPublisher*>(subscribers[1].get()), nullptr) << "then MQTT";
  EXPECT_NE(dynamic_cast<TOpcUaTagUpdates*>(subscribers[2].get()), nullptr) << "then OPC UA";
  // Each step is checked by the flag that places it in the thread's cycle: before the queues,
  // after them, or at thread start and stop.
  const auto steps = ProcessThreadSteps().Steps();
  ASSERT_EQ(steps.size(), 3u) << "the Modbus task pool, the MQTT brokers and the OPC client connections";
  EXPECT_TRUE(steps[0].BeforeQueues) << "pooled exchanges are matched before the queues";
  EXPECT_TRUE(steps[1].AfterQueues) << "MQTT publishes after the queues";
  EXPECT_TRUE(steps[2].Start && steps[2].Stop) << "the connections start and stop with the thread";
}

}  // namespace
}  // namespace zorvu
