/*
 * Formats each log line once, hands it to the live captures, then decides whether it also goes to
 * stderr. A single lazily built state object holds the capture list, the echo switch, the tag
 * filter and the program's minimum priority, and one mutex guards them all, including the lines
 * stored inside each capture. Captures register themselves on construction and leave on
 * destruction. Filtering touches stderr only, so a test sees lines that the filter hides.
 */
#include <log/log.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kx2host/android_host.h"

namespace kx2host {

struct LogCapture::Impl {
    std::vector<LogLine> lines;
};

namespace {

// Which lines reach stderr, as Android's host logging reads ANDROID_LOG_TAGS:
// "tag:p" entries separated by white space, p one of v d i w e f s ("*" as a
// tag sets the default); a tag without a priority is shown at every one.
struct TagFilter {
    bool hasDefault = false;
    int defaultPriority = ANDROID_LOG_VERBOSE;
    std::map<std::string, int> tags;
};

// Maps a letter to its priority by its position in the table: 'w' is at index 3, so it gives 2 + 3
// = ANDROID_LOG_WARN (5). The order of the table must therefore follow the enum. Returns -1 for an
// unknown letter.
int PriorityOfLetter(char c) {
    static const char kLetters[] = "vdiwefs";  // ANDROID_LOG_VERBOSE onwards
    if (c == '*') return ANDROID_LOG_VERBOSE;
    const char* at = strchr(kLetters, tolower(static_cast<unsigned char>(c)));
    // strchr also finds the terminating zero when given '\0', so the second test keeps that from
    // counting as a priority.
    return at && *at ? ANDROID_LOG_VERBOSE + int(at - kLetters) : -1;
}

// Entries that do not parse are left out and named on stderr once, so that a
// typing error does not silently show or hide everything.
TagFilter ParseTags(const char* spec) {
    TagFilter filter;
    std::string text(spec ? spec : "");
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
        // Reached with nothing left but trailing white space.
        if (end == at) break;
        const std::string entry = text.substr(at, end - at);
        at = end;
        // The last colon splits the entry, so a tag may itself contain colons: "a:b:d" is tag
        // "a:b" at debug.
        const size_t colon = entry.rfind(':');
        std::string tag = entry;
        int priority = ANDROID_LOG_VERBOSE;
        if (colon != std::string::npos) {
            tag = entry.substr(0, colon);
            // Exactly one character must follow the colon; "Foo:" and "Foo:dd" both give -1 and
            // are left out.
            priority = entry.size() == colon + 2 ? PriorityOfLetter(entry[colon + 1]) : -1;
        }
        if (tag.empty() || priority < 0) {
            // Written straight to stderr, because this also runs inside the LogState constructor,
            // where logging would re-enter State() during its own initialization.
            fprintf(stderr, "ANDROID_LOG_TAGS: ignoring \"%s\"\n", entry.c_str());
            continue;
        }
        if (tag == "*") {
            filter.hasDefault = true;
            filter.defaultPriority = priority;
        } else {
            // A repeated tag keeps its last priority.
            filter.tags[tag] = priority;
        }
    }
    return filter;
}

struct LogState {
    std::mutex lock;
    std::vector<LogCapture::Impl*> captures;
    bool echo = true;
    TagFilter filter;
    // Set by the program (__android_log_set_minimum_priority); the variable's
    // default wins over it. ANDROID_LOG_DEFAULT: not set.
    int minimumPriority = ANDROID_LOG_DEFAULT;
    LogState() {
        const char* quiet = getenv("KX2_LOG_QUIET");
        echo = !(quiet && strcmp(quiet, "1") == 0);
        filter = ParseTags(getenv("ANDROID_LOG_TAGS"));
    }
    // The lowest priority that reaches stderr for this tag; the caller holds the lock. With
    // "KX2Comp:d *:s", KX2Comp gets 3 and other tags get 8, which hides even FATAL (7).
    int threshold(const char* tag, int defaultPriority) const {
        auto it = filter.tags.find(tag ? tag : "");
        if (it != filter.tags.end()) return it->second;
        if (filter.hasDefault) return filter.defaultPriority;
        if (minimumPriority != ANDROID_LOG_DEFAULT) return minimumPriority;
        return defaultPriority;
    }
};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: logs may come late
    return *state;
}

char PriorityLetter(int prio) {
    switch (prio) {
        case ANDROID_LOG_VERBOSE:
            return 'V';
        case ANDROID_LOG_DEBUG:
            return 'D';
        case ANDROID_LOG_INFO:
            return 'I';
        case ANDROID_LOG_WARN:
            return 'W';
        case ANDROID_LOG_ERROR:
            return 'E';
        case ANDROID_LOG_FATAL:
            return 'F';
        default:
            return '?';
    }
}

}  // namespace

LogCapture::LogCapture() : mImpl(new Impl) {
    std::lock_guard<std::mutex> l(State().lock);
    State().captures.push_back(mImpl);
}

// Unregisters under the lock before freeing, so a thread that is printing can't append to a
// deleted Impl.
LogCapture::~LogCapture() {
    {
        std::lock_guard<std::mutex> l(State().lock);
        auto& c = State().captures;
        c.erase(std::remove(c.begin(), c.end(), mImpl), c.end());
    }
    delete mImpl;
}

// Returns a copy taken under the lock, since other threads may still be appending.
std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> l(State().lock);
    return mImpl->lines;
}

size_t LogCapture::count(int priority, const char* tag, const std::string& text) const {
    std::lock_guard<std::mutex> l(State().lock);
    size_t n = 0;
    for (const LogLine& line : mImpl->lines) {
        if (priority != 0 && line.priority != priority) continue;
        if (tag != nullptr && line.tag != tag) continue;
        if (line.message.find(text) == std::string::npos) continue;
        ++n;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> l(State().lock);
    mImpl->lines.clear();
}

void SetLogEcho(bool echo) {
    std::lock_guard<std::mutex> l(State().lock);
    State().echo = echo;
}

void SetLogTags(const char* spec) {
    // Parsed before the lock is taken, so logging threads wait only for the swap.
    TagFilter filter = ParseTags(spec ? spec : getenv("ANDROID_LOG_TAGS"));
    std::lock_guard<std::mutex> l(State().lock);
    State().filter = std::move(filter);
}

}  // namespace kx2host

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char stackBuf[1024];
    std::vector<char> heapBuf;
    char* text = stackBuf;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up ap; a second pass over the arguments needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(stackBuf, sizeof(stackBuf), fmt, ap);
    va_end(ap);
    // The result excludes the terminating zero: 1023 characters still fit the stack buffer, while
    // 1024 need a heap buffer of 1025 bytes.
    if (n >= static_cast<int>(sizeof(stackBuf))) {
        heapBuf.resize(static_cast<size_t>(n) + 1);
        vsnprintf(heapBuf.data(), heapBuf.size(), fmt, ap2);
        text = heapBuf.data();
    } else if (n < 0) {
        // After a formatting error the line is still recorded, with empty text.
        stackBuf[0] = '\0';
        n = 0;
    }
    va_end(ap2);

    const char* safeTag = tag ? tag : "";
    auto& state = kx2host::State();
    std::lock_guard<std::mutex> l(state.lock);
    // Captures come before the echo and threshold tests, so neither affects them.
    for (kx2host::LogCapture::Impl* c : state.captures) {
        c->lines.push_back({prio, safeTag, text});
    }
    if (state.echo && prio >= state.threshold(safeTag, ANDROID_LOG_VERBOSE)) {
        fprintf(stderr, "%c/%s: %s\n", kx2host::PriorityLetter(prio), safeTag, text);
    }
    return n;
}

// Applies the same threshold as printing, but with the caller's default; the echo switch plays no
// part.
extern "C" int __android_log_is_loggable(int prio, const char* tag, int default_prio) {
    auto& state = kx2host::State();
    std::lock_guard<std::mutex> l(state.lock);
    return prio >= state.threshold(tag, default_prio) ? 1 : 0;
}

// Passing ANDROID_LOG_DEFAULT removes the minimum again, so the returned value can be handed back
// to restore the earlier state.
extern "C" int32_t __android_log_set_minimum_priority(int32_t priority) {
    auto& state = kx2host::State();
    std::lock_guard<std::mutex> l(state.lock);
    const int32_t previous = state.minimumPriority;
    state.minimumPriority = priority;
    return previous;
}

extern "C" int32_t __android_log_get_minimum_priority(void) {
    auto& state = kx2host::State();
    std::lock_guard<std::mutex> l(state.lock);
    return state.minimumPriority;
}
