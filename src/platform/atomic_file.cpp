#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>

#include "platform/leftover_temporaries.h"
#include "platform/unique_fd.h"
#include "util/fd_write.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;

// Leaves room for the suffix (at most 81 bytes) within the usual 255-byte name limit.
constexpr std::size_t kKeptNameBytes = 170;
constexpr int kNameAttempts = 100;

// Writes, sets the mode when given, flushes to disk when asked and closes.
Status<int> fill_and_close(UniqueFd fd, std::string_view bytes, std::optional<mode_t> mode, Survives survives) {
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (survives == Survives::PowerLoss && ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  return ok_unit;
}

Status<int> create_filled(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode,
                          Survives survives) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(errno);
  if (auto filled = fill_and_close(std::move(fd), bytes, mode, survives); !filled) {
    ::unlink(path.c_str());
    return filled;
  }
  return ok_unit;
}

std::string temporary_name(const fs::path& target, const TemporaryWriter& writer, std::mt19937_64& random) {
  std::string kept = target.filename().string().substr(0, kKeptNameBytes);
  return temporary_name_for(kept, writer, random());
}

// Makes the rename itself durable; the new content is already in place, so a folder that cannot
// be flushed does not fail the write.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Status<int> write_new_file_durably(const fs::path& path, std::string_view bytes) {
  return create_filled(path, bytes, std::nullopt, Survives::PowerLoss);
}

Status<int> replace_file_atomically(const fs::path& target, std::string_view bytes, Survives survives, Sweep sweep) {
  std::optional<mode_t> mode;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(EISDIR);
    if (S_ISREG(existing.st_mode)) {
      // A file the writer may not write stays refused, as writing it in place would be.
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
      mode = existing.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (sweep == Sweep::Folder) remove_leftover_temporaries(folder);
  std::mt19937_64 random(std::random_device{}());
  const TemporaryWriter writer = current_writer();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path temporary = folder / temporary_name(target, writer, random);
    auto created = create_filled(temporary, bytes, mode, survives);
    if (!created && created.error() == EEXIST) continue;
    if (!created) return created;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return fail(error);
    }
    if (survives == Survives::PowerLoss) sync_folder(folder);
    return ok_unit;
  }
  return fail(EEXIST);
}

}  // namespace tolv::platform
