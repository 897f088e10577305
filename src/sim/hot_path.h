// Marks the simulators' functions that run for every port access, clock edge
// or bit-bang byte: tens of millions of times in one simulated update.
//
// The sanitizer build checks every member access of a polymorphic object
// against the object's dynamic type (-fsanitize=vptr). Inside these functions
// that repeats, on every field, the check already made on the object where it
// was called through its interface (the port, the D2XX or libftdi layer, the
// chip's pins), and it doubled the time of the sanitized suite. So only that
// repetition is left out here; the calls into these objects stay type-checked,
// and the address and undefined-behaviour checks stay everywhere.
#pragma once

#if defined(__clang__)
#define TVN_SIM_HOT_PATH __attribute__((no_sanitize("vptr")))
#else
#define TVN_SIM_HOT_PATH
#endif
