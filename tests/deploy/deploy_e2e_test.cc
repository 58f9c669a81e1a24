// The door deployed as the sysop's guide says: installed into a prefix and
// run from there, and started per connection by the guide's own socat,
// systemd socket-activation and xinetd examples (the files under
// docs/examples, which the guide shows verbatim).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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

using test::kWaitMs;
const char* const kPlainMenu = "B)egin, N)ew, H)elp, Q)uit";
const char* const kBusy = "All nodes are busy.  Please call again later.";

std::string Example(const std::string& name) {
  return std::string(KORVANTE_SOURCE_DIR) + "/docs/examples/" + name;
}

using ShellRun = test::CommandRun;
const auto& Shell = test::RunCommand;

bool HaveProgram(const std::string& name) {
  return Shell("command -v " + name + " >/dev/null").code == 0;
}

// Where the shell finds a program.
std::string ProgramOnPath(const std::string& name) {
  const std::string found = Shell("command -v " + name).output;
  return found.substr(0, found.find('\n'));
}

using test::CountOf;

// A demo BBS of two nodes behind one front end: the settings file the
// examples name (/etc/korvante/door.env there), the login map of the sshd
// example, and a sysop's log of its own.
struct Bbs {
  test::TempDir scratch;
  std::string dir, node2, settings, logins, log;
  std::vector<std::string> nodes;                               // every node's directory
  std::string launcher = test::BinaryDir() + "/korvante-node";  // where the examples' runs it
  test::DemoBbs demo;
  explicit Bbs(int nodeCount = 2) {
    dir = scratch.path();
    const std::string count = std::to_string(nodeCount);
    demo = test::MakeDemoBbs(dir, {"--node-count", count, "--ansi", "0"});
    nodes = {demo.nodeDir};
    for (int n = 2; n <= nodeCount; ++n) {
      EXPECT_TRUE(test::MakeDemoBbs(dir, {"--node", std::to_string(n), "--node-count", count,
                                          "--node-only", "--ansi", "0"})
                      .ok);
      nodes.push_back(dir + "/node" + std::to_string(n));
    }
    node2 = dir + "/node2";
    log = dir + "/sysop.log";
    settings = dir + "/settings.env";
    std::ofstream env(settings);
    env << "# written by the test\n"
        << test::ReadFileText(dir + "/door.env") << "KORVANTE_LOG=" << log << "\n";
    logins = dir + "/logins";
  }
  // A line of an example with its host's paths and names put in for the test's.
  std::string Substitute(const std::string& line) const {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"/usr/local/bin/korvante-node", launcher},
        {"Guest", "1"},
        {"/etc/korvante/door.env", settings},
        {"/etc/korvante/logins", logins},
        {"/CD", demo.argument},
        {"/srv/bbs/node1", demo.nodeDir},
        {"/srv/bbs/node2", node2}};
    std::istringstream in(line);
    std::string out;
    for (std::string word; in >> word;) {
      for (const auto& [from, to] : words) {
        if (word == from) word = to;
      }
      out += (out.empty() ? "" : " ") + word;
    }
    return out;
  }
  // The sysop's log once `count` sessions have ended there (or the wait is over).
  std::string LogAfterEnds(int count) const {
    std::string text;
    for (int waited = 0; waited < kWaitMs; waited += 50) {
      text = test::ReadFileText(log);
      if (CountOf(text, "session end: ") >= count) break;
      poll(nullptr, 0, 50);
    }
    return text;
  }
};

// A caller through a real client: Debian's telnet in character mode or in
// line mode, netcat, or ssh, each on a terminal of its own (netcat on pipes).
enum class ClientKind { kTelnetCharacter, kTelnetLine, kNetcat, kSsh };

