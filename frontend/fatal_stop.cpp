// The front end's fatal stops: a fatal command error and the interrupt handler, both of which
// print one message and leave through the engine's fatal exit.
//
// Both may run in signal context (the handler, and fatal_message called from it), so everything
// they reach is async-signal-safe: the host layer's write and exit, and print_message, which
// retrieves from the catalogue carried in the executable into a buffer on its own stack and writes
// with write(2) - no heap, no stdio, no locale.
#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "library/fatal_exit.h"
#include "platform/host.h"

void fatal_message(MessageId number) {
  print_message(number, 0, nullptr, 2);
  fatal_exit();
}

void on_interrupt(int) {
  if (run_settings.stop_under_way != 0 || run_settings.commit_under_way != 0) {
    return;
  }
  run_settings.stop_under_way = 1;
  host_write_standard(1, "\r\n", 2);
  // The logo rule holds here as for every front-end message: print_message shows it first when
  // it has not been shown, and does so with the same signal-safe means.
  print_message(MessageId::INTERRUPTED, 0, nullptr, 2);
  fatal_exit();
}
