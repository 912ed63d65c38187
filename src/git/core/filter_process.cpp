/*
 * Sends file contents through long-running driver processes and reuses those processes from one
 * file to the next. A call to filter_with_process takes an idle process with the same folder and
 * command out of a shared pool, or starts one and makes the handshake, then sends one request and
 * gives the process back. The pool keeps it while at least one FilterProcessScope is alive;
 * otherwise, or once the protocol has been broken, its destructor stops it. Stopping can take up
 * to kExitWait, so it happens with the pool's lock released.
 */
#include "git/core/filter_process.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "git/core/filter_driver_run.h"
#include "git/core/git_command.h"
#include "util/os_error.h"

namespace tolv::git {
namespace {

using Answer = FilterProcessAnswer;

// How long a driver whose input has ended is given to exit before it is killed.
constexpr auto kExitWait = std::chrono::seconds(2);

// The packets up to a flush, each "key=value" text; fails where a packet is not text.
Result<std::vector<std::string>, std::string> read_list(PacketPipe& pipe) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = pipe.read_text();
    if (!line) return fail(line.error());
    // No value marks the flush that ends the list, so a flush that comes at once gives an empty
    // list, not an error.
    if (!line->has_value()) return lines;
    lines.push_back(std::move(**line));
  }
}

// The last "status=" of a list (git lets the last one win); `kept` where it has none.
std::string status_of(const std::vector<std::string>& lines, std::string kept) {
  for (const auto& line : lines) {
    if (line.starts_with("status=")) kept = line.substr(7);
  }
  return kept;
}

// The drivers done with their file while some command is at work, waiting for its next file.
// Locked for every use; a driver taken out belongs to one thread until it is given back.
struct IdleDrivers {
  std::mutex lock;
  // Keyed by top folder and command. A multimap, because threads filtering at the same time with
  // one command each hold a driver of their own, and all of them may come back to wait under the
  // same key.
  std::multimap<std::pair<std::string, std::string>, std::unique_ptr<FilterProcess>> waiting;
  // Scopes alive across all threads; at 0 give_back puts nothing into the pool.
  int scopes = 0;
};

IdleDrivers& idle_drivers() {
  static IdleDrivers drivers;
  return drivers;
}

std::unique_ptr<FilterProcess> take_idle(const std::pair<std::string, std::string>& key) {
  IdleDrivers& drivers = idle_drivers();
  std::lock_guard held(drivers.lock);
  auto found = drivers.waiting.find(key);
  if (found == drivers.waiting.end()) return nullptr;
  auto driver = std::move(found->second);
  drivers.waiting.erase(found);
  return driver;
}

// Keeps the driver for the next file while a scope lives; else it stops here, outside the lock.
void give_back(std::pair<std::string, std::string> key, std::unique_ptr<FilterProcess> driver) {
  if (driver->broken()) return;
  IdleDrivers& drivers = idle_drivers();
  std::lock_guard held(drivers.lock);
  if (drivers.scopes == 0) return;
  drivers.waiting.emplace(std::move(key), std::move(driver));
}

}  // namespace

// pipe_ borrows the raw descriptors, so it must stay declared after both UniqueFd members: members
// are initialised in declaration order, and get() has to find them filled.
FilterProcess::FilterProcess(platform::ChildProcess child, platform::UniqueFd in, platform::UniqueFd out)
    : child_(std::move(child)),
      to_driver_(std::move(in)),
      from_driver_(std::move(out)),
      pipe_(from_driver_.get(), to_driver_.get()) {}

