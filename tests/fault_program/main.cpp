// The program as the fault tests run it: the real flow, with the host layer's fault seam set
// from the environment, which the program itself never reads.
//   TARN_FAIL_CALL="N E"   the N-th write, file sync, rename, link or delete fails with errno E
//   TARN_CALL_COUNT=FILE   at the end, the number of such calls made is written to FILE
// A clean run with TARN_CALL_COUNT tells a test every N the run reaches.
#include <cstdio>
#include <cstdlib>

#include "frontend/program_flow.h"
#include "platform/host.h"

namespace {

void write_call_count() {
  const char* file = std::getenv("TARN_CALL_COUNT");
  if (file == nullptr) return;
  if (std::FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%u\n", host_fault_calls());
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned call = 0;
  int error_number = 0;
  if (const char* failure = std::getenv("TARN_FAIL_CALL"))
    std::sscanf(failure, "%u %d", &call, &error_number);
  host_fail_call(call, error_number);
  host_set_exit_handler([](int) { write_call_count(); });
  int code = run_program(argc, argv);
  write_call_count();
  return code;
}
