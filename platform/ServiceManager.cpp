// systemd's manager over sd-bus.
#include "platform/ServiceManager.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/SystemError.h"

namespace zorvu {

namespace {

// Every manager call goes to this bus name and object; the state properties are read on the unit
// object path that LoadUnit returns, through the unit interface.
constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// A manager that does not answer within this long counts as failed.
constexpr uint64_t kCallTimeoutUs = 10'000'000;
// Enabling a unit file may wait for the administrator's password (polkit's agent asks).
constexpr uint64_t kUnitFileTimeoutUs = 60'000'000;
// ServiceUnitName checks the length after ".service" is added, so a 248-character name without a
// suffix becomes 256 characters and is rejected.
constexpr size_t kMaxUnitNameLength = 255;

// A name that ends in any of these is taken as a unit of that type and is kept as it is:
// "cron.timer" stays, while "cron" becomes "cron.service".
constexpr const char* kUnitSuffixes[] = {".service", ".socket", ".device", ".mount", ".automount", ".swap",
                                         ".target",  ".path",   ".timer",  ".slice", ".scope"};

// One record of the manager's ListUnits: name, description, load, active and sub state,
// following unit, object path, job id, type and path.
constexpr const char* kUnitRecord = "(ssssssouso)";

// Declared here because ListUnits in the class below uses it before its definition near the end of
// the namespace.
bool EndsWith(const std::string& AText, const char* ASuffix);

// An sd_bus_error freed on every path.
struct TBusError {
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  ~TBusError() { sd_bus_error_free(&Error); }
  // Prefers the manager's error message, then the error's name. When no bus error was set, as for
  // a local failure while building a message, it falls back to the errno text of the negative
  // sd-bus result.
  std::string Text(int AResult) const {
    if (sd_bus_error_is_set(&Error) && Error.message && *Error.message) return Error.message;
    if (sd_bus_error_is_set(&Error)) return Error.name;
    return SystemErrorText(-AResult);
  }
};

// Holds one message reference. sd_bus_message_unref accepts null, so paths that fail before a
// reply arrives need no check.
struct TBusMessage {
  sd_bus_message* Message = nullptr;
  ~TBusMessage() { sd_bus_message_unref(Message); }
};

// Keeps one system-bus connection. Connect opens it lazily on the first call, and later calls
// reuse it. It is dropped when it is found closed or when the name query fails, so the next call
// opens a new one.
class TSdBusServiceManager : public IServiceManager {
 public:
  ~TSdBusServiceManager() override { Drop(); }

  // Stage starts at Manager and is moved forward before each step. Whatever step fails leaves the
  // stage that names it: Manager for Connect, Unit for LoadUnit, Status for the property reads.
  TUnitState QueryUnit(const std::string& AUnit) override {
    TUnitState state;
    std::string path;
    if (!Connect(state.Error)) return state;
    state.Stage = TUnitQueryStage::Unit;
    if (!LoadUnit(AUnit, path, state.Error)) return state;
    state.Stage = TUnitQueryStage::Status;
    // The reads short-circuit, so the first one that fails stops the rest and its text stays in
    // state.Error.
    if (!ReadProperty(path, "LoadState", state.LoadState, state.Error) ||
        !ReadProperty(path, "ActiveState", state.ActiveState, state.Error) ||
        !ReadProperty(path, "SubState", state.SubState, state.Error) || !ReadJob(path, state.JobId, state.Error))
      return state;
    // The manager can hand back a path for a unit it does not know, with LoadState "not-found".
    // That case is reported as a Unit failure, not as a successful read.
    if (state.LoadState == "not-found") {
      state.Stage = TUnitQueryStage::Unit;
      state.Error = "Unit " + AUnit + " not found.";
      return state;
    }
    state.Stage = TUnitQueryStage::Ok;
    return state;
  }