class Client {
 public:
  Client(ClientKind kind, int port, std::vector<std::string> sshArgs = {}) : kind_(kind) {
    test::DoorOptions o;
    if (kind == ClientKind::kNetcat) {
      o.program = ProgramOnPath("nc");
      o.args = {"127.0.0.1", std::to_string(port)};
      o.usePty = false;
    } else if (kind == ClientKind::kSsh) {
      o.program = ProgramOnPath("ssh");
      o.args = std::move(sshArgs);
      o.env = {{"LANG", "C.UTF-8"}};
    } else {
      o.program = ProgramOnPath("telnet");
      // "-port": the client opens with its own offers, and takes the door's
      // for character mode; without, it starts in line mode.
      o.args = {"-8", "-c", "--", "127.0.0.1",
                (kind == ClientKind::kTelnetCharacter ? "-" : "") + std::to_string(port)};
    }
    process_ = std::make_unique<test::DoorProcess>(o);
  }
  bool See(const std::string& text) {
    return kind_ == ClientKind::kNetcat ? process_->WaitForOutput(text, kWaitMs)
                                        : process_->WaitForText(text, kWaitMs);
  }
  std::string Seen() const {
    return kind_ == ClientKind::kNetcat ? process_->Output() : process_->ScreenText();
  }
  // At the menu; telnet in line mode is switched to it now, as a caller would.
  void AtTheMenu() {
    ASSERT_TRUE(process_->started()) << process_->startError();
    ASSERT_TRUE(See(kPlainMenu)) << Seen();
    if (kind_ != ClientKind::kTelnetLine) return;
    process_->WaitForQuiet(300, kWaitMs);
    ASSERT_TRUE(process_->Send("\x1d"));
    ASSERT_TRUE(See("telnet>")) << Seen();
    ASSERT_TRUE(process_->Send("mode line\r"));
    process_->WaitForQuiet(300, kWaitMs);
  }
  void Quit() {
    if (kind_ == ClientKind::kTelnetLine) {
      ASSERT_TRUE(process_->Send("Q\r"));  // the line's Enter answers "Press [ENTER]:"
    } else {
      ASSERT_TRUE(process_->Send("Q"));
      ASSERT_TRUE(See("Press [")) << Seen();
      ASSERT_TRUE(process_->Send(kind_ == ClientKind::kNetcat ? "\n" : "\r"));
    }
    if (kind_ == ClientKind::kSsh) {
      EXPECT_EQ(process_->WaitExit(kWaitMs), 0) << Seen();
    }
  }
  test::DoorProcess& process() { return *process_; }

 private:
  ClientKind kind_;
  std::unique_ptr<test::DoorProcess> process_;
};

// More callers than nodes, at once: the first two are served on the two
// nodes, the third hears that all nodes are busy; both sessions end with
// exit code 0 as the log's end lines say.
void ThreeCallers(const Bbs& bbs, const std::function<std::unique_ptr<Client>()>& connect,
                  const std::string& frontEndOutput) {
  std::unique_ptr<Client> first = connect();
  first->AtTheMenu();
  ASSERT_FALSE(::testing::Test::HasFatalFailure()) << test::ReadFileText(frontEndOutput);
  std::unique_ptr<Client> second = connect();
  second->AtTheMenu();
  ASSERT_FALSE(::testing::Test::HasFatalFailure()) << test::ReadFileText(frontEndOutput);
  std::unique_ptr<Client> third = connect();
  EXPECT_TRUE(third->See(kBusy)) << third->Seen() << test::ReadFileText(frontEndOutput);
  first->Quit();
  second->Quit();
  const std::string log = bbs.LogAfterEnds(2);
  EXPECT_NE(log.find("node 1: session start: caller \"Demo Caller\" (user 1)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("node 2: session start: caller \"Demo Caller\" (user 1)"), std::string::npos)
      << log;
  EXPECT_EQ(
      CountOf(log, "session end: quit, 0 minutes, 0 KB downloaded, 0 KB uploaded, exit code 0"), 2)
      << log;
  EXPECT_EQ(CountOf(log, "all nodes are busy: caller \"Demo Caller\" (user 1) turned away"), 1)
      << log;
}

std::function<std::unique_ptr<Client>()> Clients(int port, std::vector<ClientKind> kinds) {
  auto next = std::make_shared<size_t>(0);
  return [=] { return std::make_unique<Client>(kinds[(*next)++ % kinds.size()], port); };
}

bool HaveClients() { return HaveProgram("telnet") && HaveProgram("nc"); }

