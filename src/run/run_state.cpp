/*
 * Storage for the run's shared state, zeroed before main.
 */
#include "run/run_state.h"

run_state_t run_state;
volatile sig_atomic_t stop_signal;
// In the order of stop_signal_names: signal_name pairs them by index.
const int stop_signals[4] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
