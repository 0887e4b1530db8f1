#pragma once
// The OPC UA client's questions during a browse (trust a server's certificate, a browse error)
// as message boxes of the main thread: the asking thread queues the box and waits for the
// answer at most its time limit (then the certificate is not trusted). The windowed runner
// installs it; without a window the connection's headless answers stay.
#include <memory>
#include <string>

#include "clients/OPCUAServerClient.h"

namespace zorvu::gui {

// The browse's own shortest time limit at the bridge: an answer later than that finds no
// browse waiting for it.
constexpr int UA_PROMPT_LIMIT_MS = 15000;

class TUaBrowsePromptBridge : public IUaBrowsePrompt {
 public:
  explicit TUaBrowsePromptBridge(int ATimeLimitMs = UA_PROMPT_LIMIT_MS) : FTimeLimitMs(ATimeLimitMs) {}
  bool TrustCertificate(const std::string& AText, const std::string& ACaption) override;
  void ShowError(const std::string& AText, const std::string& ACaption) override;

 private:
  int FTimeLimitMs;
};

// Installed for the window's lifetime: the guard puts the headless answers back.
class TUaBrowsePromptScope {
 public:
  TUaBrowsePromptScope();
  ~TUaBrowsePromptScope();
  TUaBrowsePromptScope(const TUaBrowsePromptScope&) = delete;
  TUaBrowsePromptScope& operator=(const TUaBrowsePromptScope&) = delete;
};

}  // namespace zorvu::gui
