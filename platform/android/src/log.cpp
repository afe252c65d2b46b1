#include <log/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kx2host/android_host.h"

namespace kx2host {

struct LogCapture::Impl {
    std::vector<LogLine> lines;
};

namespace {

struct LogState {
    std::mutex lock;
    std::vector<LogCapture::Impl*> captures;
    bool echo = true;
    LogState() {
        const char* quiet = getenv("KX2_LOG_QUIET");
        echo = !(quiet && strcmp(quiet, "1") == 0);
    }
};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: logs may come late
    return *state;
}

char PriorityLetter(int prio) {
    switch (prio) {
        case ANDROID_LOG_VERBOSE: return 'V';
        case ANDROID_LOG_DEBUG: return 'D';
        case ANDROID_LOG_INFO: return 'I';
        case ANDROID_LOG_WARN: return 'W';
        case ANDROID_LOG_ERROR: return 'E';
        case ANDROID_LOG_FATAL: return 'F';
        default: return '?';
    }
}

}  // namespace

LogCapture::LogCapture() : mImpl(new Impl) {
    std::lock_guard<std::mutex> l(State().lock);
    State().captures.push_back(mImpl);
}

LogCapture::~LogCapture() {
    {
        std::lock_guard<std::mutex> l(State().lock);
        auto& c = State().captures;
        c.erase(std::remove(c.begin(), c.end(), mImpl), c.end());
    }
    delete mImpl;
}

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

}  // namespace kx2host

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char stackBuf[1024];
    std::vector<char> heapBuf;
    char* text = stackBuf;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(stackBuf, sizeof(stackBuf), fmt, ap);
    va_end(ap);
    if (n >= static_cast<int>(sizeof(stackBuf))) {
        heapBuf.resize(static_cast<size_t>(n) + 1);
        vsnprintf(heapBuf.data(), heapBuf.size(), fmt, ap2);
        text = heapBuf.data();
    } else if (n < 0) {
        stackBuf[0] = '\0';
        n = 0;
    }
    va_end(ap2);

    const char* safeTag = tag ? tag : "";
    auto& state = kx2host::State();
    std::lock_guard<std::mutex> l(state.lock);
    for (kx2host::LogCapture::Impl* c : state.captures) {
        c->lines.push_back({prio, safeTag, text});
    }
    if (state.echo) {
        fprintf(stderr, "%c/%s: %s\n", kx2host::PriorityLetter(prio), safeTag, text);
    }
    return n;
}