TEST(FrontEndsTest, SocatAsTheGuideRunsIt) {
  if (!HaveProgram("socat") || !HaveClients())
    GTEST_SKIP() << "socat, telnet or nc is not installed";
  Bbs bbs;
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  const int port = test::FreePort();
  std::vector<std::pair<std::string, std::string>> env = {
      {"KORVANTE_PORT", std::to_string(port)},
      {"KORVANTE_LAUNCHER", test::BinaryDir() + "/korvante-node"},
      {"KORVANTE_SETTINGS", bbs.settings},
      {"KORVANTE_CALLER", "Demo Caller"},  // a name with a blank stays one argument
      {"KORVANTE_DRIVES", bbs.demo.argument},
      {"KORVANTE_NODES", bbs.demo.nodeDir + " " + bbs.node2}};
  const std::string output = bbs.dir + "/socat.out";
  Background socat({"sh", Example("socat.sh")}, env, bbs.dir, output);
  ASSERT_TRUE(socat.started());
  ASSERT_TRUE(test::WaitForListener(port, kWaitMs)) << test::ReadFileText(output);
  ThreeCallers(
      bbs,
      Clients(port, {ClientKind::kTelnetCharacter, ClientKind::kTelnetLine, ClientKind::kNetcat}),
      output);
}

// The unit files pass systemd's own check (with ExecStart pointing at the
// launcher where the guide installs it), and the service's ExecStart runs per
// connection with the socket as standard input and output, as Accept=yes
// does, under systemd-socket-activate.
TEST(FrontEndsTest, SystemdSocketActivation) {
  const test::TempDir unitsDirScratch;
  const std::string unitsDir = unitsDirScratch.path();
  const std::string service = test::ReadFileText(Example("korvante@.service"));
  const std::string socket = test::ReadFileText(Example("korvante.socket"));
  ASSERT_NE(socket.find("\nAccept=yes\n"), std::string::npos);
  ASSERT_NE(service.find("\nStandardInput=socket\n"), std::string::npos);
  const size_t exec = service.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos);
  const size_t from = exec + 11, to = service.find('\n', from);
  const std::string command = service.substr(from, to - from);
  EXPECT_EQ(command.rfind("/usr/local/bin/korvante-node ", 0), 0u) << command;  // as installed
  {
    std::ofstream(unitsDir + "/korvante.socket") << socket;
    std::ofstream(unitsDir + "/korvante@.service") << service;
  }
  if (HaveProgram("systemd-analyze")) {
    ShellRun verify = Shell("cd " + unitsDir +
                            " && systemd-analyze verify ./korvante.socket ./korvante@.service");
    // The installed launcher is the one place systemd may find missing.
    std::string complaints;
    std::istringstream lines(verify.output);
    for (std::string line; std::getline(lines, line);)
      if (line.find("/usr/local/bin/korvante-node") == std::string::npos) complaints += line + "\n";
    EXPECT_EQ(complaints, "") << verify.output;
    // The check is a real one: a broken Listen line fails it.
    std::string broken = socket;
    broken.replace(broken.find("ListenStream=2323"), 17, "ListenStream=no:port");
    std::ofstream(unitsDir + "/korvante.socket") << broken;
    EXPECT_NE(Shell("cd " + unitsDir + " && systemd-analyze verify ./korvante.socket").code, 0);
  } else {
    std::printf("systemd-analyze not installed: unit files not verified\n");
  }

  if (!HaveProgram("systemd-socket-activate") || !HaveClients())
    GTEST_SKIP() << "systemd-socket-activate, telnet or nc missing";
  Bbs bbs;
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  const int port = test::FreePort();
  std::vector<std::string> argv = {"systemd-socket-activate", "--inetd", "--accept",
                                   "--listen=127.0.0.1:" + std::to_string(port)};
  std::istringstream words(bbs.Substitute(command));
  for (std::string word; words >> word;) argv.push_back(word);
  const std::string output = bbs.dir + "/activate.out";
  Background activate(argv, {}, bbs.dir, output);
  ASSERT_TRUE(activate.started());
  ASSERT_TRUE(test::WaitForListener(port, kWaitMs)) << test::ReadFileText(output);
  ThreeCallers(
      bbs,
      Clients(port, {ClientKind::kNetcat, ClientKind::kTelnetCharacter, ClientKind::kTelnetLine}),
      output);
}

