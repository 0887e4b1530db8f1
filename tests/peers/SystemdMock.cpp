// zorvu-systemd-mock: owns org.freedesktop.systemd1 on a test's private D-Bus bus (the bus
// of DBUS_SYSTEM_BUS_ADDRESS, or --address) and serves the few manager calls the service
// device makes: LoadUnit, GetUnit, StartUnit, StopUnit, and the unit properties Id,
// LoadState, ActiveState, SubState and Job; ListUnits, which the service editor's list
// asks (its units, and one target that a list of services must leave out); and
// GetUnitFileState, EnableUnitFiles and DisableUnitFiles, which the settings dialog's mode
// uses (every unit starts "disabled"). Its units:
//   slow.service    starts and stops through "activating"/"deactivating" for --pending-ms
//   stuck.service   a start leaves it "activating" for good
//   denied.service  every start, stop, enable and disable is answered AccessDenied
// and each "--unit NAME" given, which behaves as slow.service.
// Any other name is not found (LoadState "not-found", as systemd answers). Prints "READY"
// once it owns the name; with --journal every call is appended to that file as one line.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Units live at this prefix plus the escaped unit name. The fallback table registered in main
// answers every path beneath it.
constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";

int64_t NowMs() {
  // Uses a monotonic clock, so the Until deadlines are not moved by wall-clock changes; only
  // differences between two readings matter.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A fresh unit reads inactive/dead, is not enabled and has no job, which is how main's
// default-constructed entries start.
struct TUnit {
  std::string Active = "inactive";
  std::string Sub = "dead";
  std::string Target;     // the state a transition ends in; empty when none
  int64_t Until = 0;      // when it does; 0: never
  // The job number the Job property reports; 0 means none, and Find clears it when a transition
  // completes.
  uint32_t Job = 0;
  bool Enabled = false;
};

// Shared state handed as userdata to every handler of both tables; main serves the bus from a
// single loop, so handlers use it one at a time.
struct TMock {
  // Keyed by unit name, so ListUnits returns units in name order. Only the names main inserts
  // exist; every other name is treated as not found.
  std::map<std::string, TUnit> Units;
  // The length of a transition in milliseconds, replaced by --pending-ms.
  int64_t PendingMs = 300;
  // Numbering starts at 1 so that 0 can mean "no job". Each start or stop that passes the checks
  // takes a number, even when the unit is already in the wanted state.
  uint32_t NextJob = 1;
  FILE* Journal = nullptr;

  // Finishes a due transition on lookup, so simulated time advances only when a unit is looked at.
  // Example: PendingMs 300 and a start at t=1000 set Until to 1300. A Find at 1299 still sees
  // activating/start; one at 1300 sees active/running with Job 0. Until 0 never completes.
  TUnit* Find(const std::string& AName) {
    auto it = Units.find(AName);
    if (it == Units.end()) return nullptr;
    TUnit& unit = it->second;
    if (!unit.Target.empty() && unit.Until != 0 && NowMs() >= unit.Until) {
      unit.Active = unit.Target;
      unit.Sub = unit.Target == "active" ? "running" : "dead";
      unit.Target.clear();
      unit.Job = 0;
    }
    return &unit;
  }
  // Flushes after every line, so a test reading the journal file meanwhile sees each call made so
  // far; without --journal nothing is written.
  void Record(const std::string& ALine) {
    if (!Journal) return;
    std::fprintf(Journal, "%s\n", ALine.c_str());
    std::fflush(Journal);
  }
};

// sd-bus escapes the name into a valid object path and allocates the result, which is freed here.
// If encoding fails, the bare prefix is returned.
std::string UnitPath(const std::string& AName) {
  char* path = nullptr;
  if (sd_bus_path_encode(kUnitPrefix, AName.c_str(), &path) < 0) return kUnitPrefix;
  std::string result = path;
  free(path);
  return result;
}

// The inverse of UnitPath, used by the property getter. A path outside the prefix, or the prefix
// itself (decode returns 0), yields an empty name, which Find never matches.
std::string UnitOfPath(const char* APath) {
  char* name = nullptr;
  if (sd_bus_path_decode(APath, kUnitPrefix, &name) <= 0) return {};
  std::string result = name;
  free(name);
  return result;
}

// Answers a path for any name, known or not; a client tells them apart only by reading LoadState
// on that path.
int LoadUnit(sd_bus_message* AMessage, void* AData, sd_bus_error*) {
  auto* mock = static_cast<TMock*>(AData);
  const char* name = nullptr;
  int r = sd_bus_message_read(AMessage, "s", &name);
  if (r < 0) return r;
  mock->Record(std::string("LoadUnit ") + name);
  return sd_bus_reply_method_return(AMessage, "o", UnitPath(name).c_str());
}

// Unlike LoadUnit, this refuses unknown names with NoSuchUnit.
int GetUnit(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  auto* mock = static_cast<TMock*>(AData);
  const char* name = nullptr;
  int r = sd_bus_message_read(AMessage, "s", &name);
  if (r < 0) return r;
  mock->Record(std::string("GetUnit ") + name);
  if (!mock->Find(name))
    return sd_bus_error_setf(AError, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", name);
  return sd_bus_reply_method_return(AMessage, "o", UnitPath(name).c_str());
}

// Shared body of StartUnit and StopUnit. The journal line is written before any check, so refused
// calls are recorded too. Unknown names get NoSuchUnit and denied.service gets AccessDenied; every
// other call is answered with a job path.
int Job(sd_bus_message* AMessage, TMock* AMock, sd_bus_error* AError, bool AStart) {
  const char* name = nullptr;
  const char* mode = nullptr;
  int r = sd_bus_message_read(AMessage, "ss", &name, &mode);
  if (r < 0) return r;
  AMock->Record(std::string(AStart ? "StartUnit " : "StopUnit ") + name + " " + mode);
  const std::string unitName = name;
  TUnit* unit = AMock->Find(unitName);
  if (!unit) return sd_bus_error_setf(AError, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  if (unitName == "denied.service")
    return sd_bus_error_set(AError, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
  const uint32_t job = AMock->NextJob++;
  const std::string target = AStart ? "active" : "inactive";
  // A transition starts unless the unit already sits in the target state with nothing pending. A
  // second start during activating restarts the timer under the new job number. Starting an
  // already active unit changes nothing, yet still returns a new job path.
  if (unit->Active != target || !unit->Target.empty()) {
    unit->Active = AStart ? "activating" : "deactivating";
    unit->Sub = AStart ? "start" : "stop";
    unit->Target = target;
    // Only a start of stuck.service gets Until 0, which Find treats as never; a stop of
    // stuck.service still completes after PendingMs.
    unit->Until = unitName == "stuck.service" && AStart ? 0 : NowMs() + AMock->PendingMs;
    unit->Job = job;
  }
  const std::string path = "/org/freedesktop/systemd1/job/" + std::to_string(job);
  return sd_bus_reply_method_return(AMessage, "o", path.c_str());
}

int StartUnit(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  return Job(AMessage, static_cast<TMock*>(AData), AError, true);
}
int StopUnit(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  return Job(AMessage, static_cast<TMock*>(AData), AError, false);
}

// Reports the Enabled flag; unknown names get FileNotFound.
int GetUnitFileState(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  auto* mock = static_cast<TMock*>(AData);
  const char* name = nullptr;
  int r = sd_bus_message_read(AMessage, "s", &name);
  if (r < 0) return r;
  mock->Record(std::string("GetUnitFileState ") + name);
  const TUnit* unit = mock->Find(name);
  if (!unit) return sd_bus_error_set(AError, "org.freedesktop.DBus.Error.FileNotFound", "No such file or directory");
  return sd_bus_reply_method_return(AMessage, "s", unit->Enabled ? "enabled" : "disabled");
}

// Shared body of EnableUnitFiles and DisableUnitFiles: the name array, then runtime and force for
// enable or runtime alone for disable. Every name is checked before any is changed, so one unknown
// or denied name fails the whole call and changes no unit.
int UnitFiles(sd_bus_message* AMessage, TMock* AMock, sd_bus_error* AError, bool AEnable) {
  char** files = nullptr;
  int r = sd_bus_message_read_strv(AMessage, &files);
  if (r < 0) return r;
  int runtime = 0, force = 0;
  r = AEnable ? sd_bus_message_read(AMessage, "bb", &runtime, &force) : sd_bus_message_read(AMessage, "b", &runtime);
  std::string line = AEnable ? "EnableUnitFiles" : "DisableUnitFiles";
  std::vector<std::string> names;
  // read_strv hands over ownership, so each element and then the array are freed here. The flag
  // read's result is checked only after this loop, so the cleanup runs on that failure too.
  for (char** file = files; file && *file; ++file) {
    names.emplace_back(*file);
    line += " " + names.back();
    free(*file);
  }
  free(files);
  if (r < 0) return r;
  AMock->Record(line);
  for (const std::string& name : names) {
    TUnit* unit = AMock->Find(name);
    if (!unit)
      return sd_bus_error_setf(AError, "org.freedesktop.systemd1.NoSuchUnit", "Unit file %s does not exist.",
                               name.c_str());
    if (name == "denied.service")
      return sd_bus_error_set(AError, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
  }
  // The reply is built by hand because its shape differs: enable starts with a boolean, sent as
  // true, before the change list.
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(AMessage, &reply);
  if (r >= 0 && AEnable) r = sd_bus_message_append(reply, "b", 1);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
  for (const std::string& name : names) {
    TUnit* unit = AMock->Find(name);
    // Only units whose flag actually changes yield a change entry, so enabling an already enabled
    // unit answers an empty list. Enabling slow.service yields a symlink entry for
    // multi-user.target.wants/slow.service pointing to /etc/systemd/system/slow.service.
    if (unit->Enabled == AEnable) continue;
    unit->Enabled = AEnable;
    const std::string link = "/etc/systemd/system/multi-user.target.wants/" + name;
    if (r >= 0)
      r = sd_bus_message_append(reply, "(sss)", AEnable ? "symlink" : "unlink", link.c_str(),
                                AEnable ? ("/etc/systemd/system/" + name).c_str() : "");
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  // The handler sends the reply itself and returns a positive value, so sd-bus does not answer the
  // call a second time.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

int EnableUnitFiles(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  return UnitFiles(AMessage, static_cast<TMock*>(AData), AError, true);
}
int DisableUnitFiles(sd_bus_message* AMessage, void* AData, sd_bus_error* AError) {
  return UnitFiles(AMessage, static_cast<TMock*>(AData), AError, false);
}

// Runs Find on each unit first, so due transitions are finished before states are listed. Every
// known unit is shown as loaded, followed by a fixed basic.target that is absent from Units. The
// columns follow ListUnits' signature: name, description (the name again), load, active and sub
// state, followed unit, path, job id, job type and job path.
int ListUnits(sd_bus_message* AMessage, void* AData, sd_bus_error*) {
  auto* mock = static_cast<TMock*>(AData);
  mock->Record("ListUnits");
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(AMessage, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssssssouso)");
  // Each append is skipped once r is negative, so the first error sticks and is returned after the
  // reply is released.
  auto add = [&](const std::string& AName, const char* AActive, const char* ASub) {
    if (r >= 0)
      r = sd_bus_message_append(reply, "(ssssssouso)", AName.c_str(), AName.c_str(), "loaded", AActive, ASub, "",
                                UnitPath(AName).c_str(), 0u, "", "/");
  };
  for (auto& [name, unit] : mock->Units) {
    mock->Find(name);
    add(name, unit.Active.c_str(), unit.Sub.c_str());
  }
  add("basic.target", "active", "active");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

// Serves the properties of every path under the prefix. For an unknown or empty name, Id still
// echoes the decoded name, LoadState is "not-found", ActiveState "inactive", SubState "dead" and
// Job (0, "/"). Find runs first, so each read also finishes a due transition.
int Property(sd_bus* , const char* APath, const char*, const char* AProperty, sd_bus_message* AReply, void* AData,
             sd_bus_error*) {
  auto* mock = static_cast<TMock*>(AData);
  const std::string name = UnitOfPath(APath);
  const TUnit* unit = mock->Find(name);
  const std::string property = AProperty;
  if (property == "Job") {
    const uint32_t job = unit ? unit->Job : 0;
    const std::string path = job ? "/org/freedesktop/systemd1/job/" + std::to_string(job) : "/";
    return sd_bus_message_append(AReply, "(uo)", job, path.c_str());
  }
  std::string value;
  if (property == "Id") value = name;
  if (property == "LoadState") value = unit ? "loaded" : "not-found";
  if (property == "ActiveState") value = unit ? unit->Active : "inactive";
  if (property == "SubState") value = unit ? unit->Sub : "dead";
  return sd_bus_message_append(AReply, "s", value.c_str());
}

// The signatures must match what clients send, or sd-bus refuses the call before a handler runs.
// UNPRIVILEGED lets callers without privileges use each method.
const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnit", "s", "o", GetUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListUnits", "", "a(ssssssouso)", ListUnits, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnitFileState", "s", "s", GetUnitFileState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", EnableUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", DisableUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Registered in main as a fallback, so this one table serves every unit path and Property recovers
// the unit from the path.
const sd_bus_vtable kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", Property, 0, 0),
    SD_BUS_PROPERTY("LoadState", "s", Property, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", Property, 0, 0),
    SD_BUS_PROPERTY("SubState", "s", Property, 0, 0),
    SD_BUS_PROPERTY("Job", "(uo)", Property, 0, 0),
    SD_BUS_VTABLE_END};

// Prints the negative sd-bus result as errno text and gives exit status 1.
int Fail(const char* AWhat, int AResult) {
  std::fprintf(stderr, "zorvu-systemd-mock: %s: %s\n", AWhat, std::strerror(-AResult));
  return 1;
}

}  // namespace

// Seeds the three fixed units, reads the options, connects, registers both tables, claims the name
// and then serves until an error.
int main(int argc, char** argv) {
  TMock mock;
  mock.Units["slow.service"];
  mock.Units["stuck.service"];
  mock.Units["denied.service"];
  const char* address = nullptr;
  // Options are read as name/value pairs, so a last option without a value is ignored and an
  // unknown option skips its value. A unit named twice is created once.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--address") address = argv[i + 1];
    if (option == "--pending-ms") mock.PendingMs = std::stoll(argv[i + 1]);
    if (option == "--journal") mock.Journal = std::fopen(argv[i + 1], "a");
    // operator[] default-constructs the unit, so it behaves as slow.service does.
    if (option == "--unit") mock.Units[argv[i + 1]];
  }
  sd_bus* bus = nullptr;
  int r;
  // With --address the bus is built by hand and marked as a bus client, so it says Hello and can
  // own names. Otherwise the system bus is opened, which follows DBUS_SYSTEM_BUS_ADDRESS.
  if (address) {
    if ((r = sd_bus_new(&bus)) < 0) return Fail("sd_bus_new", r);
    sd_bus_set_address(bus, address);
    sd_bus_set_bus_client(bus, 1);
    r = sd_bus_start(bus);
  } else {
    r = sd_bus_open_system(&bus);
  }
  if (r < 0) return Fail("bus", r);
  if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                    kManagerVtable, &mock)) < 0)
    return Fail("manager object", r);
  // With no find callback, this fallback answers for every path under the prefix, whether or not a
  // unit of that name exists.
  if ((r = sd_bus_add_fallback_vtable(bus, nullptr, kUnitPrefix, "org.freedesktop.systemd1.Unit", kUnitVtable,
                                      nullptr, &mock)) < 0)
    return Fail("unit objects", r);
  // The name is claimed only after both tables are registered, so no call can arrive before its
  // handler exists; READY then tells the test it may begin.
  if ((r = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0)) < 0) return Fail("name", r);
  std::printf("READY\n");
  std::fflush(stdout);
  // Handles messages until none is pending, then waits at most 100 ms (the timeout is in
  // microseconds) before looking again.
  while (true) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return Fail("process", r);
    if (r > 0) continue;
    r = sd_bus_wait(bus, 100'000);
    if (r < 0) return Fail("wait", r);
  }
}
