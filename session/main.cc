// The door's entry: install the host platform and run the session.
#include "platform/host_platform.h"
#include "platform/standard_descriptors.h"
#include "session/session.h"

int main(int argc, char** argv) {
  korvante::SecureStandardDescriptors();  // before anything is opened
  korvante::HostPlatform host(argc, argv);
  korvante::InstallPlatform(&host);
  return korvante::RunDoor();
}
