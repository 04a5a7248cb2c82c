// getopt_long in its in-order mode ("-" leading the short options): operands come back where they
// stand, so the result does not depend on POSIXLY_CORRECT and nothing is permuted.
#include "console/Arguments.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace quillpak {

namespace {

// getopt_long's codes for long options: past every character a short option can have.
constexpr int kLongCode = 0x100;
constexpr int kOperandCode = 1;

bool IsLong(const OptionRule& rule) {
    return std::strncmp(rule.name, "--", 2) == 0;
}

// ':' after the leading '-' makes a missing value come back as ':' instead of '?', and quiet.
std::string ShortOptions(std::span<const OptionRule> rules) {
    std::string text = "-:";
    for (const OptionRule& rule : rules) {
        if (IsLong(rule)) continue;
        text += rule.name[1];
        if (rule.takesValue) text += ':';
    }
    return text;
}

std::vector<option> LongOptions(std::span<const OptionRule> rules) {
    std::vector<option> options;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!IsLong(rules[i])) continue;
        options.push_back({rules[i].name + 2, rules[i].takesValue ? required_argument : no_argument,
                           nullptr, kLongCode + static_cast<int>(i)});
    }
    options.push_back({});
    return options;
}

// The rule getopt_long matched with `code`, or nullptr.
const OptionRule* RuleFor(int code, std::span<const OptionRule> rules) {
    if (code >= kLongCode) {
        const auto index = static_cast<size_t>(code - kLongCode);
        return index < rules.size() ? &rules[index] : nullptr;
    }
    auto found = std::find_if(rules.begin(), rules.end(), [code](const OptionRule& rule) {
        return !IsLong(rule) && rule.name[1] == code;
    });
    return found == rules.end() ? nullptr : &*found;
}

// "--name" of "--name=value".
std::string LongNameTyped(const char* argument) {
    return std::string(argument, std::strcspn(argument, "="));
}

class Scanner {
public:
    Scanner(const std::vector<std::string>& args, std::span<const OptionRule> rules)
        : copies(args),
          rules(rules),
          shortOptions(ShortOptions(rules)),
          longOptions(LongOptions(rules)) {
        argv.push_back(program.data());
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
    }

    ScannedArguments Run() {
        optind = 0;  // GNU: 0, not 1, also forgets a bundle half read by an earlier scan
        opterr = 0;
        while (!result.Failed() && Step()) {
        }
        if (!result.Failed()) {  // what follows "--"
            result.operands.insert(result.operands.end(), argv.begin() + optind, argv.end() - 1);
        }
        return std::move(result);
    }

private:
    bool Step() {
        // The element getopt_long reads now; a long option always starts one.
        const char* current = argv[std::max(optind, 1)];
        const int code = getopt_long(static_cast<int>(argv.size() - 1), argv.data(),
                                     shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) return false;
        const int matched = (code == '?' || code == ':') ? optopt : code;
        if (matched >= kLongCode && LongNameTyped(current) != RuleFor(matched, rules)->name) {
            result.unknownOption = LongNameTyped(current);
        } else if (code == kOperandCode) {
            result.operands.emplace_back(optarg);
        } else if (code == ':') {
            result.error = std::string(RuleFor(matched, rules)->name) + " needs a value";
        } else if (code == '?') {
            Refuse(current);
        } else {
            result.options.push_back({RuleFor(code, rules)->name, optarg ? optarg : ""});
        }
        return true;
    }

    // '?' stands for an unknown short option, an unknown or ambiguous long one, or a value given
    // to a long option that takes none.
    void Refuse(const char* current) {
        if (optopt >= kLongCode) {
            result.error = std::string(RuleFor(optopt, rules)->name) + " takes no value";
        } else if (optopt != 0) {
            result.unknownOption = std::string("-") + static_cast<char>(optopt);
        } else {
            result.unknownOption = LongNameTyped(current);
        }
    }

    std::string program = "program";
    std::vector<std::string> copies;
    std::vector<char*> argv;
    std::span<const OptionRule> rules;
    std::string shortOptions;
    std::vector<option> longOptions;
    ScannedArguments result;
};

}  // namespace

bool ScannedArguments::Has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(),
                       [&name](const ScannedOption& option) { return option.name == name; });
}

ScannedArguments ScanArguments(const std::vector<std::string>& args,
                               std::span<const OptionRule> rules) {
    return Scanner(args, rules).Run();
}

}  // namespace quillpak
