// What a console program sets up before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace qv {

/// A reader of our output that goes away must not end a run halfway, and
/// text written to a console must reach it as the UTF-8 it is.
void PrepareConsoleProcess();

/// The command line's arguments after the program's name, as UTF-8 on
/// every system (Windows hands main its own code page's bytes).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace qv
