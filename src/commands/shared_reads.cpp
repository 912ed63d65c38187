/*
 * An entry in the table means a run is in flight, and its vector holds the responders waiting for
 * it: join creates the entry or adds to it, and finish removes it under the same mutex, so no
 * joiner is added to a run that has ended.
 */
#include "commands/shared_reads.h"

#include "json/page_json.h"

namespace tolv {

std::optional<std::string> SharedReads::key_of(const std::string& name, const Invocation& call, std::uint64_t epoch) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr) return std::nullopt;
  auto text = encode_page_json(*payload);
  if (!text) return std::nullopt;
  // The name holds no NUL, and the epoch's digits end at the second one.
  return name + '\0' + std::to_string(epoch) + '\0' + text.value();
}

bool SharedReads::join(const std::string& key, Responder& respond) {
  std::lock_guard lock(mutex_);
  // The first caller with a key inserts an empty list and leads, keeping its `respond`; a second
  // one finds the entry and has its responder moved in.
  auto [run, leads] = runs_.try_emplace(key);
  if (leads) return false;
  run->second.push_back(std::move(respond));
  return true;
}

std::vector<Responder> SharedReads::finish(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto run = runs_.find(key);
  if (run == runs_.end()) return {};
  // Moved out before the erase, which would destroy the responders unanswered.
  std::vector<Responder> joiners = std::move(run->second);
  runs_.erase(run);
  return joiners;
}

std::size_t SharedReads::runs() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

}  // namespace tolv
