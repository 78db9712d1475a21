/*
 * Answers CheckAuthorization in place of polkit. A call passes through fixed stages: the subject
 * is parsed, compared with what /proc says of the process, and then judged by the word in the
 * answer file. Only the set of kept subjects carries over from one call to the next, and only the
 * interactive answer uses it. A call that parses is logged before its reply goes out, refusals
 * included, while a malformed message returns its error without a line.
 */
#include "tools/fake_system_bus/polkit_authority.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vorlyn::fakebus {

namespace {

// The members are optional so that one left out differs from a zero, which is a valid uid.
struct Subject {
    std::string kind;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint64_t> startTime;
    std::optional<std::int32_t> uid;
};

// A file that is missing or unreadable gives an empty string, which ends as a mismatch for /proc
// and as a denial for the answer file.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Skips white space, so "approve" followed by a newline still compares equal; text without a word
// gives an empty string.
std::string FirstWord(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
}

// What the kernel says of the process: start time (field 22 of stat, counted after the name's last
// ')') and effective uid (second number of status's "Uid:" line).
bool MatchesProcess(const Subject& subject) {
    // The pid, start time and uid must all be set; the caller checks that first.
    const std::string proc = "/proc/" + std::to_string(*subject.pid);
    const std::string stat = ReadText(proc + "/stat");
    // The name may itself contain spaces and brackets, as in "7 (a) b) S", so only the last
    // bracket is a reliable end.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first word after the bracket is field 3, so twenty reads leave field 22 in the variable.
    for (int index = 3; index <= 22 && fields >> field; ++index) {}
    if (field != std::to_string(*subject.startTime)) return false;
    std::istringstream status(ReadText(proc + "/status"));
    for (std::string line; std::getline(status, line);) {
        unsigned long realUid = 0;
        unsigned long effectiveUid = 0;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &realUid, &effectiveUid) == 2) {
            // The message carries the uid as a signed number, so a large one arrives negative: -2
            // turns back into 4294967294.
            return effectiveUid == static_cast<std::uint32_t>(*subject.uid);
        }
    }
    return false;
}

// The subject as the authority's callers send it; every member's type is checked.
int ReadSubject(sd_bus_message* call, Subject& subject) {
    int r = sd_bus_message_enter_container(call, 'r', "sa{sv}");
    if (r < 0) return r;
    const char* kind = nullptr;
    if ((r = sd_bus_message_read(call, "s", &kind)) < 0) return r;
    subject.kind = kind;
    if ((r = sd_bus_message_enter_container(call, 'a', "{sv}")) < 0) return r;
    // Entering gives 0 at the end of the array and a negative value on an error; the check after
    // the loop tells them apart.
    while ((r = sd_bus_message_enter_container(call, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(call, "s", &key)) < 0) return r;
        const std::string name = key;
        if (name == "pid") {
            std::uint32_t value = 0;
            if ((r = sd_bus_message_read(call, "v", "u", &value)) < 0) return r;
            subject.pid = value;
        } else if (name == "start-time") {
            std::uint64_t value = 0;
            if ((r = sd_bus_message_read(call, "v", "t", &value)) < 0) return r;
            subject.startTime = value;
        } else if (name == "uid") {
            std::int32_t value = 0;
            if ((r = sd_bus_message_read(call, "v", "i", &value)) < 0) return r;
            subject.uid = value;
        } else if ((r = sd_bus_message_skip(call, "v")) < 0) {
            // Other keys are skipped over, and only a failed skip ends up here.
            return r;
        }
        if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0) return r;
    // Leaves the array and then the struct, so the caller's next read finds the action.
    if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    return sd_bus_message_exit_container(call);
}

int OnCheckAuthorization(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& state = *static_cast<FakeState*>(userdata);
    Subject subject;
    int r = ReadSubject(call, subject);
    if (r < 0) return r;
    const char* action = nullptr;
    if ((r = sd_bus_message_read(call, "s", &action)) < 0) return r;
    // Values can only be read in order, so the details must be passed over to get to the flags.
    if ((r = sd_bus_message_skip(call, "a{ss}")) < 0) return r;
    std::uint32_t flags = 0;
    const char* cancellation = nullptr;
    if ((r = sd_bus_message_read(call, "us", &flags, &cancellation)) < 0) return r;

    if (subject.kind != "unix-process" || !subject.pid || !subject.startTime || !subject.uid) {
        state.log.Line("check refused: incomplete subject");
        return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Failed", "incomplete subject");
    }
    const std::string callLine = "check pid=" + std::to_string(*subject.pid) + " uid=" +
                                  std::to_string(*subject.uid) + " action=" + action +
                                  " flags=" + std::to_string(flags);
    if (!MatchesProcess(subject)) {
        state.log.Line(callLine + " answer=mismatch");
        return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Failed", "no such process");
    }

    const std::string answer = FirstWord(ReadText(state.settings.folder / kPolkitAnswerName));
    // With the start time in the key, a new process that reuses the pid does not inherit the
    // right.
    const auto key = std::make_pair(*subject.pid, *subject.startTime);
    bool authorized = answer == "approve";
    bool challenge = false;
    if (answer == "approve-interactive") {
        // A call with the lowest flag bit set is approved and remembered, so a later call by the
        // same subject passes without the bit. A subject not yet kept that calls without it gets a
        // challenge instead.
        if (flags & 1) state.kept.insert(key);
        authorized = state.kept.contains(key);
        challenge = !authorized;
    }
    // Words with no case of their own are denied but logged as written; only an empty answer is
    // logged as deny.
    state.log.Line(callLine + " answer=" + (answer.empty() ? "deny" : answer));

    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
    if (answer == "dismiss") {
        // The 1 is the number of dictionary entries that follow; the 0 in the other branch makes
        // the dictionary empty.
        r = sd_bus_message_append(reply, "(bba{ss})", 0, 0, 1, "polkit.dismissed", "true");
    } else {
        r = sd_bus_message_append(reply, "(bba{ss})", authorized, challenge, 0);
    }
    // With no bus given, the reply goes out on the connection the call came from. Our reference is
    // dropped whether or not this worked.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

const sd_bus_vtable kAuthority[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", OnCheckAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The null slot ties the object's lifetime to the bus, so there is nothing for the caller to
// release.
int AddPolkitAuthority(sd_bus* bus, FakeState& state) {
    return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                    "org.freedesktop.PolicyKit1.Authority", kAuthority, &state);
}

}  // namespace vorlyn::fakebus
