/*
 * Reads and writes the program settings through three tables of keys, where each key pairs an
 * element name with a reader that parses the element's text into a settings field and a writer
 * that renders the current value. Load and Save walk the same tables in the same order, so adding
 * a key to a table is enough for both. Load first takes the "CONFIG" switch from the stored
 * arguments, so SetProgramArguments must run before it, and "lastconfig" is read from the file and
 * written back only when no switch was given. The rest logs the command line and manages the
 * autostart desktop file under the XDG config folder.
 */
#include "foundation/SettingsUnit.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "foundation/Crypter.h"
#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

namespace {

constexpr const char* kRootName = "root";
constexpr const char* kComSwitch = "-embedding";

bool ReadBool(std::string_view text, std::atomic<bool>& target) {
  bool value = false;
  // A text that does not parse leaves the target untouched, so the previous value survives and the
  // caller stops reading.
  if (!ParseXmlBool(text, value)) return false;
  target = value;
  return true;
}

template <class T>
bool ReadInt(std::string_view text, std::atomic<T>& target, long long low, long long high) {
  long long value = 0;
  // The range is checked on the wide value before the cast, so for FailAction (0..2) the text "3"
  // is refused instead of being stored.
  if (!ParseXmlInt(text, value) || value < low || value > high) return false;
  target = static_cast<T>(value);
  return true;
}

// True is written as "-1" and false as "0".
const char* BoolText(bool value) { return value ? "-1" : "0"; }

// One key of the file: its element name, how its text is read into the settings and the
// written form of the current value.
struct TSettingKey {
  const char* Name;
  std::function<bool(TAppSettings&, std::string_view)> Read;
  std::function<std::string(const TAppSettings&)> Write;
};

// The field is a pointer to member, so one static table entry serves whichever settings object is
// passed in at call time.
TSettingKey BoolKey(const char* name, std::atomic<bool> TAppSettings::*field) {
  return {name, [field](TAppSettings& s, std::string_view text) { return ReadBool(text, s.*field); },
          [field](const TAppSettings& s) { return std::string(BoolText((s.*field).load())); }};
}

template <class T>
TSettingKey IntKey(const char* name, std::atomic<T> TAppSettings::*field, long long low, long long high) {
  return {name,
          [field, low, high](TAppSettings& s, std::string_view text) { return ReadInt(text, s.*field, low, high); },
          [field](const TAppSettings& s) { return std::to_string(static_cast<long long>((s.*field).load())); }};
}

template <class T>
TSettingKey IntKey(const char* name, std::atomic<T> TAppSettings::*field) {
  // Without explicit bounds the range is the field type's own, e.g. 0..4294967295 for
  // ClientWaitTimeout and -2147483648..2147483647 for UpdatePeriod.
  return IntKey(name, field, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

TSettingKey TextKey(const char* name, TTextSetting TAppSettings::*field) {
  return {name,
          [field](TAppSettings& s, std::string_view text) {
            (s.*field).Set(std::string(text));
            // A text key never fails: any element text, empty included, replaces the value.
            return true;
          },
          [field](const TAppSettings& s) { return (s.*field).Get(); }};
}

// A secret: enciphered in the file; a stored text that does not decipher reads as empty.
TSettingKey SecretKey(const char* name, TTextSetting TAppSettings::*field) {
  return {name,
          [field](TAppSettings& s, std::string_view text) {
            (s.*field).Set(DecryptPassword(text));
            // DecryptPassword's result is taken as it is, so a secret never ends the reading
            // early, unlike a bad number.
            return true;
          },
          [field](const TAppSettings& s) { return EncryptPassword((s.*field).Get()); }};
}

// Read before the "CONFIG" switch, in the file's order.
const std::vector<TSettingKey>& FirstKeys() {
  // Built on first use and shared by Load and Save afterwards; the order here is the reading order
  // and the order of elements in a newly created file.
  static const std::vector<TSettingKey> keys = {
      BoolKey("enablelogs", &TAppSettings::EnableLogs),
      IntKey("maxlogsize", &TAppSettings::MaxLogSize),
      IntKey("diskquota", &TAppSettings::DiskQuota),
      BoolKey("savepoll", &TAppSettings::SavePoll),
      BoolKey("savemqtt", &TAppSettings::SaveMqtt),
      BoolKey("extendmqtt", &TAppSettings::ExtendMqtt),
      BoolKey("saveopcda", &TAppSettings::SaveOpcDa),
      BoolKey("saveopcua", &TAppSettings::SaveOpcUa),
      BoolKey("hideapp", &TAppSettings::HideApp),
      IntKey("updateperiod", &TAppSettings::UpdatePeriod),
      BoolKey("checkupdate", &TAppSettings::CheckUpdate),
      BoolKey("zerovalues", &TAppSettings::ZeroValues),
      IntKey("failaction", &TAppSettings::FailAction, 0, 2),
      BoolKey("senderrors", &TAppSettings::SendErrors),
  };
  return keys;
}

// Read after "lastconfig".
const std::vector<TSettingKey>& LastKeys() {
  static const std::vector<TSettingKey> keys = {
      BoolKey("disablewriteinfo", &TAppSettings::DisableWriteInfo),
      BoolKey("enablechannelswitch", &TAppSettings::EnableChannelSwitch),
      BoolKey("enableswitchdevicepoll", &TAppSettings::EnableSwitchDevicePoll),
      BoolKey("waitopcuawrite", &TAppSettings::WaitOpcUaWrite),
  };
  return keys;
}

// Keys this build adds, read after all others.
const std::vector<TSettingKey>& OwnKeys() {
  static const std::vector<TSettingKey> keys = {
      IntKey("clientwaittimeout", &TAppSettings::ClientWaitTimeout),
      TextKey("updateurl", &TAppSettings::UpdateUrl),
      TextKey("comportpattern", &TAppSettings::ComPortPattern),
      TextKey("comportmap", &TAppSettings::ComPortMap),
      TextKey("opcualogin", &TAppSettings::OpcUaLogin),
      SecretKey("opcuapassword", &TAppSettings::OpcUaPassword),
      SecretKey("mercury230password", &TAppSettings::Mercury230Password),
      SecretKey("iec61107password", &TAppSettings::Iec61107Password),
      SecretKey("granpassword", &TAppSettings::GranPassword),
      SecretKey("setuserpassword", &TAppSettings::SetUserPassword),
      SecretKey("setadminpassword", &TAppSettings::SetAdminPassword),
      TextKey("supportmail", &TAppSettings::SupportMail),
      TextKey("supportpage", &TAppSettings::SupportPage),
      TextKey("downloadpage", &TAppSettings::DownloadPage),
  };
  return keys;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // Any successful stat counts, so a folder of that name also reads as existing.
  return ::stat(fileName.c_str(), &st) == 0;
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require; with HOME unset or empty the
  // result is "/.config".
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program path as one argument of an Exec line: quoted, with the characters that are
// special inside quotes escaped, "%" doubled for the field codes, and then every
// backslash doubled once more for the file's string escapes.
std::string DesktopExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Example: the path /opt/a$b%c becomes "/opt/a\$b%%c" after this first pass.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  // The second pass runs over the quoted text, so the example above ends as "/opt/a\\$b%%c", and a
  // backslash in the path ends as four.
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string TAppSettings::LastConfig() const {
  // FLock guards only the strings and the argument list; the atomic fields are read without it.
  std::lock_guard<std::mutex> lock(FLock);
  return FLastConfig;
}

void TAppSettings::SetLastConfig(const std::string& path) {
  std::lock_guard<std::mutex> lock(FLock);
  FLastConfig = path;
}

std::string TAppSettings::ConfigSwitchValue() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FConfigSwitchValue;
}

std::vector<std::string> TAppSettings::Arguments() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FArguments;
}

void TAppSettings::SetArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> lock(FLock);
  FArguments = std::move(arguments);
}

void TAppSettings::ReadConfigSwitch() {
  std::string value;
  // Arguments() takes FLock itself and returns a copy, so the search runs unlocked and the lock is
  // taken again only for the store.
  bool given = FindConfigSwitch(Arguments(), value);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FConfigSwitchValue = given ? value : std::string();
  }
  ConfigSwitchGiven = given;
}

