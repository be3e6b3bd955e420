#include "platform/tool_path.hpp"

#include <cstdlib>
#include <string>

#include "platform/paths.hpp"

namespace platform {

void prepare_tool_path() {
    auto exe = executable_path();
    if (!exe) return;
    const std::string dir = exe->parent_path().string();
    if (dir.empty()) return;
    // Drop the folder wherever it already stands, then put it first.
    std::string rebuilt = dir;
    if (const char* old = std::getenv("PATH"); old && *old) {
        std::string path = old;
        std::size_t pos = 0;
        while (pos <= path.size()) {
            std::size_t end = path.find(':', pos);
            if (end == std::string::npos) end = path.size();
            std::string entry = path.substr(pos, end - pos);
            if (entry != dir && !entry.empty()) rebuilt += ":" + entry;
            pos = end + 1;
        }
    } else {
        rebuilt += ":/usr/local/bin:/usr/bin:/bin";
    }
    ::setenv("PATH", rebuilt.c_str(), 1);
}

}  // namespace platform
