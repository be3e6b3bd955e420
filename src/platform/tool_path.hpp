#pragma once
// The program's helper tools ("screencapture", "sips", "osascript", "open",
// "ocr") are looked up on the search path by name. Where the platform lacks
// some of them, the program ships its own beside the executable.

namespace platform {

// Makes the program's own helper tools win the search-path look-up: puts the
// folder that holds them first on PATH (where the system supplies the tools
// itself this changes nothing). Call once at start-up, before any thread
// runs a tool.
void prepare_tool_path();

}  // namespace platform
