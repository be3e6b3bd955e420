#include "app/startup.hpp"

namespace app::startup {

int run() { return 0; }

}  // namespace app::startup
