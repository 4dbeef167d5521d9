// The fault seam of the host layer: every write, file sync, rename, link and delete the layer
// makes to the operating system passes host_fault_due first, so a test can make exactly the N-th
// of them fail with the errno the system would give (a full disk, an I/O error) and see how the
// run copes at that step. The program never sets the seam, so the check is one comparison.
#include "platform/host_internal.h"

namespace {
std::uint32_t calls_seen = 0;
std::uint32_t failing_call = 0;
int failing_errno = 0;
}  // namespace

void host_fail_call(std::uint32_t call_number, int error_number) {
  calls_seen = 0;
  failing_call = call_number;
  failing_errno = error_number;
}

std::uint32_t host_fault_calls() { return calls_seen; }

int host_fault_due() {
  ++calls_seen;
  return calls_seen == failing_call ? failing_errno : 0;
}
