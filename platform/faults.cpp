// Fault rules, call counters and call records shared by every platform operation.
#include "platform/faults.h"

#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/system.h"

namespace win::faults {
namespace {

// With nth 3 the third matching call fires and the rest proceed, since matched counts every match.
// exit kills the process and shortWrite yields a partial write; neither means a plain failure.
struct Rule {
    std::string operation;
    std::string glob;
    unsigned long nth = 0;  // 0: every matching call
    bool exit = false;
    bool shortWrite = false;
    unsigned long matched = 0;
};

// Everything behind the one mutex: rules and forced step results, per-name counts of calls taken
// under the lock with total as their sum, started programs, sent messages and the two overrides.
// loaded says the environment was read since the last Reset.
struct State {
    std::mutex mutex;
    bool loaded = false;
    std::vector<Rule> rules;
    std::map<std::string, int> forced;
    std::map<std::string, unsigned long> calls;
    unsigned long total = 0;
    std::vector<StartedProgram> started;
    std::vector<SentMessage> messages;
    std::optional<std::string> commandLine;
    std::optional<std::string> moduleFileName;
};

State& TheState() {
    static State state;
    return state;
}

// While no rule is set, a call is only counted, and without the lock: each operation name (a
// literal, so one address for every call from the same place) gets a slot of its own, which
// its first call claims. A name that finds no slot near its own is counted under the lock.
struct Counter {
    std::atomic<const char*> name{nullptr};
    std::atomic<unsigned long> calls{0};
};
constexpr size_t kCounterBits = 7;  // 2 KB of slots, more than the platform has names
constexpr size_t kCounterProbes = 8;
Counter g_counters[size_t{1} << kCounterBits];
std::atomic<bool> g_noRules{false};  // the rules are loaded and there are none

// Finds or claims the operation's slot from a hash of the pointer, trying eight neighbours. Slots
// compare pointers, so one name at two addresses takes two slots, which Calls adds up by string.
// False when all eight belong to other names; the caller then counts under the lock.
bool CountWithoutLock(const char* operation) {
    const uint64_t key = reinterpret_cast<uintptr_t>(operation) * 0x9E3779B97F4A7C15u;
    for (size_t probe = 0; probe < kCounterProbes; ++probe) {
        Counter& c = g_counters[((key >> (64 - kCounterBits)) + probe) & ((size_t{1} << kCounterBits) - 1)];
        const char* name = c.name.load(std::memory_order_acquire);
        // compare_exchange fails when another thread claimed the slot first; name then holds that
        // thread's pointer and is compared below.
        if (!name && c.name.compare_exchange_strong(name, operation, std::memory_order_acq_rel)) name = operation;
        if (name == operation) {
            c.calls.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Callers hold the state's mutex.
void NoteRules(const State& state) { g_noRules.store(state.loaded && state.rules.empty(), std::memory_order_release); }

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// errno is cleared so a value out of range for long is refused, as are empty text and trailing
// characters.
bool ParseNumber(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// "step:NAME:N" forces result N for NAME; any other item is OPERATION:GLOB:COUNT with an optional
// final exit, fail or short, and COUNT '*' means every match. A bad item returns false with
// earlier items already in the outputs, which callers then discard.
bool Parse(const char* text, std::vector<Rule>* rules, std::map<std::string, int>* forced) {
    for (const std::string& raw : Split(text ? text : "", ';')) {
        std::string item = Trim(raw);
        if (item.empty()) continue;
        std::vector<std::string> fields = Split(item, ':');
        long number = 0;
        if (fields[0] == "step") {
            if (fields.size() != 3 || fields[1].empty() || !ParseNumber(fields[2], &number)) return false;
            (*forced)[fields[1]] = static_cast<int>(number);
            continue;
        }
        if (fields.size() < 3 || fields[0].empty()) return false;
        Rule rule;
        rule.operation = fields[0];
        // "_write:*.cab:2:short" yields operation _write, glob *.cab, nth 2 and a short write.
        if (fields.back() == "exit" || fields.back() == "fail" || fields.back() == "short") {
            rule.exit = fields.back() == "exit";
            rule.shortWrite = fields.back() == "short";
            fields.pop_back();
            // A glob and a count must remain after the action word, so "_read:x:fail" is refused.
            if (fields.size() < 3) return false;
        }
        if (fields.back() != "*") {
            if (!ParseNumber(fields.back(), &number) || number < 0) return false;
            rule.nth = static_cast<unsigned long>(number);
        }
        // The glob is everything between the name and the count, colons included.
        for (size_t i = 1; i + 1 < fields.size(); ++i) rule.glob += (i > 1 ? ":" : "") + fields[i];
        // For "_open:C:\x\*:*" the fields are _open, C, \x\* and *, so the glob is rejoined as
        // C:\x\* and nth stays 0.
        rules->push_back(rule);
    }
    return true;
}

// Callers hold the state's mutex.
void LoadEnvironment(State& state) {
    // Reads the environment once per Reset. A text that fails to parse leaves neither rules nor
    // forced results.
    if (state.loaded) return;
    state.loaded = true;
    const char* text = std::getenv("KORVANE_FAULTS");
    if (text && !Parse(text, &state.rules, &state.forced)) {
        state.rules.clear();
        state.forced.clear();
    }
    NoteRules(state);
}

// "any" matches every operation and glob "*" every call, paths or not. Other globs are tried on
// each non-null path, case-folded and with backslash taken literally.
bool Matches(const Rule& rule, const char* operation, const char* path, const char* path2) {
    if (rule.operation != "any" && rule.operation != operation) return false;
    if (rule.glob == "*") return true;
    for (const char* candidate : {path, path2})
        if (candidate && ::fnmatch(rule.glob.c_str(), candidate, FNM_NOESCAPE | FNM_CASEFOLD) == 0)
            return true;
    return false;
}

}  // namespace

// Parses into temporaries so a bad text adds nothing. Rules go after the existing ones, and a
// forced name given again takes the new value.
bool AddRules(const char* text) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    LoadEnvironment(state);
    std::vector<Rule> rules;
    std::map<std::string, int> forced;
    if (!Parse(text, &rules, &forced)) return false;
    state.rules.insert(state.rules.end(), rules.begin(), rules.end());
    for (const auto& [name, value] : forced) state.forced[name] = value;
    NoteRules(state);
    return true;
}

// Clearing loaded first closes the fast path and makes the next locked call reread the
// environment. Slot names survive and only their counts are zeroed, so each name keeps its slot.
void Reset() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.loaded = false;
    NoteRules(state);
    for (Counter& c : g_counters) c.calls.store(0, std::memory_order_relaxed);
    state.rules.clear();
    state.forced.clear();
    state.calls.clear();
    state.total = 0;
    state.started.clear();
    state.messages.clear();
    state.commandLine.reset();
    state.moduleFileName.reset();
}

// Adds the lock-free slot counts, matched by string, to the count kept under the lock; "any" adds
// every slot and the locked total.
unsigned long Calls(const char* operation) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const bool any = std::strcmp(operation, "any") == 0;
    unsigned long calls = 0;
    for (const Counter& c : g_counters) {
        const char* name = c.name.load(std::memory_order_acquire);
        if (name && (any || std::strcmp(name, operation) == 0)) calls += c.calls.load(std::memory_order_relaxed);
    }
    if (any) return calls + state.total;
    auto found = state.calls.find(operation);
    return calls + (found == state.calls.end() ? 0 : found->second);
}

std::vector<StartedProgram> StartedPrograms() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.started;
}

std::vector<SentMessage> SentMessages() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.messages;
}

