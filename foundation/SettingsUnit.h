#pragma once
// Program settings: the switches and numbers that belong to the installation rather than
// to a plant configuration, kept in "settings.xml" in the data folder (root element
// "root", one child element per key). Also the "CONFIG" command-line switch, the logging
// of the command line and the autostart entry (an XDG desktop file).
//
// Any thread may read the values: each is an atomic word, "lastconfig" and the switch
// value are guarded by a lock. Changes come from the main thread (start-up, dialogs).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zorvu {

// The update endpoint's folder by default.
constexpr const char* DefaultUpdateEndpoint = "https://update.zorvu.ru/";

// A text setting any thread may read.
class TTextSetting {
 public:
  explicit TTextSetting(std::string value = {}) : FValue(std::move(value)) {}
  std::string Get() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FValue;
  }
  void Set(std::string value) {
    std::lock_guard<std::mutex> lock(FLock);
    FValue = std::move(value);
  }

 private:
  mutable std::mutex FLock;
  std::string FValue;
};

class TAppSettings {
 public:
  // Values, with their defaults; the keys of "settings.xml" in the comments.
  std::atomic<bool> EnableLogs{true};               // "enablelogs"
  std::atomic<int64_t> MaxLogSize{1};               // "maxlogsize", MB per log file
  std::atomic<int64_t> DiskQuota{100};              // "diskquota", MB for the logs folder
  std::atomic<bool> SavePoll{false};                // "savepoll"
  std::atomic<bool> SaveMqtt{false};                // "savemqtt"
  std::atomic<bool> ExtendMqtt{false};              // "extendmqtt"
  std::atomic<bool> SaveOpcDa{false};               // "saveopcda"
  std::atomic<bool> SaveOpcUa{false};               // "saveopcua"
  std::atomic<bool> HideApp{false};                 // "hideapp"
  std::atomic<int32_t> UpdatePeriod{500};           // "updateperiod", ms
  std::atomic<bool> CheckUpdate{true};              // "checkupdate"
  std::atomic<bool> ZeroValues{false};              // "zerovalues"
  std::atomic<uint8_t> FailAction{0};               // "failaction", 0..2
  std::atomic<bool> SendErrors{true};               // "senderrors"
  std::atomic<bool> DisableWriteInfo{false};        // "disablewriteinfo"
  std::atomic<bool> EnableChannelSwitch{false};     // "enablechannelswitch"
  std::atomic<bool> EnableSwitchDevicePoll{false};  // "enableswitchdevicepoll"
  std::atomic<bool> WaitOpcUaWrite{true};           // "waitopcuawrite"
  // Keys of this build only, read and written after the others.
  std::atomic<uint32_t> ClientWaitTimeout{0};       // "clientwaittimeout", ms; 0: from the device's time-out
  TTextSetting UpdateUrl{DefaultUpdateEndpoint};    // "updateurl": the update script's folder; empty: no check
  TTextSetting ComPortPattern{"/dev/ttyS{n-1}"};   // "comportpattern": the path of "COMn"
  TTextSetting ComPortMap;                          // "comportmap": "n=path;n=path", single ports elsewhere
  // The account a new OPC UA server's settings start with.
  TTextSetting OpcUaLogin{"testuser"};              // "opcualogin"
  TTextSetting OpcUaPassword{"bluecabinets"};       // "opcuapassword", stored enciphered (EncryptPassword)
  // The factory passwords new meter devices start with.
  TTextSetting Mercury230Password{"583920"};        // "mercury230password", stored enciphered
  TTextSetting Iec61107Password{"518204"};          // "iec61107password", stored enciphered
  TTextSetting GranPassword{"73915286"};            // "granpassword", stored enciphered
  TTextSetting SetUserPassword{"647315"};           // "setuserpassword", stored enciphered
  TTextSetting SetAdminPassword{"950468"};          // "setadminpassword", stored enciphered
  // The about box's links and the new-version notice's download page.
  TTextSetting SupportMail{"mailto:support@zorvu.ru"};        // "supportmail"
  TTextSetting SupportPage{"https://zorvu.ru/"};              // "supportpage"
  TTextSetting DownloadPage{"https://zorvu.ru/download/"};    // "downloadpage"

  // From the command line.
  std::atomic<bool> ConfigSwitchGiven{false};
  std::atomic<bool> StartedByCOM{false};

  std::string LastConfig() const;  // "lastconfig"
  void SetLastConfig(const std::string& path);
  std::string ConfigSwitchValue() const;

  // The program's command-line parameters (without the program itself).
  std::vector<std::string> Arguments() const;
  void SetArguments(std::vector<std::string> arguments);

  // Reads the settings file into the values, in the file's order, stopping silently at the
  // first failure (the keys read before keep their new values). Also reads the "CONFIG"
  // switch. False when the reading stopped early; `error` then says why.
  bool Load(const std::string& fileName, std::string* error = nullptr);
  // Writes the values into the settings file, keeping its other elements. False (and the
  // reason in `error`) when it could not: a file that exists but is not a settings
  // document is left as it is.
  bool Save(const std::string& fileName, std::string* error = nullptr) const;
  // Looks for the "CONFIG" switch in the arguments.
  void ReadConfigSwitch();

 private:
  mutable std::mutex FLock;
  std::string FLastConfig;
  std::string FConfigSwitchValue;
  std::vector<std::string> FArguments;
};

// The settings of the current runtime.
TAppSettings& AppSettings();

// Keeps the command line for the switches (argv[0], the program, is left out).
void SetProgramArguments(int argc, const char* const* argv);

// The "CONFIG" switch among `arguments`: the first that starts with "-" or "/" and then
// "CONFIG" (any case); its value is the rest, without one ":" right after "CONFIG".
bool FindConfigSwitch(const std::vector<std::string>& arguments, std::string& value);

// Reads "settings.xml" of the data folder (start-up).
bool LoadAppSettings();
// Writes "settings.xml"; a failure is logged and gives false.
bool SaveAppSettings();
void ReadConfigSwitch();
// Logs every command-line parameter; "-embedding" also marks the start by COM.
void ProcessCommandLine();

// The autostart entry: the desktop file "<entry>.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart).
std::string AutostartFileName(const std::string& entryName);
std::string AutostartDesktopEntry(const std::string& entryName, const std::string& programPath);
bool IsAutostartEnabled(const std::string& entryName = "ZORVU");
// Creates or removes the entry; failures are logged and give false. A failure to write the
// entry also gives the text for the user's message box in `message`; a missing config folder
// is only logged.
bool SetAutostart(bool enable, const std::string& entryName, const std::string& programPath,
                  std::string* message = nullptr);

}  // namespace zorvu
