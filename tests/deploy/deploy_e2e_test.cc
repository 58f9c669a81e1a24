// The door deployed as the sysop's guide says: installed into a prefix and
// run from there, and started per connection by the guide's own socat,
// systemd socket-activation and xinetd examples (the files under
// docs/examples, which the guide shows verbatim).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/deploy/front_end.h"
#include "tests/support/command.h"
#include "tests/support/count.h"
#include "tests/support/temp_dir.h"
#include "tests/support/door_process.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using test::Background;
using test::TcpCaller;

using test::kWaitMs;
const char* const kPlainMenu = "B)egin, N)ew, H)elp, Q)uit";

std::string Example(const std::string& name) {
  return std::string(KORVANTE_SOURCE_DIR) + "/docs/examples/" + name;
}

using ShellRun = test::CommandRun;
const auto& Shell = test::RunCommand;

bool HaveProgram(const std::string& name) {
  return Shell("command -v " + name + " >/dev/null").code == 0;
}

using test::CountOf;

// A demo BBS whose node directory holds the door.env that the guide's
// korvante-door script reads, with a sysop's log of its own.
struct Node {
  std::string dir;
  test::DemoBbs demo;
  std::string log;

  test::TempDir scratch;
  Node() {
    dir = scratch.path();
    demo = test::MakeDemoBbs(dir, {"--ansi", "0"});
    log = dir + "/sysop.log";
    std::ofstream env(demo.nodeDir + "/door.env");
    env << "# written by the test\n";
    for (const auto& [name, value] : demo.env) env << name << "=" << value << "\n";
    env << "KORVANTE_LOG=" << log << "\n";
  }
  ~Node() { fs::remove_all(dir); }
  // What korvante-door takes from its environment instead of its defaults.
  std::vector<std::pair<std::string, std::string>> ScriptEnv() const {
    return {{"KORVANTE_NODE_DIR", demo.nodeDir},
            {"KORVANTE_DOOR", test::DoorBinary()},
            {"KORVANTE_DRIVES", demo.argument}};
  }
};

// A caller who connects, waits for the menu and quits; the door's end
// closes the connection.
void CallAndQuit(TcpCaller& caller) {
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.WaitForText(kPlainMenu, kWaitMs)) << caller.Received();
  ASSERT_TRUE(caller.Send("Q"));
  ASSERT_TRUE(caller.WaitForText("Press [", kWaitMs)) << caller.Received();
  ASSERT_TRUE(caller.Send("\r\n"));
  EXPECT_TRUE(caller.WaitForClose(kWaitMs)) << caller.Received();
}

// Two callers at once, each with a door process of their own, both ending
// with exit code 0 as the log's end lines say.
void TwoCallers(int port, const Node& node, const std::string& frontEndOutput) {
  TcpCaller first(port, kWaitMs);
  ASSERT_TRUE(first.connected()) << test::ReadFileText(frontEndOutput);
  TcpCaller second(port, kWaitMs);
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(first.WaitForText(kPlainMenu, kWaitMs))
      << first.Received() << test::ReadFileText(frontEndOutput);
  CallAndQuit(second);
  CallAndQuit(first);
  const std::string log = test::ReadFileText(node.log);
  EXPECT_EQ(CountOf(log, "session start: caller \""), 2) << log;
  EXPECT_EQ(CountOf(log, "session end: quit, 0 minutes, 0 KB downloaded, 0 KB uploaded, exit code 0"),
            2)
      << log;
  // One process each: the two lines carry different process ids.
  std::vector<std::string> pids;
  for (size_t at = log.find("] node 1: session end"); at != std::string::npos;
       at = log.find("] node 1: session end", at + 1)) {
    const size_t open = log.rfind('[', at);
    ASSERT_NE(open, std::string::npos) << log;
    pids.push_back(log.substr(open + 1, at - open - 1));
  }
  ASSERT_EQ(pids.size(), 2u) << log;
  EXPECT_NE(pids[0], pids[1]) << log;
}

