// The heap setting handed to children that allocate and free large buffers in turn.
#include "platform/child_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tolv {
namespace {

constexpr const char* kOurs = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824";

// Sets GLIBC_TUNABLES for one case and puts the old value back.
class InheritedTunables {
 public:
  explicit InheritedTunables(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("GLIBC_TUNABLES")) old_ = old;
    value ? ::setenv("GLIBC_TUNABLES", value->c_str(), 1) : ::unsetenv("GLIBC_TUNABLES");
  }
  ~InheritedTunables() { old_ ? ::setenv("GLIBC_TUNABLES", old_->c_str(), 1) : ::unsetenv("GLIBC_TUNABLES"); }

 private:
  std::optional<std::string> old_;
};

TEST(ChildHeap, KeepsInheritedTunablesAndPutsOursLast) {
  struct Case {
    std::optional<std::string> inherited;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, kOurs},
      {"", kOurs},
      {"glibc.malloc.arena_max=2", std::string("glibc.malloc.arena_max=2:") + kOurs},
  };
  for (const auto& c : cases) {
    InheritedTunables scoped(c.inherited);
    const auto [name, value] = platform::keep_freed_heap_env();
    EXPECT_EQ(name, "GLIBC_TUNABLES");
    EXPECT_EQ(value, c.expected) << c.inherited.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolv
