// install_state.hpp: the run's shared state and the window it is shown in, for the driver
// files that still include them from here.
#pragma once

#include "ui/run_state.hpp"
#include "ui/window.hpp"