bool TAppSettings::Load(const std::string& fileName, std::string* error) {
  // The switch is taken whatever becomes of the file, so that a "CONFIG" given on the
  // first start (no settings yet) is not lost.
  ReadConfigSwitch();
  // A given switch sets "lastconfig" before the file is opened, so it survives a missing file and
  // the file's own value is skipped further down.
  if (ConfigSwitchGiven) SetLastConfig(ConfigSwitchValue());

  // The error text is optional: a null pointer only drops the reason.
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  TXmlDocument doc;
  std::string reason;
  // A missing or malformed file fails here, leaving every value at its default or earlier value.
  if (!LoadXmlFile(doc, fileName, &reason)) return fail(reason);
  pugi::xml_node root = doc.child(kRootName);
  if (!root) return fail(fmt::format("В файле \"{}\" нет элемента \"{}\"", fileName, kRootName));

  // A missing element keeps the value; text that does not convert ends the reading.
  auto readKeys = [&](const std::vector<TSettingKey>& keys) {
    for (const TSettingKey& key : keys) {
      pugi::xml_node node = root.child(key.Name);
      // Only an absent element is skipped; an element with empty text is still handed to the
      // reader.
      if (!node) continue;
      std::string_view text = node.text().get();
      if (!key.Read(*this, text)) {
        reason = fmt::format("Неверное значение \"{}\" настройки \"{}\"", text, key.Name);
        // The message goes to the outer `reason`, which the caller then passes to fail; keys after
        // this one, here and in later tables, stay unread.
        return false;
      }
    }
    return true;
  };
  if (!readKeys(FirstKeys())) return fail(reason);
  if (!ConfigSwitchGiven) {
    if (pugi::xml_node node = root.child("lastconfig")) SetLastConfig(node.text().get());
  }
  if (!readKeys(LastKeys())) return fail(reason);
  if (!readKeys(OwnKeys())) return fail(reason);
  return true;
}