// The xinetd service, with the test's port, user and paths put in, run by a
// real xinetd in the foreground.
TEST(FrontEndsTest, XinetdService) {
  std::string service = test::ReadFileText(Example("korvante.xinetd"));
  for (const char* attribute : {"socket_type = stream", "wait        = no", "protocol    = tcp",
                                "server      = /usr/local/bin/korvante-node"}) {
    EXPECT_NE(service.find(attribute), std::string::npos) << attribute;
  }
  if (!HaveProgram("xinetd") || !HaveClients())
    GTEST_SKIP() << "xinetd, telnet or nc is not installed";
  Bbs bbs;
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  const int port = test::FreePort();
  // An attribute's value, from after its "=" to the end of the line.
  auto replace = [&](const std::string& attribute,
                     const std::function<std::string(const std::string&)>& value) {
    const size_t at = service.find("\t" + attribute + " ");
    ASSERT_NE(at, std::string::npos) << attribute;
    const size_t from = service.find("= ", at) + 2, to = service.find('\n', at);
    service.replace(from, to - from, value(service.substr(from, to - from)));
  };
  replace("port", [&](const std::string&) { return std::to_string(port); });
  const char* user = getenv("USER");
  replace("user", [&](const std::string&) {
    return geteuid() == 0 ? "root" : user != nullptr ? user : "nobody";
  });
  replace("server", [&](const std::string& was) { return bbs.Substitute(was); });
  replace("server_args", [&](const std::string& was) { return bbs.Substitute(was); });
  const std::string conf = bbs.dir + "/xinetd.conf";
  std::ofstream(conf) << service;
  const std::string output = bbs.dir + "/xinetd.out";
  Background xinetd({"xinetd", "-dontfork", "-f", conf, "-pidfile", bbs.dir + "/xinetd.pid"}, {},
                    bbs.dir, output);
  ASSERT_TRUE(xinetd.started());
  ASSERT_TRUE(test::WaitForListener(port, kWaitMs)) << test::ReadFileText(output);
  ThreeCallers(
      bbs,
      Clients(port, {ClientKind::kTelnetLine, ClientKind::kNetcat, ClientKind::kTelnetCharacter}),
      output);
}

// The sshd example in a real sshd of the test's own (loopback port,
// throw-away host key and client key), its Match line as the test says.
class Sshd {
 public:
  Sshd(const Bbs& bbs, const std::string& match, const std::vector<std::string>& moreNodes = {}) {
    const std::string example = test::ReadFileText(Example("korvante-sshd.conf"));
    keys_ = bbs.dir + "/ssh";
    fs::create_directories(keys_);
    EXPECT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -f " + keys_ +
                    "/host && ssh-keygen -q -t ed25519 -N '' -f " + keys_ + "/caller")
                  .code,
              0);
    fs::copy_file(keys_ + "/caller.pub", keys_ + "/authorized_keys");
    port_ = test::FreePort();
    std::string conf = "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                       keys_ + "/host\nPidFile " + keys_ + "/sshd.pid\nAuthorizedKeysFile " +
                       keys_ +
                       "/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);) {
      if (line == "Match Group bbs-callers") {
        line = match;
      } else if (line.rfind("\tForceCommand ", 0) == 0) {
        line = "\t" + bbs.Substitute(line);
        for (const std::string& node : moreNodes) line += " " + node;
      }
      conf += line + "\n";
    }
    std::ofstream(keys_ + "/sshd_config") << conf;
    fs::create_directories("/run/sshd");  // sshd's privilege separation directory
    ShellRun check = Shell("/usr/sbin/sshd -t -f " + keys_ + "/sshd_config");
    EXPECT_EQ(check.code, 0) << check.output << conf;
    output_ = bbs.dir + "/sshd.out";
    process_ = std::make_unique<Background>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", keys_ + "/sshd_config"},
        std::vector<std::pair<std::string, std::string>>{}, bbs.dir, output_);
    EXPECT_TRUE(process_->started());
    EXPECT_TRUE(test::WaitForListener(port_, kWaitMs)) << test::ReadFileText(output_);
  }
  const std::string& output() const { return output_; }
  // A caller logging in as login with the test's key.
  std::unique_ptr<Client> Connect(const std::string& login) const {
    const std::vector<std::string> args = {"-F",
                                           "/dev/null",
                                           "-tt",
                                           "-i",
                                           keys_ + "/caller",
                                           "-p",
                                           std::to_string(port_),
                                           "-o",
                                           "StrictHostKeyChecking=no",
                                           "-o",
                                           "UserKnownHostsFile=/dev/null",
                                           "-o",
                                           "BatchMode=yes",
                                           "-o",
                                           "LogLevel=ERROR",
                                           "-o",
                                           "SendEnv=LANG",
                                           login + "@127.0.0.1"};
    return std::make_unique<Client>(ClientKind::kSsh, port_, args);
  }

 private:
  std::string keys_, output_;
  int port_ = -1;
  std::unique_ptr<Background> process_;
};

