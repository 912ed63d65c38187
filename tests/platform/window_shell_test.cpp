// The window shell driven through the test-only probe front end: a page served from a folder
// over the app's scheme reports what it sees through the "report" probe command.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "json/json.h"
#include "platform/desktop_process.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// Each test puts a script body into a page, starts the probe process on that folder and judges the
// run from outside: by the REPORT lines and messages in its output, its exit status and, in some
// tests, the git repository left on disk. The page has to be written before the process starts.
// Tests whose page runs to its end go through one helper that waits for the exit; those that send
// a signal, look at the window meanwhile or expect a failed start handle the process themselves.
// Page and data directory share one temporary folder, so a second run within a test finds what the
// first one stored.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title></head>
<body><script>window.hashedInlineRan = true;</script><script src="probe.js"></script></body></html>
)";

// Runs `body` (an async function body using `t` and `report`) in the probe page; the page closes
// the window when the body ends.
std::string probe_script(const std::string& body) {
  // The body sits in an async function so that it can await and return early. A throw turns into
  // an "error ..." report, and the close in finally follows either way. A body awaiting a promise
  // that never settles does not get there, which is how the signal tests keep the window open.
  return "const t = window.__TOLV__;\n"
         "const report = (line) => t.invoke('report', { line: String(line) });\n"
         "(async () => {\n" +
         body +
         "\n})().catch((e) => report('error ' + e)).finally(() => t.window.close());\n";
}

// GoogleTest builds a new fixture for each test, so stored page data does not pass from one test
// to the next, while runs within one test can share it.
class WindowShell : public ::testing::Test {
 protected:
  // Replaces both files at each call, so a test may write a new page between runs. The HTML and
  // its inline script are the same for every test; the body goes into probe.js alone.
  void write_page(const std::string& body) {
    write_file(folder_.path() / "page" / "index.html", kPage);
    write_file(folder_.path() / "page" / "probe.js", probe_script(body));
  }

  // Runs the probe to its end; its standard output.
  std::string run_probe(const std::filesystem::path& data_home, std::map<std::string, std::optional<std::string>> env = {}) {
    // This and the next assignment replace entries the caller passed under the same names.
    env["XDG_DATA_HOME"] = data_home.string();
    env["SPDLOG_LEVEL"] = "info";
    // Declared before the process so that it is destroyed after it: the output folder outlives the
    // process object writing there.
    TempFolder output;
    DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder_.path() / "page").string()}, env, output.path());
    auto status = probe.wait(60s);
    // An empty status fails this comparison as a nonzero one does. EXPECT lets the function go on
    // and return the output, so the caller's own checks still run and print it.
    EXPECT_EQ(status, std::optional<int>(0)) << probe.out() << probe.err();
    return probe.out();
  }

  TempFolder folder_;
};

TEST_F(WindowShell, PageRunsOnTheAppOriginUnderThePolicy) {
  write_page(R"(
    await report('origin ' + location.href);
    await report('hashed inline ' + (window.hashedInlineRan === true));
    const added = document.createElement('script');
    added.textContent = 'window.unhashedRan = true;';
    document.body.append(added);
    await report('unhashed inline ' + (window.unhashedRan === true));
    try { eval('1'); await report('eval allowed'); } catch (e) { await report('eval blocked'); }
    const answer = await fetch('/missing/icon.svg');
    const text = await answer.text();
    await report('fallback ' + answer.status + ' ' + text.includes('probe.js'));
  )");
  std::string out = run_probe(folder_.path() / "data");
  EXPECT_NE(out.find("REPORT origin tolv://localhost/index.html"), std::string::npos) << out;
  EXPECT_NE(out.find("REPORT hashed inline true"), std::string::npos) << out;
  // An inline script that is allowed runs during append(), so the flag read straight afterwards is
  // already final and needs no wait.
  EXPECT_NE(out.find("REPORT unhashed inline false"), std::string::npos) << out;
  EXPECT_NE(out.find("REPORT eval blocked"), std::string::npos) << out;
  // No icon.svg exists in the page folder; the answer is recognised as the start page because
  // index.html contains the text "probe.js".
  EXPECT_NE(out.find("REPORT fallback 200 true"), std::string::npos) << out;
}

