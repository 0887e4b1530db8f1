#pragma once
// Waiting for what the engine does on its own threads: a bounded poll of a condition.
#include <chrono>
#include <thread>

namespace zorvu::test {

// Polls APred every few milliseconds until it holds or ALimit has passed; false on time-out.
template <class Pred>
bool Eventually(Pred APred, std::chrono::milliseconds ALimit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  while (!APred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zorvu::test