std::string LoginName() {
  const std::string id = Shell("id -un").output;
  return id.substr(0, id.find('\n'));
}

bool CanRunSshd(std::string* why) {
  if (geteuid() != 0)
    *why = "sshd needs root";
  else if (!fs::exists("/usr/sbin/sshd") || !HaveProgram("ssh") || !HaveProgram("ssh-keygen"))
    *why = "openssh-server or openssh-client is not installed";
  return why->empty();
}

// The example's own lines: the group of the callers and the forced command
// with its umask.
TEST(FrontEndsTest, SshdExampleForcesTheLauncherWithTheGroupsUmask) {
  const std::string example = test::ReadFileText(Example("korvante-sshd.conf"));
  ASSERT_NE(example.find("\nMatch Group bbs-callers\n"), std::string::npos);
  ASSERT_NE(example.find("\tForceCommand umask 007 && exec /usr/local/bin/korvante-node --login "),
            std::string::npos);
}

// Through a real ssh client as the test's own login, the login name through
// the map file, more callers than nodes.
TEST(FrontEndsTest, SshdWithTheLauncherAsForcedCommand) {
  std::string why;
  if (!CanRunSshd(&why)) GTEST_SKIP() << why;
  Bbs bbs;
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  std::string shouted = LoginName();
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ofstream(bbs.logins) << "# login record\n" << shouted << " 1\n";
  Sshd sshd(bbs, "Match User " + LoginName());
  ASSERT_FALSE(HasFailure());
  ThreeCallers(
      bbs, [&] { return sshd.Connect(LoginName()); }, sshd.output());
}