TEST_F(WindowShell, InvokeResolvesAndRejectsWithThePlainMessage) {
  write_page(R"(
    await report('echo ' + JSON.stringify(await t.invoke('echo', { a: [1, 'x', null] })));
    await report('no args ' + JSON.stringify(await t.invoke('echo')));
    try { await t.invoke('no_such_command', {}); } catch (e) { await report('unknown ' + typeof e + ' ' + e); }
    try { await t.invoke('fail'); } catch (e) { await report('failed ' + typeof e + ' ' + e); }
  )");
  std::string out = run_probe(folder_.path() / "data");
  // The text is compared exactly, so the nested array, the null and the compact form all have to
  // survive the round trip. In the next check, a call without arguments comes back as an empty
  // object.
  EXPECT_NE(out.find(R"(REPORT echo {"a":[1,"x",null]})"), std::string::npos) << out;
  EXPECT_NE(out.find("REPORT no args {}"), std::string::npos) << out;
  // The word "string" is the typeof of the caught value: the promise rejects with the bare
  // message, not with an Error object.
  EXPECT_NE(out.find("REPORT unknown string Command no_such_command not found"), std::string::npos) << out;
  EXPECT_NE(out.find("REPORT failed string probe failure"), std::string::npos) << out;
}

// WebKit lets go of the script context its messages come in after a while without messages; an
// answer that comes later than that still reaches the page, and the window lives on.
TEST_F(WindowShell, AnswerArrivingAfterALongPauseReachesThePage) {
  write_page(R"(
    await report('before ' + JSON.stringify(await t.invoke('echo', { n: 1 })));
    await report('late ' + JSON.stringify(await t.invoke('answer_after', { ms: 20000 })));
    await report('after ' + JSON.stringify(await t.invoke('echo', { n: 2 })));
  )");
  // The 20 s answer and the window's start both have to fit into the 60 s that run_probe waits; a
  // longer pause in the script needs a longer wait there.
  std::string out = run_probe(folder_.path() / "data");
  EXPECT_NE(out.find(R"(REPORT before {"n":1})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(REPORT late {"waited":20000})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(REPORT after {"n":2})"), std::string::npos) << out;
}

TEST_F(WindowShell, EventFromAWorkerThreadReachesListenersUntilUnlistened) {
  write_page(R"(
    const seen = [];
    const unlisten = t.listen('probe-event', (event) => seen.push(event));
    const other = [];
    t.listen('other-event', (event) => other.push(event));
    await t.invoke('emit_from_worker');
    for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await report('first ' + JSON.stringify(seen));
    unlisten();
    await t.invoke('emit_from_worker');
    await new Promise((r) => setTimeout(r, 300));
    await report('after unlisten ' + seen.length + ' other ' + other.length);
  )");
  std::string out = run_probe(folder_.path() / "data");
  // The page polls for up to 100 times 20 ms, about 2 s, and goes on as soon as the event is in.
  // If none came, this line would read "first []".
  EXPECT_NE(out.find(R"(REPORT first [{"event":"probe-event","payload":{"from":"worker"}}])"), std::string::npos)
      << out;
  // The count stays at the 1 from the first emit. An event that should not come cannot be waited
  // for, hence the script's fixed 300 ms before it counts.
  EXPECT_NE(out.find("REPORT after unlisten 1 other 0"), std::string::npos) << out;
}

