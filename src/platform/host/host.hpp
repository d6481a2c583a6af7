// host.hpp: controls of the Linux platform, for `instub run`, the tools and the tests.
//
// The host console is an 80x25 array of (character, attribute) cells. It is drawn on a
// real terminal (terminal.cpp) or runs headless, with keys from a key script and screens
// written to dump files. DOS file and drive services are mapped onto POSIX through a
// drive map (each letter a host directory). Each concern has a header of its own; this one
// brings them all.
#pragma once

#include "host_counters.hpp"
#include "host_cp437.hpp"
#include "host_drives.hpp"
#include "host_keys.hpp"
#include "host_run.hpp"
#include "host_screen.hpp"
#include "host_terminal.hpp"
