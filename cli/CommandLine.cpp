// Parsing of qpak's arguments: the verb first, then options and operands in any order, by the
// rules the self-extractor's terminal mode shares (console/Arguments.h).
#include "cli/CommandLine.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "archive/ArchiveFormat.h"
#include "console/Arguments.h"
#include "console/ConsoleHost.h"

namespace quillpak {

// The help text. The options it lists for each verb are exactly the ones kOptions lets that verb's
// scanner accept.
const char kUsage[] =
    "Usage:\n"
    "  qpak a [-x [-f]] [-m] [-e | -k KEY | --key-file F] [-s KB | --volumes DIR] [--sfx] [-y] "
    "[-q] "
    "ARCHIVE PATH...\n"
    "                                  create ARCHIVE from files and folders\n"
    "  qpak u [-m] [-k KEY | --key-file F] [-q] ARCHIVE PATH...\n"
    "                                  add files and folders to ARCHIVE, replacing members\n"
    "                                  of the same name\n"
    "  qpak d [-k KEY | --key-file F] [-q] ARCHIVE MEMBER...\n"
    "                                  delete the members from ARCHIVE\n"
    "  qpak x [-k KEY | --key-file F] [-o DIR] [-y] [-q] ARCHIVE [MEMBER...]\n"
    "                                  extract the members (all by default; into DIR,\n"
    "                                  default the current folder)\n"
    "  qpak l [-v] [-k KEY | --key-file F] ARCHIVE list the members\n"
    "  qpak t [-k KEY | --key-file F] [-q] ARCHIVE [MEMBER...]\n"
    "                                  decode the members and check their CRCs\n"
    "  qpak -h | --help    qpak --version\n"
    "Options:\n"
    "  -x            extended format: audio and other files code smaller; older versions\n"
    "                cannot extract it; a key seals it with real encryption\n"
    "  -m            maximum compression (slower; with -x the strongest setting)\n"
    "  -f, --fast    with -x: the fast setting (audio with fixed predictors, other files\n"
    "                at the general compressor's fast level)\n"
    "  -k KEY        the archive's key (at least 6 printable characters when creating)\n"
    "  --key-file F  read the key from the first line of file F\n"
    "  -e            ask for the new archive's key twice on the terminal, not shown\n"
    "  -s KB         cut the archive into pieces of KB kilobytes\n"
    "  --volumes DIR write the archive over removable volumes mounted at DIR\n"
    "  --sfx         make a self-extracting program\n"
    "  -o DIR        extract into DIR (created when missing)\n"
    "  -y            overwrite existing files and answer yes to questions\n"
    "  -q            no progress display\n"
    "  -v            l: each member's coding too (block, audio, adaptive, general or stored)\n"
    "MEMBER is a name as qpak l shows it (a folder takes everything below it) or a shell\n"
    "pattern such as '*.wav' or 'live/*' (quote it); * and ? never match a /. A MEMBER that\n"
    "matches nothing is an error.\n"
    "Keys: with -x the archive is sealed (Argon2id and XChaCha20-Poly1305) and the key is\n"
    "used exactly as typed. Without -x a key only hides the files: anyone with the archive\n"
    "can recover them, and its case, blanks and non-ASCII characters do not count.\n"
    "u and d write the archive again beside it and replace it only when complete; the\n"
    "members they keep are copied as stored, never coded again. An archive keeps its format\n"
    "and key, except that a version-11 archive is written as version 12. Split archives and\n"
    "self-extracting programs cannot be updated.\n"
    "An encrypted archive read without -k or --key-file asks for its key on the terminal.\n"
    "Options may also follow the operands and bundle (-yq); -kKEY and --volumes=DIR join a\n"
    "value to its option; -- ends the options.\n";

namespace {

// Pairs a scanning rule with the letters of the verbs that accept it.
struct VerbOption {
    OptionRule rule;
    const char* verbs;  // verbs that accept it
};

// The boolean in a rule is true exactly for the options the usage shows with a value (KEY, F, DIR,
// KB). An option not listed for a verb is left out of the rules the scanner gets for that verb.
const VerbOption kOptions[] = {
    {{"-m", false}, "au"},
    {{"-f", false}, "a"},
    {{"--fast", false}, "a"},
    {{"-x", false}, "a"},
    {{"-e", false}, "a"},
    {{"-k", true}, "axltud"},
    {{"--key-file", true}, "axltud"},
    {{"-y", false}, "ax"},
    {{"-q", false}, "axtud"},
    {{"-o", true}, "x"},
    {{"-v", false}, "l"},
    {{"-s", true}, "a"},
    {{"--volumes", true}, "a"},
    {{"--sfx", false}, "a"},
    {{"-h", false}, "axltud"},
    {{"--help", false}, "axltud"},
};

// Collects one verb's rules; for l that gives -k, --key-file, -v, -h and --help.
std::vector<OptionRule> RulesOf(char verb) {
    std::vector<OptionRule> rules;
    for (const VerbOption& option : kOptions) {
        if (std::string(option.verbs).find(verb) != std::string::npos) rules.push_back(option.rule);
    }
    return rules;
}

// Only the first line counts. A trailing carriage return is dropped, so a file with Windows line
// endings gives the same key; any other whitespace stays part of the key. Returns false only when
// the file cannot be opened.
bool ReadKeyFile(const std::string& path, std::string& key) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, key);
    if (!key.empty() && key.back() == '\r') key.pop_back();
    return true;
}

