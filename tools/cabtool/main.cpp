// cabtool: lists, extracts, tests and creates cabinets and cabinet sets.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cabtool/commands.h"
#include "tools/cabwriter/methods.h"

namespace {

// Printed by --version, which like --help is answered before any command is looked at.
const char kVersion[] = "cabtool " KORVANE_VERSION " (Korvane updater)\n";

// Printed for --help, for -h, or when the first argument is help.
const char kHelp[] =
    "usage: cabtool [-q] COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "  cabtool list [-v] CABINET\n"
    "      One line per file of the cabinet and of the cabinets that continue it:\n"
    "      size, date and time, attributes (R read-only, H hidden, S system, A archive,\n"
    "      X run after extraction), name.\n"
    "      -v, --verbose      also each file's folder and method, each cabinet's size,\n"
    "                         and the set's size and ratio to the files' size\n"
    "  cabtool extract [-d DIR] [-p] [-n] [--keep-partial] CABINET [PATTERN...]\n"
    "      Unpacks the cabinet and the cabinets that continue it into DIR, with the\n"
    "      stored times and attributes. The other cabinets of a set are looked for\n"
    "      beside the first. Names that would be refused or would meet another one\n"
    "      (letter case is not told apart) stop it before anything is written. A file\n"
    "      whose extraction fails or is interrupted is removed; the files finished\n"
    "      before it stay.\n"
    "      PATTERN            extract only the files whose name matches one of the\n"
    "                         patterns ('*' any text, '?' one character; letter case\n"
    "                         and '\\' or '/' between parts do not matter)\n"
    "      -d, --dir DIR      the destination (default: the current folder), created\n"
    "                         when missing\n"
    "      -p, --stdout       write the selected files' contents to standard output\n"
    "      -n, --no-overwrite leave files that exist already as they are\n"
    "      --keep-partial     keep a file whose extraction failed as NAME.incomplete\n"
    "  cabtool test CABINET\n"
    "      Decodes everything and verifies the checksums; writes nothing.\n"
    "  cabtool create [OPTIONS] OUT.cab PATH...\n"
    "      Packs the files and folders given (a folder with everything below it; names\n"
    "      are stored relative to the folder holding each PATH). A symbolic link whose\n"
    "      target lies inside the folder given is stored as that content under the\n"
    "      link's name; other links and special files are skipped with a warning.\n"
    "      Names that extraction would refuse or change, and names that the file\n"
    "      system would take for one, stop it before anything is written.\n"
    "      -m METHOD          none, mszip (the default), lzx:N (window 2^N, N = 15..21,\n"
    "                         with call translation) or quantum:N (window 2^N, N = 10..21)\n"
    "      -s SIZE            maximum size of one cabinet in bytes (suffix k or M); makes\n"
    "                         a set OUT.cab, OUT.part2.cab, ... when the content needs\n"
    "                         more; a folder goes on across cabinets, as common writers\n"
    "                         lay sets out\n"
    "      --header-reserve N reserve N bytes (0-65535) in the cabinet header\n"
    "      --folder-reserve N reserve N bytes (0-255) in every folder entry\n"
    "      --data-reserve N   reserve N bytes (0-255) in every data block header\n"
    "      --no-checksums     write no block checksums\n"
    "      --set-id N         the set's identifier (0-65535; by default derived from\n"
    "                         the content)\n"
    "      --sign KEY         sign every cabinet with the secret key file KEY\n"
    "  cabtool keygen NAME\n"
    "      Makes a signing key pair: NAME.key, the secret key (readable by its owner\n"
    "      only; keep it private), and NAME.pub, the public key (one line of text), for\n"
    "      building an updater that installs only packages signed with it.\n"
    "  cabtool sign -k KEY IN.cab OUT.cab\n"
    "      Writes a signed copy of the set that begins with IN.cab as OUT.cab (and\n"
    "      OUT.part2.cab, ... for the other cabinets). IN.cab is not changed.\n"
    "      -k, --key KEY      the secret key file (from keygen)\n"
    "  cabtool verify -k PUB CABINET\n"
    "      Says for each cabinet of the set whether it carries a valid signature by one\n"
    "      of the public keys in the file PUB, and why not. Exit status 0 when all do.\n"
    "      -k, --key PUB      the file of public keys\n"
    "\n"
    "  -q, --quiet            no warnings and no progress\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Paths given to cabtool are Linux paths; only names inside a cabinet follow Windows\n"
    "rules. Progress is shown on standard error when it is a terminal.\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (with the reason on standard error),\n"
    "2 for a wrong command line.\n";

// Reports a command-line problem on standard error and returns 2, the status the help gives for a
// wrong command line.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "cabtool: %s\n(cabtool --help shows the usage)\n", problem.c_str());
    return 2;
}