TEST_F(WindowShell, OpenHandsOnlyAllowedAddressesToTheDesktopHandler) {
  // A fake xdg-open first on the path records its arguments; nothing reaches the network.
  auto bin = folder_.path() / "bin";
  auto record = folder_.path() / "opened.txt";
  // Each argument gets its own line and is appended, so an address split at its space, or a second
  // call, would show up as additional lines.
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  write_page(R"(
    for (const url of ['file:///etc/passwd', 'ftp://example.org/x', 'https://a', 'javascript:alert(1)']) {
      try { await t.open(url); await report('opened ' + url); } catch (e) { await report('refused ' + url); }
    }
    await t.open('https://example.org/?q=a b;$(touch x)');
    await report('opened https');
  )");
  std::string out = run_probe(folder_.path() / "data", {{"PATH", bin.string() + ":" + std::getenv("PATH")}});
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/x", "https://a", "javascript:alert(1)"}) {
    EXPECT_NE(out.find(std::string("REPORT refused ") + url), std::string::npos) << out;
  }
  EXPECT_NE(out.find("REPORT opened https"), std::string::npos) << out;
  std::string opened;
  // The handler runs on its own after the page's answer: wait for its record, not for a time.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (opened.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(record);
    // The file holds no NUL, so reading up to one takes all of it, newlines included. While the
    // file does not exist yet the read fails, the string stays empty and the loop tries again.
    std::getline(in, opened, '\0');
    if (opened.empty()) std::this_thread::sleep_for(20ms);
  }
  // One line with the space, the semicolon and $(...) intact shows that the address arrived as a
  // single argument and no shell expanded it. Comparing the whole record also rules out a refused
  // address in it.
  EXPECT_EQ(opened, "https://example.org/?q=a b;$(touch x)\n");
}

TEST_F(WindowShell, NavigationOffTheOriginIsRefused) {
  write_page(R"(
    if (sessionStorage.getItem('left')) { await report('navigated away and back'); return; }
    sessionStorage.setItem('left', '1');
    for (const target of ['http://127.0.0.1:1/elsewhere', 'tolv://other/x', 'data:text/html,away']) {
      location.href = target;
      await new Promise((r) => setTimeout(r, 300));
      await report('still on ' + location.href + ' after ' + target);
    }
  )");
  // The session storage mark is set before the first attempt. Had the page been left and loaded
  // again, its script would start over, find the mark and report "navigated away and back" instead
  // of going on with the loop.
  std::string out = run_probe(folder_.path() / "data");
  for (const char* target : {"http://127.0.0.1:1/elsewhere", "tolv://other/x", "data:text/html,away"}) {
    EXPECT_NE(out.find(std::string("REPORT still on tolv://localhost/index.html after ") + target), std::string::npos)
        << out;
  }
  EXPECT_NE(out.find("Refused navigation to tolv://other/x"), std::string::npos) << out;
  EXPECT_NE(out.find("Refused navigation to data:text/html,away"), std::string::npos) << out;
}

TEST_F(WindowShell, LocalStorageSurvivesARestart) {
  write_page(R"(
    await report('stored ' + localStorage.getItem('tolv-probe'));
    localStorage.setItem('tolv-probe', 'kept');
  )");
  auto data_home = folder_.path() / "data";
  // The script reports the old value before it writes the new one, so the first run has to see
  // null and the second, on the same data directory, what the first left.
  EXPECT_NE(run_probe(data_home).find("REPORT stored null"), std::string::npos);
  std::string second = run_probe(data_home);
  EXPECT_NE(second.find("REPORT stored kept"), std::string::npos) << second;
}

// SIGTERM (a logout) quits as File › Quit does: what the page stored is there after a restart.
TEST_F(WindowShell, SigtermKeepsWhatThePageStored) {
  write_page(R"(
    const before = localStorage.getItem('tolv-probe');
    localStorage.setItem('tolv-probe', 'kept at SIGTERM');
    await report('stored ' + before);
    if (before === null) await new Promise(() => {});
  )");
  // One script serves both runs: the first finds null and then waits forever, leaving the window
  // open for the signal; the second finds the value, skips that wait and closes by itself.
  auto data_home = folder_.path() / "data";
  {
    TempFolder output;
    DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder_.path() / "page").string()},
                         {{"XDG_DATA_HOME", data_home.string()}, {"SPDLOG_LEVEL", "info"}}, output.path());
    // The page stores the value before it reports, so once this line is out the write has been
    // made and the signal can follow.
    ASSERT_TRUE(probe.wait_for_output("REPORT stored null", 60s)) << probe.out() << probe.err();
    ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
    EXPECT_EQ(probe.wait(30s), std::optional<int>(0)) << probe.out() << probe.err();
  }
  std::string second = run_probe(data_home);
  EXPECT_NE(second.find("REPORT stored kept at SIGTERM"), std::string::npos) << second;
}

