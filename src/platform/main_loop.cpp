/*
 * Moves a job to the heap and queues it as a GLib source that runs once and is then freed.
 */
#include "platform/main_loop.h"

#include <glib.h>

#include <memory>

namespace tolv {
namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); }

}  // namespace

void post_to_main_loop(std::function<void()> job) {
  auto owned = std::make_unique<Job>(std::move(job));
  // Ownership passes to the source, whose destroy callback frees the job.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, owned.release(), free_job);
}

}  // namespace tolv