bool TAppSettings::Save(const std::string& fileName, std::string* error) const {
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  TXmlDocument doc;
  pugi::xml_node root;
  // An existing file is updated in place, so elements this code does not know survive the save.
  if (FileExists(fileName)) {
    // Never replace a file we cannot read: it may hold what the user wants back.
    std::string reason;
    if (!LoadXmlFile(doc, fileName, &reason)) return fail(reason);
    root = doc.child(kRootName);
    if (!root) return fail(fmt::format("В файле \"{}\" нет элемента \"{}\"", fileName, kRootName));
  } else {
    root = doc.append_child(kRootName);
  }

  // GetOrAddXmlChild's EXmlError is caught below and becomes the false result with its message.
  auto set = [&](const char* key, const std::string& text) { GetOrAddXmlChild(doc, root, key).text().set(text.c_str()); };
  try {
    if (!ConfigSwitchGiven) set("lastconfig", LastConfig());
    for (const auto* keys : {&FirstKeys(), &LastKeys(), &OwnKeys()})
      for (const TSettingKey& key : *keys) set(key.Name, key.Write(*this));
  } catch (const EXmlError& e) {
    return fail(e.what());
  }
  // Written with tab indentation in UTF-8.
  if (!doc.save_file(fileName.c_str(), "\t", pugi::format_default, pugi::encoding_utf8))
    return fail(fmt::format("Не удалось записать файл \"{}\": {}", fileName, std::strerror(errno)));
  return true;
}

