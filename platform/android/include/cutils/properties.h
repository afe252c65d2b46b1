// Host stand-in for Android system properties.
//
// A property set through kx2host::SetProperty wins; otherwise the value comes
// from the environment, the property name upper-cased with dots as
// underscores ("vendor.kx2.log.msg" -> VENDOR_KX2_LOG_MSG).
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` (or `default_value`, or the empty text) into
// `value`, which holds PROPERTY_VALUE_MAX bytes; returns the length copied.
int property_get(const char* key, char* value, const char* default_value);

// Sets a property for this process; returns 0 on success.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
