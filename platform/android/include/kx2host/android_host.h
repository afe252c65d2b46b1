// Test hooks of the host stand-ins for the Android log, properties and trace.
// Nothing on a device has these; the library never includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx2host {

struct LogLine {
    int priority;
    std::string tag;
    std::string message;
};

// Collects every log line written while it lives (from any thread). Captures
// nest: each live capture sees every line.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Number of lines with this priority (0: any) and tag (null: any) whose
    // message contains `text`.
    size_t count(int priority, const char* tag, const std::string& text) const;
    bool contains(int priority, const char* tag, const std::string& text) const {
        return count(priority, tag, text) > 0;
    }
    void clear();

    struct Impl;  // defined by the stand-in

  private:
    Impl* mImpl;
};

// Whether log lines are also written to stderr (default: true, or false when
// the environment holds KX2_LOG_QUIET=1).
void SetLogEcho(bool echo);

// Reads the tag filter from `spec` as from ANDROID_LOG_TAGS (null: from the
// variable again), as if the process had started with it.
void SetLogTags(const char* spec);

// Properties set here win over the environment until cleared.
void SetProperty(const std::string& key, const std::string& value);
void ClearProperty(const std::string& key);
void ClearAllProperties();

struct TraceRecord {
    char type;  // 'B' begin, 'E' end, 'C' counter
    std::string name;
    int64_t value;
};

// Sets the enabled trace tags directly (as a set-up would find them).
void SetTraceEnabledTags(uint64_t tags);

// Collects the trace calls made while it lives.
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceRecord> records() const;
    void clear();

    struct Impl;  // defined by the stand-in

  private:
    Impl* mImpl;
};

}  // namespace kx2host