// A repository on main whose branch "topic" rewrites each of `files` files of 200 lines: a
// checkout between them writes long enough to quit in the middle of it.
void make_topic_rewriting_files(const std::filesystem::path& root, int files) {
  // Keeps git from starting its automatic garbage collection after the many objects written here.
  git_in(root, {"config", "gc.auto", "0"});
  const auto fill = [&](const std::string& side) {
    std::string lines;
    for (int line = 0; line < 200; ++line) lines += side + " line " + std::to_string(line) + " of a longer file\n";
    for (int i = 0; i < files; ++i) write_file(root / "f" / std::to_string(i), std::to_string(i) + lines);
  };
  fill("base");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  git_in(root, {"checkout", "-q", "-b", "topic"});
  fill("topic");
  git_in(root, {"commit", "-q", "-a", "-m", "topic"});
  git_in(root, {"checkout", "-q", "main"});
}

// Quitting while a checkout writes lets it finish before the process ends, a notice up meanwhile:
// the repository is on the new branch with every file switched, not half-way.
TEST_F(WindowShell, QuittingDuringACheckoutLetsItFinish) {
  TempRepo repo;
  const auto& root = repo.root();
  make_topic_rewriting_files(root, 4000);

  // Dumped as JSON, the path is quoted and escaped, so it can be put into the script as a string
  // literal.
  const std::string path = Json(root.string()).dump();
  write_page(R"(
    await t.invoke('initialize_project', { path: )" + path + R"( });
    t.invoke('checkout_branch', { branchName: 'topic', expectedRepo: )" + path + R"( }).catch(() => {});
    await new Promise((done) => setTimeout(done, 100));
    await report('closing');
  )");
  // The script does not await the checkout, so its body ends and closes the window about 100 ms
  // into it. run_probe returns after the process has ended, so the git checks below see the final
  // state.
  const std::string out = run_probe(folder_.path() / "data");
  EXPECT_NE(out.find("REPORT closing"), std::string::npos) << out;
  EXPECT_NE(out.find("Finishing the changes under way before quitting"), std::string::npos) << out;
  EXPECT_EQ(git_in(root, {"symbolic-ref", "HEAD"}), "refs/heads/topic");
  const std::string changed = git_in(root, {"status", "--porcelain"});
  // The status has one line per changed path and no newline after the last, so two newlines mean
  // three files; hence the + 1.
  EXPECT_TRUE(changed.empty()) << std::count(changed.begin(), changed.end(), '\n') + 1 << " files left half switched";
}

// Ctrl-C in the terminal that started the window, or that terminal closed, quits as File › Quit
// does: a checkout under way finishes, every file switched.
TEST_F(WindowShell, CtrlCOrHangUpDuringACheckoutLetsItFinish) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGHUP");
    TempRepo repo;
    const auto& root = repo.root();
    make_topic_rewriting_files(root, 3000);

    const std::string path = Json(root.string()).dump();
    write_page(R"(
      await t.invoke('initialize_project', { path: )" + path + R"( });
      t.invoke('checkout_branch', { branchName: 'topic', expectedRepo: )" + path + R"( }).catch(() => {});
      await new Promise((done) => setTimeout(done, 100));
      await report('started');
      await new Promise(() => {});
    )");
    TempFolder output;
    DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder_.path() / "page").string()},
                         {{"XDG_DATA_HOME", (folder_.path() / "data").string()}, {"SPDLOG_LEVEL", "info"}}, output.path());
    // The page reports 100 ms after asking for the checkout and then waits forever, so the signal
    // is what ends this run, not the script.
    ASSERT_TRUE(probe.wait_for_output("REPORT started", 60s)) << probe.out() << probe.err();
    ASSERT_EQ(::kill(probe.pid(), signal), 0);
    EXPECT_EQ(probe.wait(60s), std::optional<int>(0)) << probe.out() << probe.err();
    EXPECT_EQ(git_in(root, {"symbolic-ref", "HEAD"}), "refs/heads/topic");
    const std::string changed = git_in(root, {"status", "--porcelain"});
    EXPECT_TRUE(changed.empty()) << std::count(changed.begin(), changed.end(), '\n') + 1 << " files left half switched";
  }
}

