// One set of command-line rules for qpak and the self-extractor's terminal mode, on getopt_long:
// bundled short flags (-yq), -kKEY and -k KEY, --name=value and --name value, "--" ending the
// options. Options and operands may be mixed in any order; operands keep theirs. Long names must
// be typed in full: an abbreviation such as --key for --key-file is refused, not guessed.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quillpak {

struct OptionRule {
    const char* name;  // "-k" or "--key-file"
    bool takesValue;
};

struct ScannedOption {
    std::string name;  // as in its rule, whichever way it was typed
    std::string value;
};

struct ScannedArguments {
    std::vector<ScannedOption> options;  // in the order given
    std::vector<std::string> operands;
    // The scan stops at the first mistake: an option no rule names (as typed, without a value)...
    std::string unknownOption;
    // ...or a value missing or given to an option that takes none (what to tell the user).
    std::string error;

    bool Failed() const { return !unknownOption.empty() || !error.empty(); }
    bool Has(const std::string& name) const;
};

// Scans the arguments after the program name. Not thread-safe: getopt_long keeps global state,
// which every call starts afresh.
ScannedArguments ScanArguments(const std::vector<std::string>& args,
                               std::span<const OptionRule> rules);

}  // namespace quillpak
