#pragma once
namespace app::startup {

// The program's start-up sequence; hands the main thread to the desktop
// shell's event loop and gives the process's exit code.
int run();

}  // namespace app::startup
