// The run's own state, one per process.
#include "transfer/run_state.h"

namespace korvante {

namespace {
RunState gRun;  // the caller's record, the upload area and the run totals
}  // namespace

RunState& CurrentRun() { return gRun; }

}  // namespace korvante