// Each name sets its own field; a repeated -o or --volumes keeps the last value, and a name not
// handled here is accepted unchanged. The comma expressions store the message in error and then
// return false.
bool ApplyOption(const std::string& name, const std::string& value, CommandLine& command,
                 std::string& error) {
    if (name == "-m") command.maximumCompression = true;
    if (name == "-f" || name == "--fast") command.fastCompression = true;
    if (name == "-e") command.askKey = true;
    if (name == "-x") command.extendedFormat = true;
    if (name == "-y") command.assumeYes = true;
    if (name == "-q") command.quiet = true;
    if (name == "-v") command.verbose = true;
    if (name == "--sfx") command.selfExtracting = true;
    if (name == "-o") command.outputFolder = value;
    if (name == "--volumes") command.volumeFolder = value;
    if (name == "-k" || name == "--key-file") {
        // -k and --key-file share keyGiven, so a second key by either spelling is an error.
        if (command.keyGiven) return error = "give the key only once", false;
        command.keyGiven = true;
        // For --key-file the value is the path, and the line just below replaces it with the
        // file's first line.
        command.keyText = value;
        if (name == "--key-file" && !ReadKeyFile(value, command.keyText)) {
            return error = "cannot read the key file " + value, false;
        }
    }
    if (name == "-s") {
        // from_chars must consume the whole value, and the number must lie in 1 to 2^40: "64" is
        // accepted, while "64k", "+64", "0" and an empty value are rejected.
        auto [end, failure] =
            std::from_chars(value.data(), value.data() + value.size(), command.splitKilobytes);
        if (failure != std::errc() || end != value.data() + value.size() ||
            command.splitKilobytes < 1 || command.splitKilobytes > (int64_t{1} << 40)) {
            return error = "-s needs a piece size in kilobytes, 1 or more", false;
        }
    }
    return true;
}

bool ApplyOptions(const ScannedArguments& scanned, CommandLine& command, std::string& error) {
    // An unknown option is reported before any other scanning error. Options are then applied in
    // the order scanned, stopping at the first that fails.
    if (!scanned.unknownOption.empty()) {
        return error = "unknown option " + scanned.unknownOption, false;
    }
    if (scanned.Failed()) return error = scanned.error, false;
    for (const ScannedOption& option : scanned.options) {
        if (!ApplyOption(option.name, option.value, command, error)) return false;
    }
    return true;
}

// Options that only make sense together, or not at all together.
bool CheckCombinations(const CommandLine& command, std::string& error) {
    // -f and --fast set the same field, so either spelling needs -x and either conflicts with -m.
    if (command.askKey && command.keyGiven) {
        return error = "-e and a given key exclude each other", false;
    }
    if (command.fastCompression && !command.extendedFormat) {
        return error = "--fast needs -x", false;
    }
    if (command.fastCompression && command.maximumCompression) {
        return error = "-m and --fast exclude each other", false;
    }
    if (command.splitKilobytes > 0 && !command.volumeFolder.empty()) {
        return error = "-s and --volumes exclude each other", false;
    }
    return true;
}

bool CheckOperands(CommandLine& command, const std::vector<std::string>& operands,
                   std::string& error) {
    // The first operand is always the archive. For a and u the rest are paths to add; for the
    // other verbs they are member names, and x and t accept none.
    if (operands.empty()) return error = "missing ARCHIVE", false;
    command.archive = operands[0];
    const bool adds = command.verb == 'a' || command.verb == 'u';
    std::vector<std::string>& rest = adds ? command.paths : command.members;
    rest.assign(operands.begin() + 1, operands.end());
    if (adds && command.paths.empty()) return error = "nothing to add", false;
    if (command.verb == 'd' && command.members.empty()) return error = "nothing to delete", false;
    if (command.verb == 'l' && !command.members.empty()) {
        return error = "unexpected argument " + command.members[0], false;
    }
    // Combinations are checked only after the operand counts, so a missing archive is reported
    // before conflicting options.
    if (!CheckCombinations(command, error)) return false;
    // The minimum key length is enforced only for a; the other verbs accept any given key here.
    if (command.verb == 'a' && command.keyGiven &&
        KeyCharacterCount(command.keyText) < kMinimumKeyCharacters) {
        return error = "the key needs at least " + std::to_string(kMinimumKeyCharacters) +
                       " printable characters",
               false;
    }
    return true;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& command,
                              std::string& error) {
    // Help and version are recognised here only as the first argument; after a verb, only -h and
    // --help are, through the verb's rules.
    if (args.empty()) return error = "missing command", ParseOutcome::UsageError;
    if (args[0] == "-h" || args[0] == "--help") return ParseOutcome::Help;
    if (args[0] == "--version") return ParseOutcome::Version;
    // The verb must be exactly one of the letters a, x, l, t, u or d: "ax" or "A" is an unknown
    // command.
    if (args[0].size() != 1 || std::string("axltud").find(args[0][0]) == std::string::npos) {
        return error = "unknown command " + args[0], ParseOutcome::UsageError;
    }
    command.verb = args[0][0];
    const ScannedArguments scanned =
        ScanArguments({args.begin() + 1, args.end()}, RulesOf(command.verb));
    // Help is checked before the options are applied, so it wins over the errors ApplyOptions and
    // CheckOperands would report.
    if (scanned.Has("-h") || scanned.Has("--help")) return ParseOutcome::Help;
    // On a usage error, command may already be partly filled; only Run means every option and
    // operand check passed.
    if (!ApplyOptions(scanned, command, error) ||
        !CheckOperands(command, scanned.operands, error)) {
        return ParseOutcome::UsageError;
    }
    return ParseOutcome::Run;
}

}  // namespace quillpak
