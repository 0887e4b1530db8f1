/*
 * Asks a web endpoint on a background thread whether a newer program version is out.
 * StartCheckVersion copies the options from the runtime's update-check service, starts a
 * TCheckVersion thread and hands it to the service. The service keeps the thread until a later
 * Track drops it as finished, or until the service's destructor waits for it. The thread builds
 * the query from the volume serial and the current version, fetches it with libcurl under a size
 * cap and time limits, and reads the "ver" XML reply into a dotted version. It then tells the
 * notice whether that version is newer. URL building, reply parsing and version comparison are
 * pure functions that the thread composes.
 */
#include "foundation/CheckVersion.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/VersionInfo.h"
#include "foundation/VolumeSerial.h"
#include "foundation/XmlUtils.h"

namespace zorvu {

namespace {

const char kCheckLine[] = "Проверка обновлений";
const char kCheckErrorPrefix[] = "Проверка обновлений: ";

// A "ver" reply is a few hundred bytes; anything far larger is no answer of ours.
constexpr size_t MaxReplySize = 64 * 1024;

// The libcurl callbacks fill this while curl_easy_perform runs, and Execute reads it afterwards.
struct TReply {
  std::string Body;
  std::string StatusLine;  // "HTTP/1.1 404 Not Found"
  bool TooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<TReply*>(user);
  const size_t bytes = size * count;
  // The size is checked before appending, so Body never exceeds MaxReplySize, and TooLarge lets
  // Execute name the cause that libcurl reports only as a write error.
  if (reply.Body.size() + bytes > MaxReplySize) {
    reply.TooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  reply.Body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<TReply*>(user);
  std::string_view line(data, size * count);
  // The status line of the last response (an interim "100 Continue" is replaced).
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    reply.StatusLine = line;
  }
  // Every header line is accepted in full, since returning a smaller count would abort the
  // transfer.
  return size * count;
}

void InitCurlOnce() {
  static std::once_flag once;
  // call_once runs curl_global_init once per process, even when several checks start at the same
  // moment.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int ChildInt(pugi::xml_node parent, const char* name) {
  long long value = 0;
  if (!ParseXmlInt(parent.child(name).child_value(), value)) return 0;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int>(value);
}

std::array<uint64_t, 4> VersionNumbers(const std::string& text) {
  std::array<uint64_t, 4> numbers{};
  size_t pos = 0;
  // Parts that are not present stay 0, so "2.1" compares as 2.1.0.0.
  for (size_t i = 0; i < numbers.size() && pos <= text.size(); ++i) {
    size_t end = text.find('.', pos);
    if (end == std::string::npos) end = text.size();
    uint64_t value = 0;
    // Digits are read up to the first non-digit in a part ("3b" gives 3), and growth stops once
    // the value reaches 2^40, so a long run of digits cannot overflow 64 bits.
    for (size_t p = pos; p < end && text[p] >= '0' && text[p] <= '9' && value < (uint64_t(1) << 40); ++p)
      value = value * 10 + uint64_t(text[p] - '0');
    numbers[i] = value;
    pos = end + 1;
  }
  return numbers;
}

std::string ProgramVersionText() {
  try {
    // An empty text from the version section also falls back to the build's constants.
    std::string version = VersionInfo().FileVersion();
    if (!version.empty()) return version;
  } catch (const EVersionInfoError&) {
    // a program built without its version section: the build's constants
  }
  return ProgramFileVersion();
}

}  // namespace

// --- notices ---

void TLogVersionNotice::NewVersionAvailable(const std::string& version) {
  AddLog("Доступна новая версия программы: " + version);
}

void TLogVersionNotice::VersionIsCurrent() { AddLog("Вы используете последнюю версию приложения"); }

// --- pure parts ---

std::string UpdateCheckUrl(const std::string& endpoint, uint32_t serial, const std::string& version) {
  std::string script = endpoint;
  // An endpoint not ending in '/' gets one before the script name; an empty endpoint gets none.
  if (!script.empty() && script.back() != '/') script += '/';
  script += UpdateScriptName;
  // The serial goes into the query in decimal, next to the version text.
  return fmt::format("{}?serial={}&version={}", script, serial, version);
}

std::string ParseVersionReply(std::string_view body) {
  TXmlDocument doc;
  std::string error;
  // The parse uses the same byte cap as the body, and any failure raises with the parser's
  // message.
  if (!LoadXmlText(doc, body, &error, MaxReplySize)) throw std::runtime_error("ответ не является XML: " + error);
  pugi::xml_node ver = doc.document_element();
  // The root element must be named ver; any other root raises with its name.
  if (std::string_view(ver.name()) != "ver")
    throw std::runtime_error(std::string("неверный ответ: элемент ") + ver.name() + " вместо ver");
  return fmt::format("{}.{}.{}.{}", ChildInt(ver, "major"), ChildInt(ver, "minor"), ChildInt(ver, "release"),
                     ChildInt(ver, "build"));
}

bool IsNewerVersion(const std::string& announced, const std::string& current) {
  // std::array compares element by element from the first, so "1.10" is newer than "1.9.5": 10 > 9
  // decides before the later parts are looked at.
  return VersionNumbers(announced) > VersionNumbers(current);
}

// --- the service ---

// The services a check uses are made first, so the runtime frees them after us and after
// the checks we wait for.
TUpdateCheckService::TUpdateCheckService() {
  ThreadRegistry();
  Logs();
  // The check reads the program's version from it while the runtime may be ending.
  VersionInfo();
}

TUpdateCheckService::~TUpdateCheckService() {
  // The list is taken out under the lock and waited on outside it, so the waits do not hold FLock.
  std::vector<std::shared_ptr<TThreadEx>> checks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    checks.swap(FChecks);
  }
  // Each ends within its time limits.
  for (auto& check : checks) check->WaitFor();
}

