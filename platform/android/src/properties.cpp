/*
 * Keeps a process-local table of string properties behind the Android property calls. Writes from
 * property_set and SetProperty end in one mutex-guarded map; property_get looks there first, then
 * at an environment variable derived from the key, then at the caller's default. Clearing an entry
 * therefore lets the environment value or the default show again.
 */
#include <cutils/properties.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kx2host/android_host.h"

namespace {

struct PropertyState {
    std::mutex lock;
    std::map<std::string, std::string> values;
};

// Allocated once and never deleted, so static destructors can still use it at exit.
PropertyState& State() {
    static PropertyState* state = new PropertyState();
    return *state;
}

// "debug.atrace.tags" becomes "DEBUG_ATRACE_TAGS".
std::string EnvName(const char* key) {
    std::string name(key);
    for (char& c : name) {
        c = (c == '.') ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// The buffer needs room for PROPERTY_VALUE_MAX bytes; longer text is cut to one less, and the cut
// length is returned.
int CopyOut(char* value, const std::string& text) {
    size_t n = text.size();
    if (n > PROPERTY_VALUE_MAX - 1) n = PROPERTY_VALUE_MAX - 1;
    memcpy(value, text.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    if (key != nullptr) {
        {
            std::lock_guard<std::mutex> l(State().lock);
            auto it = State().values.find(key);
            // A stored empty string counts as set and hides the environment.
            if (it != State().values.end()) return CopyOut(value, it->second);
        }
        const char* env = getenv(EnvName(key).c_str());
        if (env != nullptr) return CopyOut(value, env);
    }
    return CopyOut(value, default_value ? default_value : "");
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr) return -1;
    kx2host::SetProperty(key, value ? value : "");
    return 0;
}

namespace kx2host {

void SetProperty(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> l(State().lock);
    State().values[key] = value;
}

void ClearProperty(const std::string& key) {
    std::lock_guard<std::mutex> l(State().lock);
    State().values.erase(key);
}

void ClearAllProperties() {
    std::lock_guard<std::mutex> l(State().lock);
    State().values.clear();
}

}  // namespace kx2host
