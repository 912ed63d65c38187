/*
 * One thread polls the listener, which stays at index 0 of `watched`, and the accepted connections
 * behind it. The constructor listens before it starts that thread, so a client can connect as soon
 * as the object exists. The destructor sets `stopping_`, which the loop sees after at most one 100
 * ms poll, and joins before it closes the listener.
 */
#include "support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace tolv::testing {

SilentServer::SilentServer(std::string greeting) : greeting_(std::move(greeting)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  socklen_t size = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("silent server: could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void SilentServer::serve() {
  std::vector<pollfd> watched{{listener_, POLLIN, 0}};
  char sink[4096];
  while (!stopping_) {
    if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
    // Backwards, so that erasing entry i does not shift the entries still to be visited.
    for (std::size_t i = watched.size(); i-- > 0;) {
      if (watched[i].revents == 0) continue;
      if (i == 0) {
        int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          ++accepted_;
          if (!greeting_.empty()) (void)::send(peer, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
          watched.push_back({peer, POLLIN, 0});
        }
      } else if (::read(watched[i].fd, sink, sizeof(sink)) <= 0) {
        ::close(watched[i].fd);
        watched.erase(watched.begin() + static_cast<long>(i));
      }
    }
  }
  for (std::size_t i = 1; i < watched.size(); ++i) ::close(watched[i].fd);
}

}  // namespace tolv::testing
