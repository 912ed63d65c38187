/*
 * Sets up a bare origin holding one commit on main, and clones of it to work in. The commit is
 * made in a throwaway folder, since a bare repository has no working tree.
 */
#include "support/remote_fixture.h"

#include "support/git_fixture.h"

namespace tolv::testing {

RemoteFixture::RemoteFixture() : origin_(temp_.path() / "origin.git"), work_(temp_.path() / "work") {
  std::filesystem::path seed = temp_.path() / "seed";
  std::filesystem::create_directories(seed);
  git_in(seed, {"init", "-q", "-b", "main"});
  commit(seed, "README.md", "hello\n", "Initial commit");
  git_in(temp_.path(), {"clone", "-q", "--bare", seed.string(), origin_.string()});
  std::filesystem::remove_all(seed);
  work_ = make_clone("work");
}

// Starts empty and unconnected to the origin, with no commit yet.
std::filesystem::path RemoteFixture::make_bare(const std::string& name) {
  auto path = temp_.path() / name;
  git_in(temp_.path(), {"init", "-q", "--bare", path.string()});
  return path;
}

// Identity and signing are set in the clone's own config, which overrides the user's. A `name`
// already used for a clone makes this one fail.
std::filesystem::path RemoteFixture::make_clone(const std::string& name) {
  auto path = temp_.path() / name;
  git_in(temp_.path(), {"clone", "-q", origin_url(), path.string()});
  git_in(path, {"config", "user.name", "Tolv Test"});
  git_in(path, {"config", "user.email", "test@example.invalid"});
  git_in(path, {"config", "commit.gpgsign", "false"});
  return path;
}

// The commit stays local to `repo` until pushed. Unchanged content leaves git nothing to commit,
// and it fails.
std::string RemoteFixture::commit(const std::filesystem::path& repo, const std::string& file,
                                  const std::string& content, const std::string& message) {
  write_file(repo / file, content);
  git_in(repo, {"add", "--", file});
  git_in(repo, {"commit", "-q", "-m", message});
  return git_in(repo, {"rev-parse", "HEAD"});
}

}  // namespace tolv::testing