// Parses a decimal number no greater than max into *value. A leading sign or blank is refused up
// front, since strtoull would accept it. With sizeSuffix, a trailing k or K multiplies by 1024 and
// M by 1048576, so 64k gives 65536. Anything left after the digits and suffix, such as 12kb or 3m,
// fails, and so does a value above max.
bool Number(const std::string& text, unsigned long max, unsigned long* value, bool sizeSuffix = false)
{
    char* end = nullptr;
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (sizeSuffix && (*end == 'k' || *end == 'K'))
        v *= 1024, ++end;
    else if (sizeSuffix && *end == 'M')
        v *= 1024 * 1024, ++end;
    if (*end || v > max)
        return false;
    *value = (unsigned long)v;
    return true;
}

// The command line after the command: options (anywhere before "--") and operands.
struct Arguments {
    // Options are kept in command-line order, so where a handler assigns, a repeated option
    // overrides the earlier one.
    std::vector<std::pair<std::string, std::string>> options;  // name, value
    std::vector<std::string> operands;
};

// Splits the arguments by the command's options: `flags` take no value, `valued` take the
// next argument. "" on success, else the problem.
std::string Split(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                  const std::vector<std::string>& valued, Arguments* out)
{
    auto in = [](const std::vector<std::string>& list, const std::string& s) {
        for (const std::string& item : list)
            if (item == s)
                return true;
        return false;
    };
    bool optionsEnded = false;
    // A lone - and anything that does not start with - are operands, and after -- every argument
    // is. A valued option takes the following argument even when it starts with -, and clustered
    // flags such as -vq are unknown options.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out->operands.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (in(flags, a)) {
            out->options.push_back({a, ""});
        } else if (in(valued, a)) {
            if (i + 1 >= args.size())
                return "option " + a + " needs a value";
            out->options.push_back({a, args[++i]});
        } else {
            return "unknown option: " + a;
        }
    }
    return "";
}

int List(const Arguments& a)
{
    ListOptions options;
    // Split lets only -v and --verbose through for list, so any option at all means verbose.
    options.verbose = !a.options.empty();
    if (a.operands.size() != 1)
        return Usage("list takes one CABINET");
    options.cabinet = a.operands[0];
    return ListCommand(options);
}

int Extract(const Arguments& a)
{
    ExtractOptions options;
    // Split admits only these names for extract, so the last branch can only be --keep-partial.
    for (const auto& [name, value] : a.options) {
        if (name == "-d" || name == "--dir")
            options.dir = value;
        else if (name == "-p" || name == "--stdout")
            options.toStdout = true;
        else if (name == "-n" || name == "--no-overwrite")
            options.keepExisting = true;
        else
            options.keepPartial = true;
    }
    if (a.operands.empty())
        return Usage("extract takes [-d DIR] CABINET [PATTERN...]");
    // Catches -d given an empty argument.
    if (options.dir.empty())
        return Usage("-d needs a folder");
    options.cabinet = a.operands[0];
    options.patterns.assign(a.operands.begin() + 1, a.operands.end());
    return ExtractCommand(options);
}

// The value of -k for sign and verify, which take it once.
bool KeyOption(const Arguments& a, std::string* key)
{
    // Split admits only -k and --key for sign and verify, so exactly one option must be present. A
    // repeated -k or a missing one fails, and so does an empty value.
    if (a.options.size() != 1)
        return false;
    *key = a.options[0].second;
    return !key->empty();
}