// Accounts of the system, made for the test in a group of their own, and
// removed again.
class Accounts {
 public:
  explicit Accounts(const std::string& home) {
    const std::string tag = std::to_string(getpid());
    group_ = "kvg" + tag;
    // useradd and groupadd wait for each other's lock on the account files
    // only briefly: another test run may be adding its own accounts.
    auto retried = [](const std::string& command) {
      return "for i in 1 2 3 4 5 6 7 8 9 10; do " + command + " && exit 0; sleep 0.3; done; exit 1";
    };
    made_ = Shell(retried("groupadd " + group_)).code == 0;
    for (const char* letter : {"a", "b", "c"}) {
      const std::string name = "kv" + tag + letter;
      if (!made_ || Shell(retried("useradd -M -N -p '*' -g " + group_ + " -d " + home +
                                  " -s /bin/sh " + name))
                            .code != 0) {
        made_ = false;
        break;
      }
      names_.push_back(name);
    }
  }
  ~Accounts() {
    for (const std::string& name : names_) Shell("userdel " + name + " 2>/dev/null");
    Shell("groupdel " + group_ + " 2>/dev/null");
  }
  bool made() const { return made_; }
  const std::string& group() const { return group_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  bool made_ = false;
  std::string group_;
  std::vector<std::string> names_;
};

// Callers with accounts of their own, the BBS's tree shared by their group
// as the guide sets it up (bbs-group.sh, the forced command's umask): three
// accounts one after another and then at once, on three nodes, each get a
// node; every call is in KORVANTE.CAL and the sysop's log, and what the
// accounts created stays the group's to write.
TEST(FrontEndsTest, CallersWithAccountsOfTheirOwnShareTheTreeThroughTheGroup) {
  std::string why;
  if (!CanRunSshd(&why)) GTEST_SKIP() << why;
  if (!HaveProgram("useradd")) GTEST_SKIP() << "useradd is not installed";
  Bbs bbs(3);
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  Accounts accounts(bbs.dir);
  ASSERT_TRUE(accounts.made()) << "the test's accounts could not be made";
  // The programs where every account reaches them: inside the tree.
  const std::string bin = bbs.dir + "/bin";
  fs::create_directories(bin);
  for (const char* program : {"korvante", "korvante-node"})
    fs::copy_file(test::BinaryDir() + "/" + program, bin + "/" + program);
  {
    std::ofstream map(bbs.logins);
    map << "# login record\n";
    for (size_t i = 0; i < accounts.names().size(); ++i)
      map << accounts.names()[i] << " " << i + 1 << "\n";
  }
  ShellRun group = Shell("KORVANTE_GROUP=" + accounts.group() + " KORVANTE_TREE=" + bbs.dir +
                         " KORVANTE_LOGS=" + bbs.dir + "/logs sh " + Example("bbs-group.sh"));
  ASSERT_EQ(group.code, 0) << group.output;
  bbs.launcher = bin + "/korvante-node";
  Sshd sshd(bbs, "Match Group " + accounts.group(), {bbs.nodes[2]});
  ASSERT_FALSE(HasFailure());

  const char* const names[] = {"Demo Caller", "Sam Sysop", "Jane Member"};
  for (const std::string& login : accounts.names()) {
    std::unique_ptr<Client> caller = sshd.Connect(login);
    caller->AtTheMenu();
    ASSERT_FALSE(HasFatalFailure()) << test::ReadFileText(sshd.output());
    caller->Quit();
  }
  std::vector<std::unique_ptr<Client>> atOnce;
  for (const std::string& login : accounts.names()) {
    atOnce.push_back(sshd.Connect(login));
    atOnce.back()->AtTheMenu();
    ASSERT_FALSE(HasFatalFailure()) << test::ReadFileText(sshd.output());
  }
  for (auto& caller : atOnce) caller->Quit();

  const std::string log = bbs.LogAfterEnds(6);
  EXPECT_EQ(CountOf(log, "session end: quit, "), 6) << log;
  for (int n = 0; n < 3; ++n) {
    const std::string caller =
        "caller \"" + std::string(names[n]) + "\" (user " + std::to_string(n + 1) + ")";
    EXPECT_EQ(CountOf(log, "session start: " + caller), 2) << log;
    EXPECT_EQ(CountOf(log, "call: " + caller), 2) << log;
    EXPECT_NE(log.find("node " + std::to_string(n + 1) + ": session start: "), std::string::npos)
        << log;  // at once: each on a node of its own
  }
  EXPECT_EQ(log.find("busy"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot"), std::string::npos) << log;
  const std::string calls = test::ReadFileText(bbs.dir + "/data/KORVANTE.CAL");
  for (const char* user : {"\n1 ", "\n2 ", "\n3 "})
    EXPECT_NE(calls.find(user), std::string::npos) << calls;
  // Whoever wrote them last, the group may write them all.
  std::vector<std::string> shared = {bbs.log, bbs.dir + "/data/KORVANTE.CAL"};
  for (const std::string& node : bbs.nodes) {
    shared.push_back(node + "/KORVANTE.NOD");
    shared.push_back(node + "/CONFIG.SL2");
    shared.push_back(node + "/KORVANTE.CFG");
  }
  for (const std::string& file : shared) {
    ShellRun mode = Shell("stat -c '%G %A' " + file);
    EXPECT_EQ(mode.output.substr(0, mode.output.find(' ')), accounts.group()) << file;
    EXPECT_EQ(mode.output.substr(mode.output.find(' ') + 5, 2), "rw") << file << mode.output;
  }
}

// Every example file appears in the guide exactly as it is in the file.
TEST(GuideTest, ShowsTheTestedExamplesVerbatim) {
  const std::string guide =
      test::ReadFileText(std::string(KORVANTE_SOURCE_DIR) + "/docs/sysop-guide.md");
  ASSERT_FALSE(guide.empty());
  for (const char* name :
       {"socat.sh", "korvante.socket", "korvante@.service", "korvante.xinetd", "korvante-sshd.conf",
        "bbs-group.sh", "websockify.sh", "korvante-web.socket", "korvante-web@.service",
        "korvante-websockify.service", "korvante-web.nginx"}) {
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
  ShellRun install =
      Shell("cmake --install " + std::string(KORVANTE_BINARY_DIR) + " --prefix " + prefix);
  ASSERT_EQ(install.code, 0) << install.output;
  for (const char* file :
       {"bin/korvante", "bin/korvante-check", "bin/korvante-demo-bbs", "bin/korvante-node",
        "bin/korvante-transfer", "bin/korvante-watch", "bin/korvante-who",
        "share/korvante/BIMODEM.COM", "share/korvante/KORVANTE.HLP", "share/man/man1/korvante.1",
        "share/man/man1/korvante-check.1", "share/man/man1/korvante-node.1",
        "share/man/man1/korvante-transfer.1", "share/man/man1/korvante-watch.1",
        "share/man/man1/korvante-who.1", "share/doc/korvante/sysop-guide.md",
        "share/doc/korvante/examples/korvante-sshd.conf"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  }
  // The page for web callers, where the build made it (node and its npm packages there).
  if (fs::exists(std::string(KORVANTE_BINARY_DIR) + "/web/index.html")) {
    for (const char* file : {"index.html", "korvante.js", "korvante.css", "xterm.js", "xterm.css",
                             "addon-webgl.js", "zmodem.js", "LICENSES.txt"}) {
      EXPECT_TRUE(fs::is_regular_file(prefix + "/share/korvante/web/" + file)) << file;
    }
  }
  EXPECT_FALSE(fs::exists(prefix + "/bin/BIMODEM.COM"));  // not on the PATH under that name
  // The installed BIMODEM.COM is the transfer program, not the build's stand-in.
  EXPECT_EQ(test::ReadFileText(prefix + "/share/korvante/BIMODEM.COM"),
            test::ReadFileText(prefix + "/bin/korvante-transfer"));
  // What the examples run is installed where they run it from (bin/).
  for (const char* program : {"bin/korvante", "bin/korvante-node", "share/korvante/BIMODEM.COM",
                              "share/doc/korvante/examples/socat.sh"}) {
    EXPECT_EQ(access((prefix + "/" + program).c_str(), X_OK), 0) << program;
  }
  EXPECT_FALSE(fs::exists(prefix + "/bin/KORVANTE.HLP"));
  // The manual pages are well-formed roff.
  if (HaveProgram("man")) {
    for (const char* page : {"korvante.1", "korvante-check.1", "korvante-node.1",
                             "korvante-transfer.1", "korvante-watch.1", "korvante-who.1"}) {
      ShellRun render = Shell("{ MANWIDTH=80 man --warnings -l " + prefix + "/share/man/man1/" +
                              page + " >/dev/null; }");
      EXPECT_EQ(render.code, 0) << page << render.output;
      EXPECT_EQ(render.output, "") << page;
    }
  }

  Bbs bbs;
  ASSERT_TRUE(bbs.demo.ok) << bbs.demo.output;
  test::DoorOptions options = test::DemoDoorOptions(bbs.demo);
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
  for (const char* looked :
       {"GTest_DIR", "benchmark_DIR", "VTERM_FOUND", "PKG_CONFIG_EXECUTABLE"}) {
    EXPECT_EQ(cache.find(looked), std::string::npos) << looked;
  }
  ShellRun targets = Shell("ninja -C " + dir + " -t targets all");
  ASSERT_EQ(targets.code, 0) << targets.output;
  for (const char* program :
       {"korvante:", "korvante-check:", "korvante-demo-bbs:", "korvante-node:", "BIMODEM.COM:"}) {
    EXPECT_NE(targets.output.find(program), std::string::npos) << program;
  }
  EXPECT_EQ(targets.output.find("test_"), std::string::npos);
  EXPECT_EQ(targets.output.find("bench_"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvante
