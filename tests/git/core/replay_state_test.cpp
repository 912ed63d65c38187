// Suites: ReplayStateStore
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/core/replay_state.h"
#include "git/core/replay_state_store.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::read_text;

using testing::TempRepo;

class ReplayStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = repo_.head();
    second_ = repo_.commit_file("a.txt", "a\n", "second");
    third_ = repo_.commit_file("b.txt", "b\n", "third");
    ensure_libgit2();
    ASSERT_EQ(git_repository_open(out(handle_), repo_.root().c_str()), 0);
    files_ = replay_state_files(handle_.get());
  }

  ReplayState state() const {
    return ReplayState{base_, third_, base_, "refs/heads/main",
                       {{second_, ReplayAction::pick()}, {third_, ReplayAction::reword("new \"message\"\n")}},
                       0, false, std::nullopt, std::nullopt};
  }

  void write_record(const std::string& text) { testing::write_file(files_.record, text); }

  std::string load_error() {
    auto loaded = load_rebase_state(handle_.get());
    return loaded ? std::string("<loaded>") : loaded.error();
  }

  // A stored record with `field` replaced by `value` (raw JSON).
  void write_with(const std::string& field, const std::string& value) {
    Json record = to_json_value(state());
    record[field] = Json::parse(value);
    write_record(record.dump());
  }

  std::vector<std::string> leftover_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files_.record.parent_path())) {
      auto name = entry.path().filename().string();
      if (name.rfind("tolv-studio-rebase-state", 0) == 0) names.push_back(name);
    }
    return names;
  }

  TempRepo repo_;
  std::string base_, second_, third_;
  Repository handle_;
  ReplayStateFiles files_;
};

TEST_F(ReplayStateStore, SaveWritesExactFormatAndLoadsBack) {
  ASSERT_TRUE(save_rebase_state(handle_.get(), state()));
  EXPECT_EQ(read_text(files_.record),
            "{\"onto\":\"" + base_ + "\",\"original_head\":\"" + third_ + "\",\"expected_head\":\"" + base_ +
                "\",\"branch_ref\":\"refs/heads/main\",\"steps\":[[\"" + second_ + "\",\"Pick\"],[\"" + third_ +
                "\",{\"Reword\":\"new \\\"message\\\"\\n\"}]],\"next_step\":0,\"step_applied\":false,"
                "\"pending_tree\":null,\"pending_parents\":null}");
  ASSERT_TRUE(save_rebase_state(handle_.get(), state()));
  EXPECT_EQ(leftover_files(), std::vector<std::string>{kReplayStateFileName});

  auto loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, state());
}

TEST_F(ReplayStateStore, BackupAloneIsRestored) {
  EXPECT_EQ(load_error(), "<loaded>");  // nothing stored: no record
  ASSERT_TRUE(save_rebase_state(handle_.get(), state()));
  std::filesystem::rename(files_.record, files_.backup);

  auto loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, state());
  EXPECT_EQ(leftover_files(), std::vector<std::string>{kReplayStateFileName});

  // An unreadable backup with no record is no record.
  ASSERT_TRUE(remove_rebase_state(handle_.get()));
  std::filesystem::create_directory(files_.backup);
  auto none = load_rebase_state(handle_.get());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  std::filesystem::remove(files_.backup);
  EXPECT_TRUE(remove_rebase_state(handle_.get()));
}

TEST_F(ReplayStateStore, DefaultsForOptionalFieldsAndOtherForms) {
  write_record("{\"onto\":\"" + base_ + "\",\"original_head\":\"" + third_ + "\",\"expected_head\":\"" + base_ +
               "\",\"branch_ref\":\"refs/heads/main\",\"extra\":[1,{}],\"steps\":[[\"" + second_ +
               "\",{\"Pick\":null}]],\"next_step\":0}");
  auto loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_FALSE((*loaded)->step_applied);
  EXPECT_FALSE((*loaded)->pending_tree);
  EXPECT_FALSE((*loaded)->pending_parents);
  EXPECT_EQ((*loaded)->steps.at(0).action, ReplayAction::pick());
}

TEST_F(ReplayStateStore, DecodeFailuresNameProblemAndPosition) {
  const std::string prefix = "Cannot decode Tolv rebase continuation state at " + files_.record.string() + ": ";
  write_record("{\"onto\":\"a\"}");
  EXPECT_EQ(load_error(), prefix + "missing field `original_head` at line 1 column 12");

  Json without_next = to_json_value(state());
  without_next.erase("next_step");
  write_record(without_next.dump());
  EXPECT_EQ(load_error(), prefix + "missing field `next_step` at line 1 column " +
                              std::to_string(without_next.dump().size()));

  write_record("{\"onto\":\"a\",\n\"onto\":\"b\"}");
  EXPECT_EQ(load_error(), prefix + "duplicate field `onto` at line 2 column 6");

  write_record("{\"onto\":5}");
  EXPECT_EQ(load_error(), prefix + "invalid type: integer `5`, expected a string at line 1 column 9");

  write_record("[]");
  EXPECT_EQ(load_error(), prefix + "invalid type: sequence, expected struct ReplayState at line 1 column 2");

  write_with("next_step", "-1");
  EXPECT_NE(load_error().find("invalid value: integer `-1`, expected usize"), std::string::npos);
  write_with("step_applied", "\"yes\"");
  EXPECT_NE(load_error().find("invalid type: string \"yes\", expected a boolean"), std::string::npos);
  write_with("steps", "[[\"" + second_ + "\",\"Drop\"]]");
  EXPECT_NE(load_error().find("unknown variant `Drop`, expected one of `Pick`, `Reword`, `Squash`, `Fixup`"),
            std::string::npos);
  write_with("steps", "[[\"" + second_ + "\"]]");
  EXPECT_NE(load_error().find("invalid length 1, expected a tuple of size 2"), std::string::npos);

  write_record("{not json");
  EXPECT_EQ(load_error().rfind(prefix + "parse error at line 1, column 3: syntax error while parsing object key", 0), 0u) << load_error();
}

TEST_F(ReplayStateStore, CheckMessagesInOrder) {
  struct Case {
    std::string field;
    std::string value;
    std::string message;
  };
  const std::string no_commit = std::string(39, '1');
  const Case cases[] = {
      {"branch_ref", "\"refs/tags/v1\"", "Invalid branch reference in Tolv rebase continuation state"},
      {"branch_ref", "\"HEAD\"", "Invalid branch reference in Tolv rebase continuation state"},
      {"branch_ref", "\"refs/heads/a..b\"", "Invalid branch reference in Tolv rebase continuation state"},
      {"next_step", "3", "Invalid step index in Tolv rebase continuation state"},
      {"pending_tree", "\"" + base_ + "\"", "Invalid step index in Tolv rebase continuation state"},
      {"onto", "\"" + no_commit + "\"",
       "Missing onto commit in Tolv rebase continuation state: object not found - no match for id (" + no_commit +
           "0); class=Odb (9); code=NotFound (-3)"},
      {"original_head", "\"" + std::string(40, 'g') + "\"",
       "Invalid original HEAD object ID in Tolv rebase continuation state: unable to parse OID - contains invalid "
       "characters; class=Invalid (3)"},
      {"expected_head", "\"\"",
       "Invalid expected HEAD object ID in Tolv rebase continuation state: unable to parse OID - too short; "
       "class=Invalid (3)"},
      {"steps", "[[\"zz\",\"Pick\"]]",
       "Invalid replay commit ID in Tolv rebase continuation state: unable to parse OID - contains invalid "
       "characters; class=Invalid (3)"},
      {"steps", "[[\"" + no_commit + "\",\"Pick\"]]",
       "Missing replay commit in Tolv rebase continuation state: object not found - no match for id (" + no_commit +
           "0); class=Odb (9); code=NotFound (-3)"},
      {"steps", "[[\"" + second_ + "\",\"Fixup\"]]", "Invalid first replay action in Tolv rebase continuation state"},
  };
  for (const auto& c : cases) {
    write_with(c.field, c.value);
    EXPECT_EQ(load_error(), c.message) << c.field << "=" << c.value;
  }

  // The branch check comes before every other check.
  Json record = to_json_value(state());
  record["branch_ref"] = "HEAD";
  record["next_step"] = 9;
  record["onto"] = "zz";
  write_record(record.dump());
  EXPECT_EQ(load_error(), "Invalid branch reference in Tolv rebase continuation state");

  // step_applied with next_step at the end, and with no steps at all.
  record = to_json_value(state());
  record["step_applied"] = true;
  record["next_step"] = 2;
  write_record(record.dump());
  EXPECT_EQ(load_error(), "Invalid step index in Tolv rebase continuation state");
  record["steps"] = Json::array();
  record["next_step"] = 0;
  record["step_applied"] = false;
  write_record(record.dump());
  EXPECT_EQ(load_error(), "<loaded>");
}

TEST_F(ReplayStateStore, PendingCommitChecks) {
  const std::string no_object = std::string(40, 'a');
  Json record = to_json_value(state());
  record["step_applied"] = true;
  record["pending_parents"] = Json::array();
  auto with_pending = [&](const std::string& tree, Json parents) {
    record["pending_tree"] = tree;
    record["pending_parents"] = std::move(parents);
    write_record(record.dump());
    return load_error();
  };
  EXPECT_EQ(with_pending("xyz", Json::array()),
            "Invalid pending tree ID in Tolv rebase state: unable to parse OID - contains invalid characters; "
            "class=Invalid (3)");
  EXPECT_EQ(with_pending(no_object, Json::array()).rfind("Missing pending tree in Tolv rebase state: ", 0), 0u);

  const std::string tree = testing::git_in(repo_.root(), {"rev-parse", "HEAD^{tree}"});
  EXPECT_EQ(with_pending(tree, Json::array({"q"})).rfind("Invalid pending parent ID in Tolv rebase state: ", 0), 0u);
  EXPECT_EQ(with_pending(tree, Json::array({base_, no_object}))
                .rfind("Missing pending parent commit in Tolv rebase state: object not found", 0),
            0u);
  EXPECT_EQ(with_pending(tree, Json::array({base_})), "<loaded>");
}

TEST_F(ReplayStateStore, FinishedRebaseIsCleanedUp) {
  ReplayState done = state();
  done.next_step = 2;
  done.expected_head = third_;

  // HEAD detached at the tip: re-attached and the record dropped.
  testing::git_in(repo_.root(), {"checkout", "-q", "--detach", "HEAD"});
  ASSERT_TRUE(save_rebase_state(handle_.get(), done));
  auto loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(testing::git_in(repo_.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_TRUE(leftover_files().empty());

  // HEAD on the branch: only the files go.
  ASSERT_TRUE(save_rebase_state(handle_.get(), done));
  loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(leftover_files().empty());

  // The branch elsewhere: the rebase is not finished.
  done.expected_head = second_;
  ASSERT_TRUE(save_rebase_state(handle_.get(), done));
  loaded = load_rebase_state(handle_.get());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, done);
}

TEST_F(ReplayStateStore, RemoveDeletesBothAndToleratesNone) {
  EXPECT_TRUE(remove_rebase_state(handle_.get()));
  ASSERT_TRUE(save_rebase_state(handle_.get(), state()));
  testing::write_file(files_.backup, "old");
  EXPECT_TRUE(remove_rebase_state(handle_.get()));
  EXPECT_TRUE(leftover_files().empty());
}

TEST_F(ReplayStateStore, SaveFailuresAreReported) {
  // A directory in place of the backup cannot be cleared as a file.
  ASSERT_TRUE(save_rebase_state(handle_.get(), state()));
  std::filesystem::create_directories(files_.backup / "x");
  auto saved = save_rebase_state(handle_.get(), state());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Cannot clear old rebase-state backup: ", 0), 0u) << saved.error();
  std::filesystem::remove_all(files_.backup);

  // A record that cannot be read as a file.
  std::filesystem::remove(files_.record);
  std::filesystem::create_directory(files_.record);
  EXPECT_EQ(load_error().rfind("Cannot read Tolv rebase continuation state: Is a directory (os error 21)", 0), 0u)
      << load_error();
}

}  // namespace
}  // namespace tolv::git
