// The run's own state, one per process.
#include "transfer/run_state.h"

namespace korvante {

namespace {
RunState gRun;
}  // namespace

RunState& CurrentRun() { return gRun; }

}  // namespace korvante
