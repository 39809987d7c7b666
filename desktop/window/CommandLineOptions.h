// The window's command-line options, each described once. The scan (which options take values)
// and the ordered actions are both read from this description; there is no other list of names.
#pragma once

#include <vector>

namespace quorvel::desktop {

enum class OptionKind {
  Flag,    // sets a switch
  Layout,  // a flag that writes the layout mode (its `number`); the last one given wins
  Text,    // takes the next argument, whatever it looks like
  Secret,  // as Text; "-" is one line of standard input, read when its action runs
  Number,  // as Text, read in base 10; `number` when the option is not given
  Triple,  // takes the next three arguments, only when all three follow
};

struct CommandLineOption {
  const char* name;
  OptionKind kind;
  bool required = true;  // its action is skipped while this is absent, empty or 0
  int number = 0;        // Number: the value when not given; Layout: the mode it writes
};

// Read by main before the window exists, with a scan of its own; the window only skips its value.
inline constexpr const char* kLanguageOption = "--lang";

// Every option, in the order their actions run; an action's companions follow its own option.
std::vector<CommandLineOption> commandLineOptions();

}  // namespace quorvel::desktop