FilterProcess::~FilterProcess() {
  // Its input ends, as git ends it; one that does not exit then is killed with its group.
  to_driver_.reset();
  // With the read end closed as well, a driver still writing gets a failed write instead of
  // blocking on a full pipe, and so can exit within the wait.
  from_driver_.reset();
  const auto until = std::chrono::steady_clock::now() + kExitWait;
  while (std::chrono::steady_clock::now() < until) {
    auto ended = child_.try_wait();
    if (!ended || ended->has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (auto ended = child_.try_wait(); ended && ended->has_value()) (void)child_.wait();
}

Result<std::unique_ptr<FilterProcess>, std::string> FilterProcess::start(const std::filesystem::path& top,
                                                                        const std::string& command) {
  platform::ProcessSpec spec = filter_driver_spec(top, command);
  auto child = platform::start_piped_child(spec);
  if (!child) return fail("it could not be started: " + os_error_text(child.error()));
  platform::UniqueFd in = child->take_stdin();
  platform::UniqueFd out = child->take_stdout();
  // From here the object owns the child and both pipe ends, so a failed handshake stops the
  // process through the destructor.
  std::unique_ptr<FilterProcess> driver(new FilterProcess(std::move(*child), std::move(in), std::move(out)));
  if (auto shaken = driver->handshake(); !shaken) return fail(shaken.error());
  return driver;
}

Status<std::string> FilterProcess::handshake() {
  for (const char* line : {"git-filter-client", "version=2"}) {
    if (auto written = pipe_.write_text(line); !written) return written;
  }
  if (auto written = pipe_.write_flush(); !written) return written;
  auto welcome = read_list(pipe_);
  if (!welcome) return fail(welcome.error());
  if (welcome->empty() || welcome->front() != "git-filter-server") {
    return fail(std::string("it does not speak git's filter protocol"));
  }
  if (std::find(welcome->begin(), welcome->end(), "version=2") == welcome->end()) {
    return fail(std::string("it does not speak version 2 of git's filter protocol"));
  }
  for (const char* line : {"capability=clean", "capability=smudge"}) {
    if (auto written = pipe_.write_text(line); !written) return written;
  }
  if (auto written = pipe_.write_flush(); !written) return written;
  auto capabilities = read_list(pipe_);
  if (!capabilities) return fail(capabilities.error());
  // Other capabilities are ignored. A driver that offers neither of these two still starts; filter
  // then answers Unsupported for both directions.
  for (const auto& capability : *capabilities) {
    if (capability == "capability=clean") cleans_ = true;
    if (capability == "capability=smudge") smudges_ = true;
  }
  return ok_unit;
}

FilterProcessAnswer FilterProcess::broke(std::string why) {
  broken_ = true;
  return Answer{Answer::Kind::Broken, {}, std::move(why)};
}

FilterProcessAnswer FilterProcess::filter(FilterDirection direction, const std::string& path,
                                          std::string_view content) {
  // A reference, not a copy: "abort" clears the flag through it, and later calls in that direction
  // return Unsupported before anything is sent.
  bool& takes = direction == FilterDirection::Clean ? cleans_ : smudges_;
  if (broken_) return Answer{Answer::Kind::Broken, {}, "it stopped"};
  if (!takes) return Answer{Answer::Kind::Unsupported, {}, {}};
  const char* command = direction == FilterDirection::Clean ? "command=clean" : "command=smudge";
  Status<std::string> sent = pipe_.write_text(command);
  if (sent) sent = pipe_.write_text("pathname=" + path);
  if (sent) sent = pipe_.write_flush();
  if (sent) sent = pipe_.write_content(content);
  if (sent) sent = pipe_.write_flush();
  // A request cut short leaves both sides at different places in the packet stream, so the driver
  // is marked broken rather than used for another file.
  if (!sent) return broke(sent.error());

  // "error" refuses this file, "abort" every later one in this direction; anything else but
  // "success" leaves the protocol.
  auto refused = [&](const std::string& status) {
    if (status == "error") return Answer{Answer::Kind::Refused, {}, "it refused the file"};
    if (status == "abort") {
      takes = false;
      return Answer{Answer::Kind::Refused, {}, "it gave up filtering"};
    }
    return broke(status.empty() ? "it answered no status" : "it answered \"" + status + "\"");
  };
  auto first = read_list(pipe_);
  if (!first) return broke(first.error());
  const std::string status = status_of(*first, "");
  if (status != "success") return refused(status);
  std::string result;
  for (;;) {
    auto packet = pipe_.read();
    if (!packet) return broke(packet.error());
    if (!packet->has_value()) break;
    result += **packet;
  }
  // A second list follows the content and can still withdraw it: "status=success", the content,
  // then "status=error" gives Refused and drops the result. An empty list keeps the first status.
  auto last = read_list(pipe_);
  if (!last) return broke(last.error());
  const std::string final_status = status_of(*last, status);
  if (final_status != "success") return refused(final_status);
  return Answer{Answer::Kind::Filtered, std::move(result), {}};
}

FilterProcessAnswer filter_with_process(const std::filesystem::path& top, const std::string& command,
                                        FilterDirection direction, const std::string& path, std::string_view content) {
  std::pair<std::string, std::string> key{top.string(), command};
  std::unique_ptr<FilterProcess> driver = take_idle(key);
  if (!driver) {
    auto started = FilterProcess::start(top, command);
    if (!started) return Answer{Answer::Kind::Broken, {}, started.error()};
    driver = std::move(*started);
  }
  Answer answer = driver->filter(direction, path, content);
  // A refusal leaves the stream in step, so the driver goes back for other files; give_back itself
  // drops a broken one.
  give_back(std::move(key), std::move(driver));
  return answer;
}

FilterProcessScope::FilterProcessScope() {
  IdleDrivers& drivers = idle_drivers();
  std::lock_guard held(drivers.lock);
  ++drivers.scopes;
}

FilterProcessScope::~FilterProcessScope() {
  // Declared outside the locked block so that the drivers are destroyed after the lock is
  // released; each may take the full exit wait, and other threads would be held up meanwhile.
  std::vector<std::unique_ptr<FilterProcess>> stopping;
  {
    IdleDrivers& drivers = idle_drivers();
    std::lock_guard held(drivers.lock);
    --drivers.scopes;
    // Empties the whole pool even if other scopes are still alive: their next file starts a new
    // driver. Drivers in use at this moment are not in the map and are unaffected.
    for (auto& [key, driver] : drivers.waiting) stopping.push_back(std::move(driver));
    drivers.waiting.clear();
  }
}

}  // namespace tolv::git