TCheckVersionOptions TUpdateCheckService::Options() const {
  // A copy is returned, so a check keeps the settings it started with even when SetOptions changes
  // them later.
  std::lock_guard<std::mutex> lock(FLock);
  return FOptions;
}

void TUpdateCheckService::SetOptions(TCheckVersionOptions options) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptions = std::move(options);
}

void TUpdateCheckService::SetEndpoint(std::string endpoint) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptions.Endpoint = std::move(endpoint);
}

void TUpdateCheckService::SetNotice(std::shared_ptr<IVersionNotice> notice) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptions.Notice = std::move(notice);
}

void TUpdateCheckService::Track(std::shared_ptr<TThreadEx> check) {
  std::lock_guard<std::mutex> lock(FLock);
  // Finished checks are dropped on each Track, so the list does not keep growing with old threads.
  std::erase_if(FChecks, [](const std::shared_ptr<TThreadEx>& c) { return c->Finished(); });
  FChecks.push_back(std::move(check));
}

TUpdateCheckService& UpdateCheck() { return Runtime().Service<TUpdateCheckService>(); }

// --- the check ---

TCheckVersion::TCheckVersion(bool silent, TCheckVersionOptions options)
    : FSilent(silent), FOptions(std::move(options)) {}

// Waiting here keeps the thread from running on after the options it reads have been destroyed.
TCheckVersion::~TCheckVersion() { WaitFor(); }

void TCheckVersion::Execute() {
  TThreadEx::Execute();
  const uint32_t serial = GetSystemVolumeSerial(FOptions.MachineIdFile);
  // An empty CurrentVersion in the options means the program's own version.
  const std::string version = FOptions.CurrentVersion.empty() ? ProgramVersionText() : FOptions.CurrentVersion;
  const std::string url = UpdateCheckUrl(FOptions.Endpoint, serial, version);

  InitCurlOnce();
  // The deleter frees the handle on every return path, including the raise from ParseVersionReply.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    AddLog(fmt::format("{}не удалось создать HTTP-клиент", kCheckErrorPrefix));
    return;
  }
  TReply reply;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only http and https are allowed and redirects are not followed, so a 3xx reply ends at the
  // status checks below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters on a background
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FOptions.ConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(FOptions.TimeoutMs));
  curl_easy_setopt(h, CURLOPT_USERAGENT, ("Zorvu/" + version).c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
  // On failure libcurl writes a detailed message here, and the log prefers it to the generic text
  // of the result code.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    // A size abort is reported first, since libcurl itself would only call it a write error.
    std::string message = reply.TooLarge ? "ответ сервера слишком велик"
                          : errorText[0] ? std::string(errorText)
                                         : std::string(curl_easy_strerror(result));
    AddLog(kCheckErrorPrefix + message);
    return;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An error status is a failure of the request, as the client reports it.
  if (status >= 400) {
    // The server's own status line, such as "HTTP/1.1 404 Not Found", is logged when one was seen;
    // otherwise the bare code is.
    AddLog(kCheckErrorPrefix + (reply.StatusLine.empty() ? "HTTP " + std::to_string(status) : reply.StatusLine));
    return;
  }
  // Statuses below 400 other than 200, such as 204 or an unfollowed redirect, end the check with
  // no log and no notice.
  if (status != 200) return;

  // A reply we cannot read raises: the thread's exception report.
  const std::string announced = ParseVersionReply(reply.Body);
  std::shared_ptr<IVersionNotice> notice = FOptions.Notice;
  // Without a configured notice, the outcome goes to the log.
  if (!notice) notice = std::make_shared<TLogVersionNotice>();
  // A newer version is always announced; an equal or older one is reported only when the check is
  // not silent.
  if (IsNewerVersion(announced, version))
    notice->NewVersionAvailable(announced);
  else if (!FSilent)
    notice->VersionIsCurrent();
}

std::shared_ptr<TCheckVersion> StartCheckVersion(bool silent) {
  TUpdateCheckService& service = UpdateCheck();
  TCheckVersionOptions options = service.Options();
  // Without an endpoint no check starts, nothing is logged, and the caller gets null.
  if (options.Endpoint.empty()) return nullptr;
  AddLog(kCheckLine);
  try {
    auto check = std::make_shared<TCheckVersion>(silent, std::move(options));
    check->Start();
    // The thread is tracked only after Start succeeds; if creating or starting it raises, the
    // error is logged and null is returned.
    service.Track(check);
    return check;
  } catch (const std::exception& e) {
    AddLog(kCheckErrorPrefix + std::string(e.what()));
    return nullptr;
  }
}

}  // namespace zorvu