int Create(const Arguments& a)
{
    CreateOptions options;
    // Split has already refused unknown names, so the final branch is reached only for a value
    // that is out of range or not understood. For -s, 4096M is 4294967296 and is refused, 4095M is
    // accepted, and 12G fails because G is no suffix.
    for (const auto& [name, value] : a.options) {
        unsigned long v = 0;
        if (name == "--no-checksums")
            options.checksums = false;
        else if (name == "-m" && cabwriter::MakeEncoder(value))
            options.method = value;
        else if (name == "-s" && Number(value, 0xFFFFFFFFul, &v, true))
            options.maxCabinetSize = v;
        else if (name == "--header-reserve" && Number(value, 65535, &v))
            options.headerReserve = unsigned(v);
        else if (name == "--folder-reserve" && Number(value, 255, &v))
            options.folderReserve = unsigned(v);
        else if (name == "--data-reserve" && Number(value, 255, &v))
            options.dataReserve = unsigned(v);
        else if (name == "--set-id" && Number(value, 65535, &v))
            options.setID = long(v);
        else if (name == "--sign" && !value.empty())
            options.signKey = value;
        else
            return Usage("bad value for " + name + ": " + value);
    }
    if (a.operands.size() < 2)
        return Usage("create needs OUT.cab and at least one PATH");
    return CreateCommand(options, a.operands[0],
                         std::vector<std::string>(a.operands.begin() + 1, a.operands.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit then fails the write (EFBIG) instead of ending the process, so the
    // file in progress is cleaned up like after any other write failure.
    ::signal(SIGXFSZ, SIG_IGN);
    // First pass: --help, -h or --version anywhere before -- wins over everything else, even after
    // the command, as in cabtool list --help.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(kVersion, stdout);
            return 0;
        }
    }
    std::string command;
    bool optionsEnded = false;
    // Second pass: -q or --quiet before -- is taken out wherever it stands, and the first other
    // argument is the command. A first argument of help prints the help. Everything after the
    // command, including a later -- and what follows it, is left to Split.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        optionsEnded = optionsEnded || a == "--";
        if (!optionsEnded && (a == "-q" || a == "--quiet"))
            g_bQuiet = true;
        else if (command.empty() && a != "help")
            command = a;
        else if (command.empty())
            return std::fputs(kHelp, stdout), 0;
        else
            args.push_back(a);
    }
    // Reached with no arguments, or with only -q and --quiet.
    if (command.empty())
        return Usage("no command given");
    Arguments parsed;
    std::string problem;
    // Each command tells Split its own option names; keygen and test take none, so any option
    // given to them is unknown.
    if (command == "list")
        problem = Split(args, {"-v", "--verbose"}, {}, &parsed);
    else if (command == "extract")
        problem = Split(args, {"-p", "--stdout", "-n", "--no-overwrite", "--keep-partial"},
                        {"-d", "--dir"}, &parsed);
    else if (command == "create")
        problem = Split(args, {"--no-checksums"},
                        {"-m", "-s", "--header-reserve", "--folder-reserve", "--data-reserve",
                         "--set-id", "--sign"},
                        &parsed);
    else if (command == "keygen" || command == "test")
        problem = Split(args, {}, {}, &parsed);
    else if (command == "sign" || command == "verify")
        problem = Split(args, {}, {"-k", "--key"}, &parsed);
    else
        return Usage("unknown command: " + command);
    // Any problem found by Split exits with status 2 before a command runs.
    if (!problem.empty())
        return Usage(problem);
    if (command == "list")
        return List(parsed);
    if (command == "extract")
        return Extract(parsed);
    if (command == "create")
        return Create(parsed);
    // Shared by sign and verify, which both fill it through KeyOption.
    std::string key;
    if (command == "keygen")
        return parsed.operands.size() == 1 ? KeygenCommand(parsed.operands[0])
                                           : Usage("keygen takes one NAME");
    // The operands are IN.cab, then OUT.cab.
    if (command == "sign")
        return KeyOption(parsed, &key) && parsed.operands.size() == 2
                   ? SignCommand(key, parsed.operands[0], parsed.operands[1])
                   : Usage("sign takes -k KEY IN.cab OUT.cab");
    if (command == "verify")
        return KeyOption(parsed, &key) && parsed.operands.size() == 1
                   ? VerifyCommand(key, parsed.operands[0])
                   : Usage("verify takes -k PUB CABINET");
    // Only test is left at this point.
    if (parsed.operands.size() != 1)
        return Usage("test takes one CABINET");
    return TestCommand(parsed.operands[0]);
}
