// qpak's argument parsing in-process: every way an option may be written, where it may stand, and
// the one-line reason for each mistake. Each parse runs after others in the same process, as
// getopt_long's global state must allow.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace quillpak {
namespace {

// Parsed keeps the three results of one ParseCommandLine call together, so each row can check the
// outcome, the parsed command and the error text side by side.
struct Parsed {
    ParseOutcome outcome;
    CommandLine command;
    std::string error;
};

// Each call builds a fresh Parsed, so no command or error text is passed from one row to the next;
// anything that did carry over would have to come from state inside the parser itself.
Parsed Parse(const std::vector<std::string>& args) {
    Parsed parsed;
    parsed.outcome = ParseCommandLine(args, parsed.command, parsed.error);
    return parsed;
}

// What a row checks of the command it parsed to. Every member has an initializer, so that rows
// name only what they set.
struct Expected {
    bool quiet = false;
    bool assumeYes = false;
    bool maximum = false;
    std::string key{};  // empty: no key given
    std::string volumeFolder{};
    // Zero is what every row without -s expects; "-s16" is expected to give 16.
    int64_t splitKilobytes = 0;
    std::string archive{};
    std::vector<std::string> paths{};
    std::vector<std::string> members{};
    // The rows expect askKey set only by -e, including when -e is bundled as in "-eq".
    bool askKey = false;
    bool verbose = false;
    // The rows expect extended set by -x and fast set by -f or --fast, whether bundled ("-xf") or
    // given apart after the operands.
    bool extended = false;
    bool fast = false;
};

// args starts with the verb; expected lists only the fields the row changes from their defaults.
struct Accepted {
    std::vector<std::string> args;
    Expected expected;
};

// The rows cover bundled flags, a key glued to -k or given as the next word, options before,
// between or after operands, and long options written with "=" or with a separate value. After
// "--", every later word is an operand, even "-y" and a second "--". In "-mk -dashed-key", -k
// takes the next word as its value even though it begins with a dash.
TEST(CommandLineTest, OptionFormsAndPlaces) {
    const Accepted rows[] = {
        {{"a", "-yq", "s.qpf", "d"},
         {.quiet = true, .assumeYes = true, .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "s.qpf", "d", "-q"}, {.quiet = true, .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "s.qpf", "-q", "d", "e"}, {.quiet = true, .archive = "s.qpf", .paths = {"d", "e"}}},
        {{"a", "-kSECRET1", "s.qpf", "d"}, {.key = "SECRET1", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "-k", "SECRET1", "s.qpf", "d"},
         {.key = "SECRET1", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "-qmkSECRET1", "s.qpf", "d"},
         {.quiet = true, .maximum = true, .key = "SECRET1", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "-mk", "-dashed-key", "s.qpf", "d"},
         {.maximum = true, .key = "-dashed-key", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "-s16", "s.qpf", "d"}, {.splitKilobytes = 16, .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "--volumes=/media/v", "s.qpf", "d"},
         {.volumeFolder = "/media/v", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "s.qpf", "d", "--volumes", "/media/v"},
         {.volumeFolder = "/media/v", .archive = "s.qpf", .paths = {"d"}}},
        {{"a", "-q", "--", "-s.qpf", "-y", "--"},
         {.quiet = true, .archive = "-s.qpf", .paths = {"-y", "--"}}},
        {{"a", "s.qpf", "-"}, {.archive = "s.qpf", .paths = {"-"}}},
        {{"t", "s.qpf", "-q"}, {.quiet = true, .archive = "s.qpf"}},
        {{"x", "s.qpf", "live/*.wav", "-q", "cover.bmp"},
         {.quiet = true, .archive = "s.qpf", .members = {"live/*.wav", "cover.bmp"}}},
        {{"t", "s.qpf", "--", "-odd"}, {.archive = "s.qpf", .members = {"-odd"}}},
        {{"a", "-eq", "s.qpf", "d"},
         {.quiet = true, .archive = "s.qpf", .paths = {"d"}, .askKey = true}},
        {{"l", "s.qpf", "-v"}, {.archive = "s.qpf", .verbose = true}},
        {{"a", "-xf", "s.qpf", "d"},
         {.archive = "s.qpf", .paths = {"d"}, .extended = true, .fast = true}},
        {{"a", "s.qpf", "d", "--fast", "-x"},
         {.archive = "s.qpf", .paths = {"d"}, .extended = true, .fast = true}},
    };
    for (const Accepted& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const Parsed parsed = Parse(row.args);
        // ASSERT ends the whole test at the first row that does not parse to Run and prints the
        // parser's message, because the field checks below would mean nothing for a failed parse.
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.error;
        const CommandLine& command = parsed.command;
        const Expected& expected = row.expected;
        EXPECT_EQ(command.quiet, expected.quiet);
        EXPECT_EQ(command.assumeYes, expected.assumeYes);
        EXPECT_EQ(command.maximumCompression, expected.maximum);
        // keyGiven is checked against whether the expected key is non-empty, so a row can never
        // expect a key that was given but is empty.
        EXPECT_EQ(command.keyGiven, !expected.key.empty());
        EXPECT_EQ(command.keyText, expected.key);
        EXPECT_EQ(command.volumeFolder, expected.volumeFolder);
        EXPECT_EQ(command.splitKilobytes, expected.splitKilobytes);
        EXPECT_EQ(command.archive, expected.archive);
        EXPECT_EQ(command.paths, expected.paths);
        EXPECT_EQ(command.members, expected.members);
        EXPECT_EQ(command.askKey, expected.askKey);
        EXPECT_EQ(command.verbose, expected.verbose);
        EXPECT_EQ(command.extendedFormat, expected.extended);
        EXPECT_EQ(command.fastCompression, expected.fast);
    }
}

// Each message names the option the way it was meant. "-qz" blames -z, the letter of the bundle
// that failed. "--vol" is not taken as short for --volumes. Each verb accepts its own options: -m
// is refused for x, -v for x, -e for t, and -f for u. Some pairs are refused together: -e with a
// key file, -m with --fast. --fast is refused without -x.
TEST(CommandLineTest, MistakesSayWhatIsWrong) {
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"a", "-z", "s.qpf", "d"}, "unknown option -z"},
        {{"a", "-qz", "s.qpf", "d"}, "unknown option -z"},
        {{"a", "--nope=1", "s.qpf", "d"}, "unknown option --nope"},
        {{"a", "--vol", "/media/v", "s.qpf", "d"}, "unknown option --vol"},
        {{"a", "--key", "SECRET1", "s.qpf", "d"}, "unknown option --key"},
        {{"x", "-m", "s.qpf"}, "unknown option -m"},
        {{"x", "s.qpf", "-o"}, "-o needs a value"},
        {{"a", "s.qpf", "d", "-qk"}, "-k needs a value"},
        {{"a", "s.qpf", "d", "--volumes"}, "--volumes needs a value"},
        {{"a", "--sfx=yes", "s.qpf", "d"}, "--sfx takes no value"},
        {{"a", "-kSECRET1", "-k", "SECRET2", "s.qpf", "d"}, "give the key only once"},
        {{"a", "-s", "16k", "s.qpf", "d"}, "-s needs a piece size in kilobytes, 1 or more"},
        {{"l", "s.qpf", "extra"}, "unexpected argument extra"},
        {{"a", "--", "s.qpf"}, "nothing to add"},
        {{"a", "-e", "--key-file", "/dev/null", "s.qpf", "d"},
         "-e and a given key exclude each other"},
        {{"x", "-v", "s.qpf"}, "unknown option -v"},
        {{"t", "-e", "s.qpf"}, "unknown option -e"},
        {{"a", "--fast", "s.qpf", "d"}, "--fast needs -x"},
        {{"a", "-xmf", "s.qpf", "d"}, "-m and --fast exclude each other"},
        {{"u", "-f", "s.qpf", "d"}, "unknown option -f"},
    };
    // EXPECT rather than ASSERT lets every row report its own failure in a single run.
    for (const auto& [args, error] : rows) {
        const Parsed parsed = Parse(args);
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << testing::PrintToString(args);
        EXPECT_EQ(parsed.error, error) << testing::PrintToString(args);
    }
}

// Help is the outcome whether it comes alone, after the operands, or bundled inside "-qh"; it is
// never Run or a usage error.
TEST(CommandLineTest, HelpAnywhereAfterTheVerb) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"a", "s.qpf", "d", "--help"}, {"x", "-qh"}}) {
        EXPECT_EQ(Parse(args).outcome, ParseOutcome::Help) << testing::PrintToString(args);
    }
}

// A scan that stopped inside a bundle ("-z" of "-zq") must not hand its rest ("q", in arguments
// since freed) to the next one.
TEST(CommandLineTest, AStoppedScanLeavesNothingBehind) {
    ASSERT_EQ(Parse({"t", "-zq", "s.qpf"}).outcome, ParseOutcome::UsageError);
    const Parsed next = Parse({"t", "s.qpf"});
    ASSERT_EQ(next.outcome, ParseOutcome::Run) << next.error;
    EXPECT_FALSE(next.command.quiet);
    EXPECT_EQ(next.command.archive, "s.qpf");
}

}  // namespace
}  // namespace quillpak
