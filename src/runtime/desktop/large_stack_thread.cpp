/*
 * Starts a thread with a chosen stack size, which must be set before creation, and joins it;
 * because the caller waits, the job can live on the caller's stack.
 */
#include "runtime/desktop/large_stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace tolv {
namespace {

struct ThreadJob {
  std::string name;
  std::function<void()> job;
};

void* run_large_stack_job(void* data) {
  auto& job = *static_cast<ThreadJob*>(data);
  // Linux allows 15 bytes and a terminator; a longer name would be refused.
  pthread_setname_np(pthread_self(), job.name.substr(0, 15).c_str());
  job.job();
  return nullptr;
}

// Destroys the attributes on the failure return as well.
struct AttrGuard {
  pthread_attr_t attr;
  AttrGuard() { pthread_attr_init(&attr); }
  ~AttrGuard() { pthread_attr_destroy(&attr); }
};

}  // namespace

Status<> run_on_large_stack(const std::string& name, std::size_t stack_bytes, std::function<void()> job) {
  ThreadJob work{name, std::move(job)};
  AttrGuard attributes;
  int status = pthread_attr_setstacksize(&attributes.attr, stack_bytes);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes.attr, run_large_stack_job, &work);
  // Pthread calls return their error code, so errno is not consulted.
  if (status != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
  pthread_join(thread, nullptr);
  return ok_unit;
}

}  // namespace tolv