// Loads the environment first, so a step forced there is seen even before any other call.
bool ForcedResult(const char* name, int* result) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    LoadEnvironment(state);
    auto found = state.forced.find(name);
    if (found == state.forced.end()) return false;
    *result = found->second;
    return true;
}

void OverrideCommandLine(const char* commandLine) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (commandLine) state.commandLine = commandLine;
    else state.commandLine.reset();
}

void OverrideModuleFileName(const char* path) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (path) state.moduleFileName = path;
    else state.moduleFileName.reset();
}

// The pointer points into the stored string and stays valid only until the override changes or
// Reset runs.
const char* CommandLineOverride() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.commandLine ? state.commandLine->c_str() : nullptr;
}

const char* ModuleFileNameOverride() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.moduleFileName ? state.moduleFileName->c_str() : nullptr;
}

// Rules are tried in order and the first that fires decides; each rule matched before it has its
// count raised, rules after it do not. The lock is released before errno and the last error are
// set.
Outcome Check(const char* operation, const char* path, const char* path2) {
    if (g_noRules.load(std::memory_order_acquire) && CountWithoutLock(operation)) return Outcome::Proceed;
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    LoadEnvironment(state);
    // Calls counted here are all calls while rules exist, and those whose name found no free slot.
    ++state.calls[operation];
    ++state.total;
    for (Rule& rule : state.rules) {
        if (!Matches(rule, operation, path, path2)) continue;
        ++rule.matched;
        if (rule.nth != 0 && rule.matched != rule.nth) continue;
        if (rule.exit) ::kill(::getpid(), SIGKILL);  // abrupt: no clean-up of any kind
        lock.unlock();
        errno = rule.shortWrite ? ENOSPC : EACCES;
        SetLastError(rule.shortWrite ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
        return rule.shortWrite ? Outcome::Short : Outcome::Fail;
    }
    return Outcome::Proceed;
}

// True when the caller must fail, a short outcome included.
bool Enter(const char* operation, const char* path, const char* path2) {
    return Check(operation, path, path2) != Outcome::Proceed;
}

void RecordStart(const StartedProgram& program) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.started.push_back(program);
}

void RecordMessage(const SentMessage& message) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.messages.push_back(message);
}

}  // namespace win::faults
