// The door's entry: answer --help and --version before anything is touched,
// then install the host platform and run the session.
#include "platform/command_line.h"
#include "platform/host_platform.h"
#include "platform/standard_descriptors.h"
#include "session/session.h"

namespace {

constexpr korvante::ProgramText kDoorText = {
    "korvante", "korvante [/DRIVES]",
    "\n"
    "The Bimodem door of an SL2 BBS. The BBS starts it on a node with the\n"
    "caller's connection as standard input and output, in the node's home\n"
    "directory. /DRIVES (e.g. /CD) names the drives whose file areas may be\n"
    "offered for download.\n"
    "\n"
    "Environment:\n"
    "  VORUR               the node's home directory as a DOS path (C:\\BBS\\NODE1)\n"
    "  KORVANTE_DRIVE_<L>  host directory of DOS drive L: (C: is / unless set)\n"
    "  KORVANTE_LOG        the sysop's log file (a host path)\n"
    "  KORVANTE_HELP       the help file to show instead of KORVANTE.HLP (a host path)\n"
    "  KORVANTE_TELNET     1 or 0: speak telnet on the connection or not\n"
    "  KORVANTE_CHARSET    cp437 (the default) or utf8: the caller's terminal\n"
    "  KORVANTE_LOCAL      1: the sysop's local session on this terminal\n"
    "  PATH                searched for BIMODEM.COM after the working directory\n"
    "  SSH_CONNECTION      set by sshd: standard error is the caller's, so the\n"
    "                      failure lines go to the system log instead\n"
    "\n"
    "Exit codes: 0 normal end, 1 BIMODEM.CFG/BIMODEM.COM/CONFIG.SL2 error,\n"
    "2 error on the BBS's shared files, other numbers a DOS error number.\n"
    "See korvante(1) and the sysop's guide.\n"};

}  // namespace

int main(int argc, char** argv) {
  korvante::SecureStandardDescriptors();  // before anything is opened
  // The door takes no option of its own: its arguments are DOS ones (/CD),
  // which the platform reads as they stand.
  if (int code = korvante::ParseArguments(argc, argv, kDoorText, {}); code >= 0) return code;
  korvante::HostPlatform host(argc, argv);
  korvante::InstallPlatform(&host);
  return korvante::RunDoor();
}