TAppSettings& AppSettings() { return Runtime().Service<TAppSettings>(); }

void SetProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // Starting at 1 leaves out argv[0].
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  AppSettings().SetArguments(std::move(arguments));
}

bool FindConfigSwitch(const std::vector<std::string>& arguments, std::string& value) {
  static constexpr std::string_view kName = "CONFIG";
  for (const std::string& argument : arguments) {
    // Examples: "-config:/x.xml" gives "/x.xml", "/CONFIG" alone gives an empty value but still
    // true, and "-configure" also matches with the value "ure".
    if (argument.size() < 1 + kName.size() || (argument[0] != '-' && argument[0] != '/')) continue;
    if (::strncasecmp(argument.c_str() + 1, kName.data(), kName.size()) != 0) continue;
    value = argument.substr(1 + kName.size());
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    return true;
  }
  // With no switch the value is cleared, so the caller never sees a leftover.
  value.clear();
  return false;
}

// The reason of a failure is dropped here, unlike in SaveAppSettings, which logs it.
bool LoadAppSettings() { return AppSettings().Load(GetSettingsFileName()); }

bool SaveAppSettings() {
  std::string error;
  if (AppSettings().Save(GetSettingsFileName(), &error)) return true;
  AddLog("Не удалось сохранить настройки программы: " + error);
  return false;
}

void ReadConfigSwitch() { AppSettings().ReadConfigSwitch(); }

void ProcessCommandLine() {
  TAppSettings& settings = AppSettings();
  for (const std::string& argument : settings.Arguments()) {
    AddLog(argument);
    // The whole argument must equal "-embedding" in any case; every argument is logged first
    // whether or not it matches.
    if (::strcasecmp(argument.c_str(), kComSwitch) == 0) {
      AddLog("Запуск через COM интерфейс");
      settings.StartedByCOM = true;
    }
  }
}

std::string AutostartFileName(const std::string& entryName) {
  return ConfigHome() + "/autostart/" + entryName + ".desktop";
}

std::string AutostartDesktopEntry(const std::string& entryName, const std::string& programPath) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Name={0}\n"
      "Type=Application\n"
      "NoDisplay=false\n"
      "Exec={1}\n"
      "Hidden=false\n"
      "Terminal=false\n"
      "StartupNotify=true\n"
      "StartupWMClass={0}\n",
      entryName, DesktopExecArgument(programPath));
}

bool IsAutostartEnabled(const std::string& entryName) { return FileExists(AutostartFileName(entryName)); }

bool SetAutostart(bool enable, const std::string& entryName, const std::string& programPath, std::string* message) {
  const std::string configHome = ConfigHome();
  if (!IsFolder(configHome)) {
    // Disabling succeeds quietly when there is no config folder, since the entry cannot exist.
    if (!enable) return true;  // nothing to remove
    AddLog(fmt::format("Директория \"{}\" не существует", configHome));
    return false;
  }
  const std::string fileName = AutostartFileName(entryName);
  auto failed = [message](const std::string& reason) {
    const std::string text = fmt::format("Не удалось сохранить настройки автозапуска: {}", reason);
    AddLog(text);
    if (message) *message = text;
    return false;
  };
  if (!enable) {
    // ENOENT means the entry is already gone, which counts as success.
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) return failed(std::strerror(errno));
    return true;
  }
  const std::string folder = configHome + "/autostart";
  // Only the autostart level is created, with owner-only rights; the config folder itself was
  // checked above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(std::strerror(errno));
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) return failed(fmt::format("{}: {}", fileName, std::strerror(errno)));
  file << AutostartDesktopEntry(entryName, programPath);
  file.close();
  // close() sets the stream's fail state when the final flush fails, so a short write is caught
  // here too.
  if (!file) return failed(fileName);
  return true;
}

}  // namespace zorvu
