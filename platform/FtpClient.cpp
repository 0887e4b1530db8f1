/*
 * Reads one file from an FTP server through one libcurl easy handle. Connect checks the host,
 * keeps a copy of the settings, opens the handle and runs a body-less request on the server root,
 * which only logs in. Download then builds a URL from a checked, escaped path and runs the
 * transfer on that same handle. Perform is the step both share: it sets every option again on each
 * call, collects bytes through OnData up to MaxSize, polls the cancel flag through OnProgress and
 * turns the curl result into a message. Download needs a successful Connect first; Disconnect
 * frees the handle.
 */
#include "platform/FtpClient.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

namespace zorvu {

namespace {

// Lives on Perform's stack for one call and is handed to both callbacks; a null Data means the
// request carries no body, so nothing is kept.
struct TTransfer {
  std::string* Data = nullptr;
  size_t MaxSize = 0;
  bool TooLarge = false;
  const std::atomic<bool>* Cancelled = nullptr;
};

// Returning size accepts the chunk. With 16 MiB as MaxSize, 100 bytes short of it already held and
// 200 arriving, the chunk is refused whole; TooLarge then lets Perform tell this apart from other
// write errors.
size_t OnData(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* transfer = static_cast<TTransfer*>(AUser);
  const size_t size = ASize * ACount;
  if (!transfer->Data) return size;
  if (transfer->Data->size() + size > transfer->MaxSize) {
    transfer->TooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer->Data->append(AData, size);
  return size;
}

// A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, so Cancel from another thread
// ends even a stalled wait; Perform always sets Cancelled before this can run.
int OnProgress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<TTransfer*>(AUser);
  return transfer->Cancelled->load(std::memory_order_acquire) ? 1 : 0;
}

// Rounds up to whole seconds with a floor of one, so 1500 ms gives 2 and 0 or 400 ms give 1; a
// sub-second setting never becomes zero.
long Seconds(uint32_t AMs) { return static_cast<long>(std::max<uint32_t>(1, (AMs + 999) / 1000)); }

}  // namespace

bool IsSafeFtpHost(std::string_view AHost) {
  if (AHost.empty() || AHost.size() > 255) return false;
  // A name or an IPv4 address starts with a letter or digit, an IPv6 address may start with ':'.
  if (AHost.front() == '.' || AHost.front() == '-') return false;
  return std::all_of(AHost.begin(), AHost.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':';
  });
}

bool IsSafeFtpPath(std::string_view APath) {
  // Only the first character is tested for a leading separator; the rest of the path may hold
  // either kind.
  if (APath.empty() || APath.front() == '/' || APath.front() == '\\') return false;
  for (char c : APath)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // ".." between separators of either kind.
  size_t start = 0;
  // The bound includes size so the part after the last separator is tested too: "a/.." fails on
  // its last part, while "a..b" and "a/b/" pass.
  while (start <= APath.size()) {
    size_t end = APath.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = APath.size();
    if (APath.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() { Disconnect(); }

bool TFtpClient::Connect(const TFtpSettings& ASettings, std::string& AError) {
  // Frees any earlier handle, so a second Connect starts clean and FConnected stays false until
  // this login succeeds.
  Disconnect();
  if (!IsSafeFtpHost(ASettings.Host)) {
    AError = "недопустимое имя узла";
    return false;
  }
  FSettings = ASettings;
  FCurl = curl_easy_init();
  if (!FCurl) {
    AError = "curl_easy_init";
    return false;
  }
  const bool v6 = FSettings.Host.find(':') != std::string::npos;
  const std::string url =
      fmt::format("ftp://{}{}{}:{}/", v6 ? "[" : "", FSettings.Host, v6 ? "]" : "", FSettings.Port);
  // Only the login: the file comes by Download over the same connection.
  FConnected = Perform(url, false, nullptr, AError);
  if (!FConnected) Disconnect();
  return FConnected;
}

bool TFtpClient::Download(std::string_view APath, std::string& AData, std::string& AError) {
  AData.clear();
  if (!FCurl || !FConnected) {
    AError = "нет соединения";
    return false;
  }
  if (!IsSafeFtpPath(APath)) {
    AError = "недопустимое имя файла";
    return false;
  }
  // Escapes '/' as well, so "logs/a b.txt" becomes "logs%2Fa%20b.txt"; with the NOCWD method the
  // whole path goes into one command.
  char* escaped = curl_easy_escape(static_cast<CURL*>(FCurl), APath.data(), static_cast<int>(APath.size()));
  if (!escaped) {
    AError = "curl_easy_escape";
    return false;
  }
  const bool v6 = FSettings.Host.find(':') != std::string::npos;
  const std::string url =
      fmt::format("ftp://{}{}{}:{}/{}", v6 ? "[" : "", FSettings.Host, v6 ? "]" : "", FSettings.Port, escaped);
  // The escaped text is already copied into url, so it is freed before the transfer.
  curl_free(escaped);
  const bool ok = Perform(url, true, &AData, AError);
  // Drops any bytes taken before a failure, so the caller never gets a partial file.
  if (!ok) AData.clear();
  return ok;
}

void TFtpClient::Disconnect() {
  if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
  FCurl = nullptr;
  FConnected = false;
}

bool TFtpClient::Perform(const std::string& AUrl, bool ABody, std::string* AData, std::string& AError) {
  // A cancel set before this call fails at once, without touching the network.
  if (Cancelled()) {
    AError = "прервано";
    return false;
  }
  CURL* curl = static_cast<CURL*>(FCurl);
  TTransfer transfer;
  transfer.Data = AData;
  transfer.MaxSize = FSettings.MaxSize;
  transfer.Cancelled = &FCancelled;
  // Curl writes its message here; it is unhooked again after the call because the handle outlives
  // this stack array.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, FSettings.User.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, FSettings.Password.c_str());
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, FSettings.IPv6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4);
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // A body-less request only logs in (Connect); Download asks for the body.
  curl_easy_setopt(curl, CURLOPT_NOBODY, ABody ? 0L : 1L);
  // Keeps curl from using signals for its time-outs, which matters when Cancel comes from another
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FSettings.ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(FSettings.ReadTimeoutMs));
  // A stalled transfer: less than one byte a second for the transfer time-out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Seconds(FSettings.TransferTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code == CURLE_OK) return true;
  // TooLarge is checked first because a refused chunk surfaces as a plain write error, whose text
  // would not give the size limit.
  if (transfer.TooLarge)
    AError = fmt::format("файл больше {} байт", FSettings.MaxSize);
  else if (code == CURLE_ABORTED_BY_CALLBACK)
    AError = "прервано";
  else
    AError = errorText[0] ? errorText : curl_easy_strerror(code);
  return false;
}

}  // namespace zorvu