TEST(FrontEndsTest, SocatAsTheGuideRunsIt) {
  if (!HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
  Node node;
  ASSERT_TRUE(node.demo.ok) << node.demo.output;
  const int port = test::FreePort();
  auto env = node.ScriptEnv();
  env.emplace_back("KORVANTE_PORT", std::to_string(port));
  env.emplace_back("KORVANTE_SCRIPT", Example("korvante-door"));
  const std::string output = node.dir + "/socat.out";
  Background socat({"sh", Example("socat.sh")}, env, node.dir, output);
  ASSERT_TRUE(socat.started());
  TwoCallers(port, node, output);
}

// The unit files pass systemd's own check (with ExecStart pointing at the
// example script where the guide installs it), and the service's ExecStart
// runs per connection with the socket as standard input and output, as
// Accept=yes does, under systemd-socket-activate.
TEST(FrontEndsTest, SystemdSocketActivation) {
  const test::TempDir unitsDirScratch;
  const std::string unitsDir = unitsDirScratch.path();
  std::string service = test::ReadFileText(Example("korvante@.service"));
  const std::string socket = test::ReadFileText(Example("korvante.socket"));
  ASSERT_NE(socket.find("\nAccept=yes\n"), std::string::npos);
  ASSERT_NE(service.find("\nStandardInput=socket\n"), std::string::npos);
  const size_t exec = service.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos);
  const size_t from = exec + 11, to = service.find('\n', from);
  EXPECT_EQ(service.substr(from, to - from), "/usr/local/lib/korvante/korvante-door");  // the guide's
  service.replace(from, to - from, Example("korvante-door"));
  {
    std::ofstream(unitsDir + "/korvante.socket") << socket;
    std::ofstream(unitsDir + "/korvante@.service") << service;
  }
  if (HaveProgram("systemd-analyze")) {
    ShellRun verify = Shell("cd " + unitsDir + " && systemd-analyze verify ./korvante.socket ./korvante@.service");
    EXPECT_EQ(verify.code, 0) << verify.output;
    // The check is a real one: a broken Listen line fails it.
    std::string broken = socket;
    broken.replace(broken.find("ListenStream=2323"), 17, "ListenStream=no:port");
    std::ofstream(unitsDir + "/korvante.socket") << broken;
    EXPECT_NE(Shell("cd " + unitsDir + " && systemd-analyze verify ./korvante.socket").code, 0);
  } else {
    std::printf("systemd-analyze not installed: unit files not verified\n");
  }
  fs::remove_all(unitsDir);

  if (!HaveProgram("systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate missing";
  Node node;
  ASSERT_TRUE(node.demo.ok) << node.demo.output;
  const int port = test::FreePort();
  std::vector<std::string> argv = {"systemd-socket-activate", "--inetd", "--accept",
                                   "--listen=127.0.0.1:" + std::to_string(port)};
  for (const auto& [name, value] : node.ScriptEnv()) argv.push_back("-E" + name + "=" + value);
  argv.push_back(Example("korvante-door"));
  const std::string output = node.dir + "/activate.out";
  Background activate(argv, {}, node.dir, output);
  ASSERT_TRUE(activate.started());
  TwoCallers(port, node, output);
}

// The xinetd service, with the test's port, user and the example script's
// path put in, run by a real xinetd in the foreground.
TEST(FrontEndsTest, XinetdService) {
  std::string service = test::ReadFileText(Example("korvante.xinetd"));
  for (const char* attribute : {"socket_type = stream", "wait        = no", "protocol    = tcp",
                                "server      = /usr/local/lib/korvante/korvante-door"}) {
    EXPECT_NE(service.find(attribute), std::string::npos) << attribute;
  }
  if (!HaveProgram("xinetd")) GTEST_SKIP() << "xinetd is not installed";
  Node node;
  ASSERT_TRUE(node.demo.ok) << node.demo.output;
  const int port = test::FreePort();
  // An attribute's value, from after its "=" to the end of the line.
  auto replace = [&](const std::string& attribute, const std::string& value) {
    const size_t at = service.find("\t" + attribute + " ");
    ASSERT_NE(at, std::string::npos) << attribute;
    const size_t from = service.find("= ", at) + 2, to = service.find('\n', at);
    service.replace(from, to - from, value);
  };
  replace("port", std::to_string(port));
  const char* user = getenv("USER");
  replace("user", geteuid() == 0 ? "root" : user != nullptr ? user : "nobody");
  replace("server", Example("korvante-door"));
  const std::string conf = node.dir + "/xinetd.conf";
  std::ofstream(conf) << service;
  const std::string output = node.dir + "/xinetd.out";
  // xinetd hands its own environment on to the service.
  Background xinetd({"xinetd", "-dontfork", "-f", conf, "-pidfile", node.dir + "/xinetd.pid"},
                    node.ScriptEnv(), node.dir, output);
  ASSERT_TRUE(xinetd.started());
  TwoCallers(port, node, output);
}

// Every example file appears in the guide exactly as it is in the file.
TEST(GuideTest, ShowsTheTestedExamplesVerbatim) {
  const std::string guide = test::ReadFileText(std::string(KORVANTE_SOURCE_DIR) + "/docs/sysop-guide.md");
  ASSERT_FALSE(guide.empty());
  for (const char* name : {"korvante-door", "socat.sh", "korvante.socket", "korvante@.service",
                           "korvante.xinetd"}) {
    const std::string text = test::ReadFileText(Example(name));
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_NE(guide.find("```\n" + text + "```\n"), std::string::npos) << name;
  }
}

// cmake --install into an empty prefix; the installed door, run from the
// node's directory, finds its help file under the prefix.
TEST(InstallTest, InstalledDoorShowsItsHelpFromAnotherDirectory) {
  const test::TempDir prefixScratch;
  const std::string prefix = prefixScratch.path();
  ShellRun install = Shell("cmake --install " + std::string(KORVANTE_BINARY_DIR) + " --prefix " + prefix);
  ASSERT_EQ(install.code, 0) << install.output;
  for (const char* file : {"bin/korvante", "bin/korvante-check", "bin/korvante-demo-bbs",
                           "bin/korvante-transfer", "share/korvante/BIMODEM.COM",
                           "share/korvante/KORVANTE.HLP", "share/man/man1/korvante.1",
                           "share/man/man1/korvante-check.1", "share/man/man1/korvante-transfer.1",
                           "share/doc/korvante/sysop-guide.md"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  }
  EXPECT_FALSE(fs::exists(prefix + "/bin/BIMODEM.COM"));  // not on the PATH under that name
  // The installed BIMODEM.COM is the transfer program, not the build's stand-in.
  EXPECT_EQ(test::ReadFileText(prefix + "/share/korvante/BIMODEM.COM"),
            test::ReadFileText(prefix + "/bin/korvante-transfer"));
  for (const char* program : {"bin/korvante", "share/korvante/BIMODEM.COM",
                              "share/doc/korvante/examples/korvante-door"}) {
    EXPECT_EQ(access((prefix + "/" + program).c_str(), X_OK), 0) << program;
  }
  EXPECT_FALSE(fs::exists(prefix + "/bin/KORVANTE.HLP"));
  // The manual pages are well-formed roff.
  if (HaveProgram("man")) {
    for (const char* page : {"korvante.1", "korvante-check.1", "korvante-transfer.1"}) {
      ShellRun render = Shell("{ MANWIDTH=80 man --warnings -l " + prefix + "/share/man/man1/" + page +
                         " >/dev/null; }");
      EXPECT_EQ(render.code, 0) << page << render.output;
      EXPECT_EQ(render.output, "") << page;
    }
  }

  Node node;
  ASSERT_TRUE(node.demo.ok) << node.demo.output;
  test::DoorOptions options = test::DemoDoorOptions(node.demo);
  options.program = prefix + "/bin/korvante";
  test::DoorProcess door(options);
  ASSERT_TRUE(door.started()) << door.startError();
  ASSERT_TRUE(door.WaitForText(kPlainMenu, kWaitMs)) << door.ScreenText();
  door.Send("H");
  // The title line of the help file that ships with the door.
  ASSERT_TRUE(door.WaitForText("Korvante Bimodem Transfer Door", kWaitMs)) << door.ScreenText();
  EXPECT_EQ(door.ScreenText().find("Could not find"), std::string::npos) << door.ScreenText();
  fs::remove_all(prefix);
}

}  // namespace
}  // namespace korvante

namespace korvante {
namespace {

// A build of the programs alone looks for none of the test libraries and
// has no test or benchmark targets.
TEST(InstallTest, ProgramsAloneWithoutTheTestLibraries) {
  if (!HaveProgram("ninja")) GTEST_SKIP() << "ninja is not installed";
  const test::TempDir dirScratch;
  const std::string dir = dirScratch.path();
  ShellRun configure = Shell("cmake -S " + std::string(KORVANTE_SOURCE_DIR) + " -B " + dir +
                             " -G Ninja -DKORVANTE_TESTS=OFF");
  ASSERT_EQ(configure.code, 0) << configure.output;
  const std::string cache = test::ReadFileText(dir + "/CMakeCache.txt");
  for (const char* looked : {"GTest_DIR", "benchmark_DIR", "VTERM_FOUND", "PKG_CONFIG_EXECUTABLE"}) {
    EXPECT_EQ(cache.find(looked), std::string::npos) << looked;
  }
  ShellRun targets = Shell("ninja -C " + dir + " -t targets all");
  ASSERT_EQ(targets.code, 0) << targets.output;
  for (const char* program : {"korvante:", "korvante-check:", "korvante-demo-bbs:", "BIMODEM.COM:"}) {
    EXPECT_NE(targets.output.find(program), std::string::npos) << program;
  }
  EXPECT_EQ(targets.output.find("test_"), std::string::npos);
  EXPECT_EQ(targets.output.find("bench_"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvante
