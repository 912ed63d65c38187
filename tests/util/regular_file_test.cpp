// Only regular files are opened for reading: anything else is refused by its kind at once, and a
// FIFO is never opened (opening one for reading waits for a writer).
#include "util/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "util/text_file.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, RefusesEveryOtherKindByName) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  std::ofstream(root / "plain") << "text\n";
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", root / "link-to-fifo");
  fs::create_symlink("/dev/zero", root / "link-to-zero");
  fs::create_directory(root / "folder");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo", "a FIFO"},
               {"link-to-fifo", "a FIFO"},
               {"link-to-zero", "a character device"},
               {"folder", "a folder"},
               {"sock", "a socket"}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto opened = RegularFile::open(root / one.name);
    ASSERT_FALSE(opened);
    ASSERT_TRUE(opened.error().is_special());
    EXPECT_EQ(opened.error().text(one.name), std::string("'") + one.name + "' is " + one.kind + ", not a regular file");
    EXPECT_FALSE(read_file_bytes(root / one.name));
    EXPECT_EQ(read_utf8_file(root / one.name).error(), opened.error().text((root / one.name).string()));
  }
  auto missing = RegularFile::open(root / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text("missing"), "No such file or directory (os error 2)");

  auto plain = RegularFile::open(root / "plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 5u);
  EXPECT_EQ(*read_up_to(*plain, 3), "tex");
  EXPECT_EQ(*read_utf8_file(root / "plain"), "text\n");
  ::close(listener);
}

// The kind is looked at before the open: opening a FIFO would release a writer waiting on its other
// end, or wait for one. The kernel reports every open of the FIFO to an inotify watch on it.
TEST(RegularFile, NeverOpensAFifoItRefuses) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", dir.path() / "link-to-fifo");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  for (const char* name : {"fifo", "link-to-fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RegularFile::open(dir.path() / name));
    EXPECT_FALSE(read_file_bytes(dir.path() / name));
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";

  // The watch does see an open: the check above can fail.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(reader);
  ::close(watch);
}

}  // namespace
}  // namespace tolv
