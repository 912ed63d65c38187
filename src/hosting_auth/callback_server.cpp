/*
 * Runs a small HTTP server on the loopback interface and ties its life to a one-shot signal.
 * Starting binds the port, places a ShutdownSender in the shared cell and leaves serving to a
 * detached thread. Sending, dropping or overwriting that sender fires the signal, on which a
 * watcher thread stops the server. When serving ends, the thread takes its own sender back out of
 * the cell, recognised by its identity, so that a newer server's sender stays.
 */
#include "hosting_auth/callback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "util/os_error.h"

namespace tolv {

// A flag that threads can wait on.
struct ShutdownSignal {
  // `mutex` guards `fired`, which goes from false to true and is not reset, so a thread that
  // starts waiting after the signal returns at once.
  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;

  void fire() {
    {
      std::lock_guard lock(mutex);
      fired = true;
    }
    // Notifying after the lock is released lets a woken thread take the mutex without blocking on
    // this one.
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return fired; });
  }
  // Answers true once the signal has fired and false when `span` ran out first.
  bool wait_for(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, span, [&] { return fired; });
  }
};

// The identity is a counter value dressed as a pointer, starting at 1: it tells senders apart and
// must not be dereferenced.
ShutdownSender::ShutdownSender(std::function<void()> fire) : fire_(std::move(fire)) {
  static std::atomic<std::uintptr_t> next{1};
  identity_ = reinterpret_cast<const void*>(next++);
}

// The moved-from sender loses its function, so its destructor fires nothing, although it keeps the
// identity.
ShutdownSender::ShutdownSender(ShutdownSender&& other) noexcept
    : fire_(std::exchange(other.fire_, nullptr)), identity_(other.identity_) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    // The overwritten sender fires first, so storing a new sender over an old one stops the old
    // one's server.
    send();
    fire_ = std::exchange(other.fire_, nullptr);
    identity_ = other.identity_;
  }
  return *this;
}

ShutdownSender::~ShutdownSender() { send(); }

void ShutdownSender::send() {
  // Clearing `fire_` before the call makes a second send, or the destructor after a send, do
  // nothing.
  auto fire = std::exchange(fire_, nullptr);
  if (fire) fire();
}

void fire_callback_server_cell(CallbackServerCell& cell) {
  // The sender leaves the cell under the lock but fires after it is released, so the callback does
  // not run while the cell is held.
  std::optional<ShutdownSender> sender;
  {
    auto slot = cell.lock();
    sender.swap(*slot);
  }
  if (sender) sender->send();
}

namespace {

// The system's message for binding 127.0.0.1:`port`, found by trying it.
std::string bind_failure_text(int port) {
  // Repeats the bind on a plain socket to obtain an errno for the message. If the port has become
  // free meanwhile, the probe succeeds and the general text at the end is used.
  platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return os_error_text(errno);
  int yes = 1;
  ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return os_error_text(errno);
  return "Could not listen on 127.0.0.1:" + std::to_string(port);
}

void add_routes(httplib::Server& server, CallbackRoute route) {
  // httplib answers HEAD through the GET handler and runs handlers on its worker threads, so
  // `route` must cope with concurrent calls.
  server.Get("/auth/callback", [route](const httplib::Request& request, httplib::Response& response) {
    std::map<std::string, std::string> query;
    for (const auto& [name, value] : request.params) query.emplace(name, value);  // first value wins
    CallbackPage page = route(query);
    response.status = page.status;
    response.set_content(page.html, "text/html; charset=utf-8");
  });
  auto not_allowed = [](const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
  };
  server.Post("/auth/callback", not_allowed);
  server.Put("/auth/callback", not_allowed);
  server.Patch("/auth/callback", not_allowed);
  server.Delete("/auth/callback", not_allowed);
  server.Options("/auth/callback", not_allowed);
}

}  // namespace

Result<int> start_callback_server(int port, CallbackRoute route, std::shared_ptr<CallbackServerCell> cell) {
  auto server = std::make_shared<httplib::Server>();
  server->set_keep_alive_timeout(1);  // idle keep-alive connections do not hold up a stop
  add_routes(*server, std::move(route));
  int bound = port;
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
    if (bound < 0) return fail(bind_failure_text(0));
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    return fail(bind_failure_text(port));
  }

  // The cell is touched after binding has succeeded, so a failed start leaves an earlier server's
  // sender in place.
  auto signal = std::make_shared<ShutdownSignal>();
  ShutdownSender sender([signal] { signal->fire(); });
  const void* own = sender.identity();
  *cell->lock() = std::move(sender);

  // The captured shared pointers keep the server, signal and cell alive after this function has
  // returned.
  std::thread([server, signal, cell, own] {
    auto served = std::make_shared<ShutdownSignal>();
    std::thread watcher([server, signal, served] {
      signal->wait();
      // A stop asked for before the accept loop began would be lost: repeat until serving ended.
      do server->stop();
      while (!served->wait_for(std::chrono::milliseconds(20)));
    });
    server->listen_after_bind();
    served->fire();
    // Releases the watcher when serving ended without a stop request; otherwise the join below
    // would wait forever.
    signal->fire();
    watcher.join();
    std::optional<ShutdownSender> leftover;
    {
      auto slot = cell->lock();
      // If server 2 replaced server 1's sender, the cell holds identity 2 when server 1 ends.
      // Removing it without this check would stop server 2.
      if (*slot && (*slot)->identity() == own) leftover.swap(*slot);
    }
  }).detach();
  return bound;
}

}  // namespace tolv
