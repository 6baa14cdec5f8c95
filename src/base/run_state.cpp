/*
 * Defines the run's shared globals; the mutable ones start zeroed.
 */
#include "base/run_state.h"

run_state_t run_state;
std::atomic<int> stop_signal;
const int stop_signals[4] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
// Entry i names stop_signals[i], so reorder both together.
const char *const stop_signal_names[4] = {"SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT"};