// A commit whose hook never ends holds quitting only for the bound: the notice names the git run,
// which is then stopped as Ctrl-C stops it; nothing is committed and the hook is gone.
TEST_F(WindowShell, QuittingStopsACommitHookThatNeverEnds) {
  TempRepo repo;
  const auto& root = repo.root();
  const std::string head = repo.head();
  const auto pid_file = repo.dir() / "hook.pid";
  const auto hook = root / ".git" / "hooks" / "pre-commit";
  // The hook records its own process id for the check at the end, then sleeps 300 s, far longer
  // than any wait in this test.
  write_file(hook, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nsleep 300\n");
  // Git skips a hook that is not executable, and the commit would then simply succeed.
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  write_file(root / "new.txt", "new\n");
  git_in(root, {"add", "new.txt"});
  git_in(root, {"config", "user.name", "Hook Tester"});
  git_in(root, {"config", "user.email", "hook@example.invalid"});

  const std::string path = Json(root.string()).dump();
  write_page(R"(
    await t.invoke('initialize_project', { path: )" + path + R"( });
    const commit = t.invoke('commit', { message: 'never', expectedRepo: )" + path + R"( });
    const early = await Promise.race([commit.then((r) => 'answered ' + JSON.stringify(r), (e) => 'failed ' + e),
                                      new Promise((done) => setTimeout(() => done('running'), 500))]);
    await report('commit ' + early);
    await report('closing');
  )");
  TempFolder output;
  DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder_.path() / "page").string()},
                       {{"XDG_DATA_HOME", (folder_.path() / "data").string()}, {"SPDLOG_LEVEL", "info"}}, output.path());
  ASSERT_TRUE(probe.wait_for_output("REPORT closing", 60s)) << probe.out() << probe.err();
  // The script gives the commit 500 ms to settle. "running" means the hook holds it; an early
  // answer or failure would be reported here with its text.
  EXPECT_NE(probe.out().find("REPORT commit running"), std::string::npos) << probe.out();
  const auto notice = wait_for_window("Tolv - Git Client", probe.pid(), 10s);
  EXPECT_TRUE(notice.has_value()) << "no finishing notice";
  if (notice) {
    if (const char* shots = std::getenv("TOLV_TEST_SCREENSHOTS")) {
      if (auto shot = take_screenshot(notice->id)) save_png(*shot, std::filesystem::path(shots) / "finishing-notice.png");
    }
  }
  // Ending within 20 s, against the hook's 300 s, shows that the process did not wait for the hook
  // to finish.
  EXPECT_EQ(probe.wait(20s), std::optional<int>(0)) << probe.out() << probe.err();
  EXPECT_NE(probe.out().find("Quitting stops what git still runs (SIGINT): git commit in"), std::string::npos)
      << probe.out();
  EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), head);
  // The file is still staged, so the stopped commit cost the user nothing already prepared.
  EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "new.txt");
  EXPECT_EQ(lock_files(root), std::vector<std::filesystem::path>{});
  std::ifstream pid_in(pid_file);
  int hook_pid = 0;
  ASSERT_TRUE(pid_in >> hook_pid);
  // Gone, or a zombie left to a parent that does not reap it.
  std::ifstream stat("/proc/" + std::to_string(hook_pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The command name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the state is looked for after the last one: in "512 (pre-commit) Z 1" that is at 15, and the
    // letter two further on, at 17, is Z.
    EXPECT_EQ(line.substr(line.rfind(')') + 2, 1), "Z") << "the hook is still running";
  }
}

TEST_F(WindowShell, ContextWithoutAStartPageExitsWith101) {
  // The folder exists but stays empty, as write_page is not called: the start fails for want of
  // index.html, not of the folder.
  std::filesystem::create_directories(folder_.path() / "page");
  TempFolder output;
  DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder_.path() / "page").string()},
                       {{"XDG_DATA_HOME", (folder_.path() / "data").string()}}, output.path());
  EXPECT_EQ(probe.wait(30s), std::optional<int>(101));
  EXPECT_NE(probe.err().find("application context failed during creation"), std::string::npos) << probe.err();
}

}  // namespace
}  // namespace tolv::testing
