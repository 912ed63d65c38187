#pragma once
// A counted hold of one of libgit2's process-wide settings. While any hold of a setting is alive,
// libgit2 works with the held value: the first hold saves libgit2's own value and sets the held
// one, the last puts the saved value back (a count per setting under its own lock, so overlapping
// jobs on other threads never undo each other's). Other threads reading meanwhile merely read with
// the held value too; either value is valid for any read.
namespace tolv::git {

enum class Libgit2Setting {
  // libgit2 maps a pack in windows of up to 1 GB and keeps them mapped while the pack is open, so a
  // job that reads objects from all over a pack (every commit of a history) would hold the pages it
  // touched as resident memory until the repository closes. Held: new windows are small and only a
  // few stay mapped, the least recently used unmapped first.
  small_pack_windows,
  // libgit2 keeps every object it reads in the repository's cache; a job that reads each object
  // once (every commit of a history) only pays for that. Held: the cache is off.
  object_cache_off,
};

class Libgit2SettingHold {
 public:
  explicit Libgit2SettingHold(Libgit2Setting setting);
  ~Libgit2SettingHold();
  Libgit2SettingHold(const Libgit2SettingHold&) = delete;
  Libgit2SettingHold& operator=(const Libgit2SettingHold&) = delete;

 private:
  Libgit2Setting setting_;
};

}  // namespace tolv::git