  bool StartUnit(const std::string& AUnit, std::string& AError) override { return Job("StartUnit", AUnit, AError); }
  bool StopUnit(const std::string& AUnit, std::string& AError) override { return Job("StopUnit", AUnit, AError); }

  bool UnitFileState(const std::string& AUnit, std::string& AState, std::string& AError) override {
    AState.clear();
    if (!Connect(AError)) return false;
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_call_method(FBus, kManagerName, kManagerPath, kManagerInterface, "GetUnitFileState", &error.Error,
                               &reply.Message, "s", AUnit.c_str());
    const char* state = nullptr;
    // The string points into the reply message, so it is copied into AState before reply releases
    // the message at scope end.
    if (r >= 0) r = sd_bus_message_read(reply.Message, "s", &state);
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    AState = state ? state : "";
    return true;
  }

  // Built by hand rather than with sd_bus_call_method so that interactive authorization can be
  // allowed. A polkit prompt may then hold the call, which is why it has the longer timeout. Each
  // step runs only while the previous ones succeeded.
  bool EnableUnit(const std::string& AUnit, bool AEnable, std::string& AError) override {
    if (!Connect(AError)) return false;
    TBusMessage call;
    int r = sd_bus_message_new_method_call(FBus, &call.Message, kManagerName, kManagerPath, kManagerInterface,
                                           AEnable ? "EnableUnitFiles" : "DisableUnitFiles");
    // append_strv takes char** and a null-terminated array; the name itself is only read.
    char* files[] = {const_cast<char*>(AUnit.c_str()), nullptr};
    if (r >= 0) r = sd_bus_message_append_strv(call.Message, files);
    // Not for this boot only; an existing link of someone else's is not replaced.
    if (r >= 0) r = AEnable ? sd_bus_message_append(call.Message, "bb", 0, 0) : sd_bus_message_append(call.Message, "b", 0);
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.Message, 1);
    TBusError error;
    TBusMessage reply;
    if (r >= 0) r = sd_bus_call(FBus, call.Message, kUnitFileTimeoutUs, &error.Error, &reply.Message);
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    return true;
  }

  bool ListUnits(std::vector<std::string>& AUnits, std::string& AError) override {
    AUnits.clear();
    if (!Connect(AError)) return false;
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_call_method(FBus, kManagerName, kManagerPath, kManagerInterface, "ListUnits", &error.Error,
                               &reply.Message, "");
    // Steps into the array of unit records; a failure here skips the loop and is reported below.
    if (r >= 0) r = sd_bus_message_enter_container(reply.Message, SD_BUS_TYPE_ARRAY, kUnitRecord);
    std::vector<std::string> units;
    while (r >= 0) {
      const char *id = nullptr, *description = nullptr, *load = nullptr, *active = nullptr, *sub = nullptr,
                 *following = nullptr, *path = nullptr, *jobType = nullptr, *jobPath = nullptr;
      uint32_t jobId = 0;
      r = sd_bus_message_read(reply.Message, kUnitRecord, &id, &description, &load, &active, &sub, &following,
                              &path, &jobId, &jobType, &jobPath);
      // sd_bus_message_read returns 0 at the end of the array. That ends the loop with r == 0,
      // which counts as success.
      if (r <= 0) break;
      if (id && EndsWith(id, ".service")) units.emplace_back(id);
    }
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    AUnits = std::move(units);
    return true;
  }

 private:
  void Drop() {
    // Flushing first sends any queued outgoing messages before the connection is closed.
    if (FBus) sd_bus_flush_close_unref(FBus);
    FBus = nullptr;
  }

