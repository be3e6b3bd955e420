#pragma once
// Starting the built program from a benchmark.
#include <sys/types.h>

#include <map>
#include <string>

namespace bench_support {

// Starts the program with `vars` on top of this process's environment, its
// output discarded. Gives -1 when it cannot be started.
pid_t spawn_program(const std::map<std::string, std::string>& vars);

}  // namespace bench_support
