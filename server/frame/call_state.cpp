/*
 * Keeps one CallHooks object for the process, built on first use.
 */
#include "call_state.h"

CallHooks& TheCallHooks() {
  static CallHooks hooks;
  return hooks;
}