  // The bus, and somebody owning the manager's name on it.
  bool Connect(std::string& AError) {
    // A connection that is no longer open is dropped here and reopened below.
    if (FBus && sd_bus_is_open(FBus) <= 0) Drop();
    if (!FBus) {
      const int r = sd_bus_open_system(&FBus);
      if (r < 0) {
        FBus = nullptr;
        AError = SystemErrorText(-r);
        return false;
      }
      // Calls made through sd_bus_call_method pass no timeout of their own, so this 10-second
      // default applies to them.
      sd_bus_set_method_call_timeout(FBus, kCallTimeoutUs);
    }
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_call_method(FBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error.Error, &reply.Message, "s", kManagerName);
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply.Message, "b", &owned);
    if (r < 0) {
      AError = error.Text(r);
      Drop();  // a broken connection is made again next time
      return false;
    }
    // The bus works but systemd is not on it, so the connection is kept.
    if (!owned) {
      AError = std::string("The name ") + kManagerName + " has no owner on the bus";
      return false;
    }
    return true;
  }

  bool LoadUnit(const std::string& AUnit, std::string& APath, std::string& AError) {
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_call_method(FBus, kManagerName, kManagerPath, kManagerInterface, "LoadUnit", &error.Error,
                               &reply.Message, "s", AUnit.c_str());
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.Message, "o", &path);
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    // Copied before reply releases the message that holds the string.
    APath = path;
    return true;
  }

  bool ReadProperty(const std::string& APath, const char* AName, std::string& AValue, std::string& AError) {
    TBusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(FBus, kManagerName, APath.c_str(), kUnitInterface, AName, &error.Error,
                                             &value);
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    AValue = value ? value : "";
    // sd_bus_get_property_string hands over a malloc'd string that the caller must free.
    free(value);
    return true;
  }

  bool ReadJob(const std::string& APath, uint32_t& AId, std::string& AError) {
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_get_property(FBus, kManagerName, APath.c_str(), kUnitInterface, "Job", &error.Error,
                                &reply.Message, "(uo)");
    const char* job = nullptr;
    // The job id is read straight into AId; the job's object path is not kept.
    if (r >= 0) r = sd_bus_message_read(reply.Message, "(uo)", &AId, &job);
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    return true;
  }

  bool Job(const char* AMethod, const std::string& AUnit, std::string& AError) {
    if (!Connect(AError)) return false;
    TBusError error;
    TBusMessage reply;
    // Only the call's success is checked. True means the manager accepted the job, not that the
    // unit has reached the new state.
    const int r = sd_bus_call_method(FBus, kManagerName, kManagerPath, kManagerInterface, AMethod, &error.Error,
                                     &reply.Message, "ss", AUnit.c_str(), "replace");
    if (r < 0) {
      AError = error.Text(r);
      return false;
    }
    return true;
  }

  sd_bus* FBus = nullptr;
};

// strchr also matches the string's terminating '\0', so this test alone would accept a NUL.
// ServiceUnitName rejects NUL separately.
bool UnitNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr(":_.\\@-", c);
}

bool EndsWith(const std::string& AText, const char* ASuffix) {
  const size_t length = std::strlen(ASuffix);
  // Requires the text to be longer than the suffix: EndsWith("ssh.service", ".service") is true.
  return AText.size() > length && AText.compare(AText.size() - length, length, ASuffix) == 0;
}

}  // namespace

// No connection is opened here; the first method call opens it.
std::unique_ptr<IServiceManager> MakeSystemServiceManager() { return std::make_unique<TSdBusServiceManager>(); }

std::optional<std::string> ServiceUnitName(const std::string& AName) {
  if (AName.empty()) return std::nullopt;
  // The explicit NUL check is needed because UnitNameChar accepts '\0'. A std::string can hold an
  // embedded NUL, and such a name would reach the manager cut short.
  for (char c : AName)
    if (c == '\0' || !UnitNameChar(c)) return std::nullopt;
  std::string unit = AName;
  bool suffixed = false;
  // After the first match, || stops EndsWith from being called for the remaining suffixes.
  for (const char* suffix : kUnitSuffixes) suffixed = suffixed || EndsWith(unit, suffix);
  if (!suffixed) unit += ".service";
  if (unit.size() > kMaxUnitNameLength) return std::nullopt;
  return unit;
}

}  // namespace zorvu
