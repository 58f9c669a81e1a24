// The test kit: what every test program may use, all in korvante::test.
//   temp_dir.h      TempDir, a scratch host directory removed with the test;
//                   ReadFileText, a host file's whole content
//   command.h       RunCommand, a program of the build run with its output
//   exit_code.h     ExitCodeOf (the door's end on the fake platform),
//                   ExitStatusOf (a forked child's end)
//   fault_file.h    FaultFile and FaultPlatform: files that fail on command,
//                   every call counted, with hooks at a write and a size query
//   fork.h          ForkChild, a fork that leaves the runner's buffers behind
//   lock_holder.h   LockHolder, another node holding a region lock
//   param_names.h   names for the cases of parameterised tests
//   count.h         CountOf, occurrences of a text
//   file_snapshot.h FileSnapshot, every file of a tree with its time and bytes
//   vterm_screen.h  a real terminal emulator (libvterm)
//   pause_screens.h PauseViews: what the caller's terminal showed at each
//                   "--more--" of a stream (not included here)
//   door_process.h  the door (or a tool) run as a process, on a pty or pipes
//   socat_door.h    the door behind socat on a loopback port; FindTool and
//                   REQUIRE_TOOL for tests that run installed programs
//   telnet_client.h the caller's telnet client, relaying for sz/rz
//   host_bbs.h      the node and data directories and base settings every
//                   host BBS shares (not included here)
//   socket_bbs.h    SocketBbs, a BBS whose door runs behind socat (not
//                   included here)
//   bbs_world.h     BbsWorld, a whole BBS on the fake platform (for the
//                   session and new-files programs; not included here)
//   sysop_log_file.h SysopLogFile, the sysop's log of a test in a file of its
//                   own, read back (not included here)
//   transfer_texts.h the transfer program's prompts a transfer test waits
//                   for (not included here)
//
// Naming:
//   - tests/<folder>/ is one test program, test_<folder>; a file there is
//     <module>_test.cc after the module it tests (bbsdata/directory.cc ->
//     tests/bbsdata/directory_test.cc); end-to-end files are <what>_e2e_test.cc.
//   - A suite is <Subject>Test, the subject in UpperCamelCase (DirectoryTest,
//     ShortFileNameTest, SessionE2eTest); a fixture class is named as its
//     suite. A test's name says what holds (CreditPassTest.PartialLastRecordIgnored).
//   - Parameterised suites are instantiated as Cases/<Subject>Test with a name
//     generator (param_names.h), so every case has a readable, stable name.
//   - Helpers of one program stay in its folder; helpers two programs share
//     go here.
//   - A forked child ends with _exit or exec, and is started with ForkChild.
#pragma once

#include "tests/support/command.h"
#include "tests/support/count.h"
#include "tests/support/exit_code.h"
#include "tests/support/fault_file.h"
#include "tests/support/file_snapshot.h"
#include "tests/support/fork.h"
#include "tests/support/lock_holder.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"
