#pragma once
// The local HTTP server that receives the browser's redirect after a sign-in, and the one-shot
// signal that stops it gracefully.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "concurrency/locked.h"
#include "util/result.h"

namespace tolv {

struct ShutdownSignal;

// The sending end of a server's shutdown signal: fires when sent, and when dropped unsent.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::function<void()> fire);
  ShutdownSender(ShutdownSender&& other) noexcept;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  ~ShutdownSender();

  void send();
  const void* identity() const { return identity_; }

 private:
  std::function<void()> fire_;
  const void* identity_ = nullptr;
};

// Holds the sender while a callback server runs and has not been told to stop.
using CallbackServerCell = Mutex<std::optional<ShutdownSender>>;

// Takes the sender out of the cell and fires it; nothing when the cell is empty.
void fire_callback_server_cell(CallbackServerCell& cell);

struct CallbackPage {
  int status;
  std::string html;
};
using CallbackRoute = std::function<CallbackPage(const std::map<std::string, std::string>& query)>;

inline constexpr int kCallbackPort = 9845;

// Binds 127.0.0.1:`port` (0: any free port), puts the new server's sender into `cell` and serves
// GET and HEAD "/auth/callback" with `route` on a detached thread until the signal fires; then it
// stops accepting, finishes the requests in progress and empties the cell if it still holds its own
// sender. Answers the bound port, or the system's message when binding fails.
Result<int> start_callback_server(int port, CallbackRoute route, std::shared_ptr<CallbackServerCell> cell);

}  // namespace tolv
